#include "ui/Placeholders.h"

std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder, std::string_view value) {
    if (placeholder.empty()) return std::string(text);
    std::string out;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(placeholder, from);
        if (at == std::string_view::npos) break;
        out.append(text.substr(from, at - from)).append(value);
        from = at + placeholder.size();
    }
    out.append(text.substr(from));
    return out;
}
