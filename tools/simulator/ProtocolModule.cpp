#include "tools/simulator/ProtocolModule.h"

#include "tools/simulator/SlpModule.h"

namespace simulator {

// A new protocol adds one line here and its own module files.
const std::map<std::string, ModuleFactory>& ModuleFactories() {
    static const std::map<std::string, ModuleFactory> factories{
        {"slp", [](const SimulatorConfig& config) { return std::make_unique<SlpModule>(config); }},
    };
    return factories;
}

}  // namespace simulator
