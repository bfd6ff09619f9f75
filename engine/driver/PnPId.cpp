#include "engine/driver/PnPId.h"

#include <array>

#include "platform/win/TextCodec.h"

namespace {

constexpr std::uint16_t kPolynomial = 0xA001;  // CRC-16/ARC, reflected

// The reflected CRC of one byte value, starting from 0.
constexpr std::uint16_t ByteCrc(unsigned value) {
    std::uint16_t crc = static_cast<std::uint16_t>(value);
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1u) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ kPolynomial) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// Two 16-entry tables, one per half of the combined byte: the CRC is
// linear, so the byte's entry is the XOR of its halves' entries.
constexpr std::array<std::uint16_t, 16> MakeTable(unsigned shift) {
    std::array<std::uint16_t, 16> table{};
    for (unsigned i = 0; i < 16; ++i) table[i] = ByteCrc(i << shift);
    return table;
}
constexpr auto kLowTable = MakeTable(0);
constexpr auto kHighTable = MakeTable(4);

std::uint16_t CheckValue(const std::string& bytes) {
    std::uint16_t crc = 0;
    for (const char c : bytes) {
        const unsigned combined = (static_cast<unsigned char>(c) ^ crc) & 0xFFu;
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kLowTable[combined & 0x0Fu] ^ kHighTable[combined >> 4]);
    }
    return crc;
}

constexpr std::size_t kMaxIdText = 20;

}  // namespace

std::string PnPId::Build(const std::string& manufacturer, const std::string& model) const {
    const std::string joined = platform::Utf8ToAnsi(manufacturer + model);
    const std::uint16_t check = CheckValue(joined);
    std::string text = joined.substr(0, kMaxIdText);
    for (char& c : text) {
        if (c == ' ') c = '_';
    }
    return "LPTENUM\\" + platform::AnsiToUtf8(text) + HexWord(check);
}

std::string PnPId::HexWord(std::uint16_t value) {
    std::string digits;
    for (const unsigned divisor : {4096u, 256u, 16u, 1u}) digits.push_back(HexDigit((value / divisor) % 16u));
    return digits;
}

char PnPId::HexDigit(unsigned value) {
    value &= 0x0Fu;
    return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}
