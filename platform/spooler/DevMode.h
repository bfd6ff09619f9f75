#pragma once
// The device-mode record as the spooler handles it: an opaque block whose
// size its own header gives, a default for printers that have none, and
// the merge DocumentProperties does.

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/spooler/WinSpool.h"

namespace platform::spooler {

// Larger device modes are refused as damaged.
inline constexpr std::size_t kMaxDevModeSize = 64 * 1024;

// dmSize + dmDriverExtra, when dmSize covers at least the header up to
// dmFields and the whole stays within kMaxDevModeSize.
[[nodiscard]] bool DevModeSize(const DEVMODE& devMode, std::size_t& size);

// Letter, portrait, one copy, named after the printer (cut to 31 bytes).
std::vector<BYTE> DefaultDevMode(std::string_view printerName);

// Copies the public fields that `input` marks in dmFields into `target`
// (a block of at least sizeof(DEVMODE) bytes after DefaultDevMode, or a
// stored one; fields beyond its dmSize are left alone).
void MergeDevMode(std::vector<BYTE>& target, const DEVMODE& input);

}  // namespace platform::spooler
