#pragma once
// The transports of this build, registered with a monitor at library start
// in the order of the add-port dialog's list: LPR, NetBIOS (the default
// interface of stored ports that name none), RAW.

namespace velkmon {

class PortMonitor;

void RegisterTransports(PortMonitor& monitor);

}  // namespace velkmon
