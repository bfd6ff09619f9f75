#pragma once
// The size of a PNG image from its signature and header chunk. Icons and
// bitmaps are carried as whole PNG files; the compiler and the loader both
// check that what they carry starts as a PNG should.

#include <cstdint>
#include <optional>
#include <span>

namespace platform::resources {

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Empty for anything that does not start with the PNG
// signature and an intact IHDR chunk (length, type and CRC checked).
std::optional<PngSize> ReadPngSize(std::span<const std::uint8_t> file);

}  // namespace platform::resources
