#include "discovery/tavrin/AddressText.h"

#include <cstdio>

#include "platform/win/NoCase.h"

namespace tavrin {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> ParseDottedAddress(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        int value = 0;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + (text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        bytes[part] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return bytes;
}

bool IsSerialNumberText(std::string_view text) {
    if (text.size() != 12) return false;
    for (const char c : text) {
        if (HexValue(c) < 0) return false;
    }
    return true;
}

std::array<std::uint8_t, 6> SerialToHardwareAddress(std::string_view serial) {
    std::array<std::uint8_t, 6> address{};
    for (std::size_t i = 0; i < address.size() && i * 2 + 1 < serial.size(); ++i) {
        const int high = HexValue(serial[i * 2]);
        const int low = HexValue(serial[i * 2 + 1]);
        address[i] = static_cast<std::uint8_t>((high < 0 ? 0 : high) << 4 | (low < 0 ? 0 : low));
    }
    return address;
}

std::string DottedSerial(std::string_view serial) {
    const std::string upper = platform::ToUpperAscii(serial);
    std::string dotted;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        if (i > 0 && i % 2 == 0) dotted += '.';
        dotted += upper[i];
    }
    return dotted;
}

std::string DottedText(const std::uint8_t bytes[4]) {
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

}  // namespace tavrin
