#include "platform/win/Paths.h"

#include "platform/win/NoCase.h"

namespace platform {

std::filesystem::path JoinPath(const std::filesystem::path& folder, std::string_view relative) {
    std::string converted(relative);
    for (char& c : converted) {
        if (c == '\\') c = '/';
    }
    while (!converted.empty() && converted.front() == '/') converted.erase(converted.begin());
    return converted.empty() ? folder : folder / converted;
}

std::string_view FileNameOf(std::string_view path) {
    const std::size_t last = path.find_last_of("/\\");
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::filesystem::path FindNoCase(const std::filesystem::path& folder, std::string_view name) {
    if (!IsPlainName(name)) return {};
    std::error_code error;
    const std::filesystem::path exact = folder / std::string(name);
    if (std::filesystem::exists(exact, error)) return exact;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (EqualsNoCase(it->path().filename().string(), name)) return it->path();
    }
    return {};
}

}  // namespace platform
