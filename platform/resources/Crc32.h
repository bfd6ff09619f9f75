#pragma once
// CRC-32 as zlib and PNG compute it (reflected, polynomial 0xEDB88320).

#include <cstdint>
#include <span>

namespace platform::resources {

// Continues a running checksum: Crc32(b, Crc32(a)) == Crc32(a then b).
std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t previous = 0);

}  // namespace platform::resources
