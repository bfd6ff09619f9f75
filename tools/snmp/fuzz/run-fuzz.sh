#!/usr/bin/env bash
# run-fuzz.sh FUZZER RUNS WORKDIR
# Runs the SNMP codec fuzz target for RUNS executions from the seeds beside
# this script, with a fresh corpus in WORKDIR. Fails on any crash, leak,
# time-out or out-of-memory.
set -euo pipefail
fuzzer=$(realpath "$1") runs=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/corpus" "$work/seeds"
n=0
while read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  n=$((n + 1))
  printf '%b' "$(sed 's/../\\x&/g' <<<"$line")" >"$work/seeds/seed-$n"
done <"$here/seeds.hex"
printf 'E:3.2.601' >"$work/seeds/encode-1"
cd "$work"
exec "$fuzzer" -runs="$runs" -seed=1 -timeout=2 -rss_limit_mb=512 -max_len=512 \
  -artifact_prefix="$work/" corpus seeds
