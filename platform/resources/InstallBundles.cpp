#include "platform/resources/InstallBundles.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/resources/LanguageBundles.h"

#ifndef QUILLON_BUILT_BUNDLE_DIR
#error "QUILLON_BUILT_BUNDLE_DIR must name the build's bundle folder"
#endif

namespace platform::resources {

namespace {

bool CopyOne(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::path temporary = to;
    temporary += ".tmp";
    if (!std::filesystem::copy_file(from, temporary, std::filesystem::copy_options::overwrite_existing, error)) {
        return false;
    }
    std::filesystem::rename(temporary, to, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path BuiltBundleFolder() {
    if (const char* build = std::getenv("QUILLON_BUILD_DIR"); build != nullptr && *build != '\0') {
        return std::filesystem::path(build) / "lib" / "resources";
    }
    return QUILLON_BUILT_BUNDLE_DIR;
}

bool InstallLanguageBundles(const std::filesystem::path& systemFolder) {
    std::error_code error;
    std::filesystem::create_directories(systemFolder, error);
    if (error) return false;
    const std::filesystem::path source = BuiltBundleFolder();
    for (const std::string_view prefix : {kSuiteLangPrefix, kMonitorLangPrefix}) {
        for (const SupportedLanguage& language : kSupportedLanguages) {
            const std::string name = BundleFileName(prefix, language.code);
            if (!CopyOne(source / name, systemFolder / name)) return false;
        }
    }
    return true;
}

}  // namespace platform::resources
