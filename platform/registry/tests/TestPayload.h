#pragma once
// A self-checking value for the crash tests: "<i>:<checksum of i>", so a
// torn or mixed-up value is told from one that was written whole.

#include <cstdint>
#include <optional>
#include <string>

namespace platform::registry::testing {

inline std::uint32_t PayloadChecksum(unsigned long i) {
    std::uint32_t hash = 2166136261u;  // FNV-1a over the decimal text
    for (const char c : std::to_string(i)) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

inline std::string Payload(unsigned long i) {
    return std::to_string(i) + ":" + std::to_string(PayloadChecksum(i)) + ":padding-to-make-a-longer-record";
}

// The i a payload was made for, or nullopt when it is not one.
inline std::optional<unsigned long> PayloadIndex(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    try {
        const unsigned long i = std::stoul(text.substr(0, colon));
        if (text != Payload(i)) return std::nullopt;
        return i;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace platform::registry::testing
