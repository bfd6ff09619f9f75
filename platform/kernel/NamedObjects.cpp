#include "platform/kernel/NamedObjects.h"

namespace platform::kernel {

std::string ObjectName(std::string_view name) {
    for (const std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    return std::string(name);
}

}  // namespace platform::kernel
