#include "monitor/Transports.h"

#include "monitor/LPRPortInterface.h"
#include "monitor/PortMonitor.h"
#include "monitor/RAWPortInterface.h"

namespace velkmon {

void RegisterTransports(PortMonitor& monitor) {
    // The LPR transport registers first (not as the default), with its
    // add-port thread; the NetBIOS transport would come second, as the
    // default. It is not part of this build yet, so ports stored without an
    // "Interface" value and hand-offs of type 0 find no transport and make
    // no port.
    monitor.RegisterInterface(std::make_unique<LPRPortInterface>(), false);
    monitor.RegisterObserver(LPRPortInterface::StartAddPortThread(monitor));
    monitor.RegisterInterface(std::make_unique<RAWPortInterface>(), false);
}

}  // namespace velkmon
