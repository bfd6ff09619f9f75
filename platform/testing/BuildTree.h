#pragma once
// Where tests find the programs of the build (helpers, tools, daemons).

#include <filesystem>
#include <string_view>

namespace platform::testing {

// <build>/bin/<name>; the build folder comes from QUILLON_BUILD_DIR, which
// CTest sets, or else from the running test's own location.
std::filesystem::path BuildProgram(std::string_view name);

}  // namespace platform::testing
