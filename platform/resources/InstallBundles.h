#pragma once
// For tests, demos and scripts: puts the bundles the build made into a
// machine's System folder, as the installation would.

#include <filesystem>

namespace platform::resources {

// Where the build put the bundles: $QUILLON_BUILD_DIR/lib/resources when
// that variable is set (CTest sets it), else the build folder this library
// was compiled in.
std::filesystem::path BuiltBundleFolder();

// Copies every bundle of both families (suite and port monitor, six
// languages each) into `systemFolder`, creating it; each file is written
// beside its target and renamed, so a reader never sees half a bundle.
// False when a bundle is missing from the build or cannot be copied.
bool InstallLanguageBundles(const std::filesystem::path& systemFolder);

}  // namespace platform::resources
