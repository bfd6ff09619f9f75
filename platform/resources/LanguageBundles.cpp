#include "platform/resources/LanguageBundles.h"

namespace platform::resources {

std::string BundleFileName(std::string_view prefix, std::string_view code) {
    std::string name(prefix);
    name += code;
    name += ".so";
    return name;
}

}  // namespace platform::resources
