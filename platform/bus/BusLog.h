#pragma once
// Where the bus writes its log lines (refused senders, dropped messages,
// damaged table lines). Each deliverable installs its own writer; until
// then lines go to standard error. Lines read "Class::Method - text".

#include <functional>
#include <string_view>

namespace platform {

using BusLogSink = std::function<void(std::string_view line)>;

// Installs `sink` for every thread of the process; an empty sink goes back
// to standard error. The sink may be called from any thread that uses the
// bus, and must not call the bus itself.
void SetBusLogSink(BusLogSink sink);

}  // namespace platform

namespace platform::bus {

void Log(std::string_view line);

}  // namespace platform::bus
