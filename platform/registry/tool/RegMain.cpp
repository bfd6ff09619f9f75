#include <iostream>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/tool/RegTool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int code = 1;
    try {
        code = platform::registry::tool::RunReg(arguments, std::cin, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "ERROR: " << error.what() << "\n";
    }
    std::cout.flush();
    platform::ShutdownRegistry();
    return code;
}
