#include "tools/simulator/ProtocolModule.h"

#include "tools/simulator/LprModule.h"
#include "tools/simulator/RawModule.h"
#include "tools/simulator/SlpModule.h"
#include "tools/simulator/SnmpModule.h"

namespace simulator {

// A new protocol adds one line here and its own module files.
const std::map<std::string, ModuleFactory>& ModuleFactories() {
    static const std::map<std::string, ModuleFactory> factories{
        {"slp", [](const SimulatorConfig& config, ServerTable& servers) {
             return std::make_unique<SlpModule>(config, servers);
         }},
        {"snmp", [](const SimulatorConfig& config, ServerTable& servers) {
             return std::make_unique<SnmpModule>(config, servers);
         }},
        {"raw", [](const SimulatorConfig& config, ServerTable& servers) {
             return std::make_unique<RawModule>(config, servers);
         }},
        {"lpr", [](const SimulatorConfig& config, ServerTable& servers) {
             return std::make_unique<LprModule>(config, servers);
         }},
    };
    return factories;
}

}  // namespace simulator
