// Registry throughput on a scratch machine root: reads of a DWORD through
// an open key, the open-read-close that settings helpers do, and writes of
// a DWORD, each its own transaction committed to disk; rates per second of
// wall-clock time (a write waits for the disk). Ends with the
// figures as "name: value" lines, the headline (writes) last.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/testing/ScratchRoot.h"

namespace {

constexpr const char* kKey = "Software\\Velk Communications\\Quillon\\settings";

HKEY OpenSettings() {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    const DWORD seed = 1;
    RegSetValueEx(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seed), sizeof(seed));
    return key;
}

void ReadDword(benchmark::State& state) {
    const HKEY key = OpenSettings();
    if (key == nullptr) {
        state.SkipWithError("cannot open the key");
        return;
    }
    for (auto _ : state) {
        DWORD value = 0;
        DWORD size = sizeof(value);
        if (RegQueryValueEx(key, "Number", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    RegCloseKey(key);
}
BENCHMARK(ReadDword)->UseRealTime();

void OpenReadClose(benchmark::State& state) {
    RegCloseKey(OpenSettings());
    for (auto _ : state) {
        HKEY key = nullptr;
        DWORD value = 0;
        DWORD size = sizeof(value);
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS ||
            RegQueryValueEx(key, "Number", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS) {
            state.SkipWithError("read failed");
            break;
        }
        RegCloseKey(key);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenReadClose)->UseRealTime();

void WriteDword(benchmark::State& state) {
    const HKEY key = OpenSettings();
    if (key == nullptr) {
        state.SkipWithError("cannot open the key");
        return;
    }
    DWORD value = 0;
    for (auto _ : state) {
        ++value;
        if (RegSetValueEx(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) !=
            ERROR_SUCCESS) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    RegCloseKey(key);
}
BENCHMARK(WriteDword)->MinTime(2.0)->UseRealTime();

// Prints the usual table (without colour codes, which would run into the
// figure lines) and keeps each benchmark's rate.
class RateReporter : public benchmark::ConsoleReporter {
public:
    RateReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) m_rates[run.run_name.function_name] = rate->second.value;
        }
    }
    double Rate(const std::string& name) const {
        const auto found = m_rates.find(name);
        return found == m_rates.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
    platform::testing::ScratchRoot root;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    platform::ShutdownRegistry();
    std::printf("registry_open_read_close_per_second: %.0f\n", reporter.Rate("OpenReadClose"));
    std::printf("registry_reads_per_second: %.0f\n", reporter.Rate("ReadDword"));
    std::printf("registry_writes_per_second: %.0f\n", reporter.Rate("WriteDword"));
    return 0;
}
