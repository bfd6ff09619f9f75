#include "platform/resources/PngInfo.h"

#include <array>
#include <cstring>

#include "platform/resources/Crc32.h"

namespace platform::resources {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kHeaderLength = 13;
constexpr std::size_t kMinimumSize = 8 + 4 + 4 + kHeaderLength + 4;

std::uint32_t Big32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

}  // namespace

std::optional<PngSize> ReadPngSize(std::span<const std::uint8_t> file) {
    if (file.size() < kMinimumSize) return std::nullopt;
    if (std::memcmp(file.data(), kSignature.data(), kSignature.size()) != 0) return std::nullopt;
    if (Big32(file, 8) != kHeaderLength || std::memcmp(file.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    // The chunk's CRC covers its type and data.
    if (Crc32(file.subspan(12, 4 + kHeaderLength)) != Big32(file, 12 + 4 + kHeaderLength)) return std::nullopt;
    PngSize size{Big32(file, 16), Big32(file, 20)};
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

}  // namespace platform::resources
