#include "platform/testing/BuildTree.h"

#include <cstdlib>
#include <string>

namespace platform::testing {

std::filesystem::path BuildProgram(std::string_view name) {
    if (const char* build = std::getenv("QUILLON_BUILD_DIR"); build != nullptr && *build != '\0') {
        return std::filesystem::path(build) / "bin" / std::string(name);
    }
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / std::string(name);
}

}  // namespace platform::testing
