#include "support/LanguageString.h"

#include <vector>

#include "platform/resources/ResourceBundle.h"

std::string LanguageString(UINT id) {
    const HMODULE module = GetResourceModule();
    if (module == nullptr) return {};
    // Strings of a bundle are short texts; grow once for a long one.
    std::vector<char> buffer(1024);
    while (true) {
        const int length = LoadString(module, id, buffer.data(), static_cast<int>(buffer.size()));
        if (length <= 0) return {};
        if (static_cast<std::size_t>(length) + 4 < buffer.size() || buffer.size() >= (1u << 20)) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 4);
    }
}
