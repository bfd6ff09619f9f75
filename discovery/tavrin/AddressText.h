#pragma once
// Checks and conversions of the texts callers give for addresses and serial
// numbers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Four runs of 1 to 3 decimal digits, each 0 to 255, joined by "." and
// nothing else: no sign, no blank, no trailing text.
std::optional<std::array<std::uint8_t, 4>> ParseDottedAddress(std::string_view text);

// Exactly 12 characters, each 0-9, a-f or A-F.
bool IsSerialNumberText(std::string_view text);

// The serial's digits read in pairs as six bytes; the text must pass
// IsSerialNumberText.
std::array<std::uint8_t, 6> SerialToHardwareAddress(std::string_view serial);

// "00408c123456" -> "00.40.8C.12.34.56", the form print servers publish.
std::string DottedSerial(std::string_view serial);

std::string DottedText(const std::uint8_t bytes[4]);

}  // namespace tavrin
