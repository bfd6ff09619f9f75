#pragma once
// One protocol the simulated print servers speak (SLP with the maker's
// vendor extensions, SNMP; RAW and LPR join the same way). A module owns
// its sockets and threads: Start opens them, Stop ends and joins them.
// Modules only read the configuration, which no one changes while they
// run; what changes (a server's address) is in the ServerTable they share.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tools/simulator/PrintServerModel.h"
#include "tools/simulator/ServerTable.h"

namespace simulator {

class ProtocolModule {
public:
    virtual ~ProtocolModule() = default;
    virtual std::string Name() const = 0;
    // False (with `error`) when its sockets cannot be opened.
    virtual bool Start(std::string& error) = 0;
    virtual void Stop() = 0;
};

using ModuleFactory = std::function<std::unique_ptr<ProtocolModule>(const SimulatorConfig&, ServerTable&)>;

// Every module the simulator has, by the name the configuration uses.
const std::map<std::string, ModuleFactory>& ModuleFactories();

}  // namespace simulator
