#include "support/SuitePaths.h"

#include <string>

std::filesystem::path SuitePaths::SystemFolder(std::string_view programPath) {
    if (programPath.empty()) return {};
    while (programPath.size() > 1 && (programPath.back() == '/' || programPath.back() == '\\')) {
        programPath.remove_suffix(1);
    }
    std::string folder(programPath);
    if (folder != "/") folder += '/';
    return folder + "System";
}
