#pragma once
// What the entry points run on. The defaults are the machine's clock, the
// UDP transport and the 18-second wait of a busy operation; tests of the
// entry points install a scripted network and shorter waits. Not exported.

#include <cstdint>

#include "discovery/tavrin/DiscoverySession.h"
#include "discovery/tavrin/SlpCore.h"

namespace tavrin {

struct ExportSettings {
    const CoreEnvironment* environment = nullptr;  // nullptr: DefaultEnvironment()
    std::uint64_t busyWaitMs = kBusyWaitMs;
};

// Takes effect at the next InitDLL.
void SetExportSettingsForTesting(const ExportSettings& settings);

}  // namespace tavrin
