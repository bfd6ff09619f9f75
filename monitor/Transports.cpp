#include "monitor/Transports.h"

#include "monitor/PortMonitor.h"
#include "monitor/RAWPortInterface.h"

namespace velkmon {

void RegisterTransports(PortMonitor& monitor) {
    // The LPR transport registers first (not as the default) and the
    // NetBIOS transport second, as the default; neither is part of this
    // build yet, so ports stored without an "Interface" value and hand-offs
    // of type 0 or 1 find no transport and make no port.
    monitor.RegisterInterface(std::make_unique<RAWPortInterface>(), false);
}

}  // namespace velkmon
