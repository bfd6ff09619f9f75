#pragma once
// SHA-256 (FIPS 180-4), used to turn a mutex name of any length and any
// characters into a lock-file name. Small and self-contained so the layer
// needs no crypto library.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::kernel {

std::array<std::uint8_t, 32> Sha256(std::string_view data);
// The digest as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

}  // namespace platform::kernel
