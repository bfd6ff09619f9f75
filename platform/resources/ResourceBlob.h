#pragma once
// The resource blob: the binary form of a ResourceSet that a bundle carries
// in its ELF section. Written by the resource compiler, read by the loader,
// which trusts nothing in it.
//
// Layout (little endian): a 32-byte header (magic "QLNRSRC\x1A", format
// version, header size, total size, entry count, CRC-32 of the whole blob
// with the CRC field taken as zero, two reserved words), a directory of
// 16-byte entries (kind, reserved, id, offset, length) sorted by kind and
// id with no duplicates, then the records. Texts inside records are a
// 32-bit length and UTF-8 bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/ResourceTemplates.h"
#include "platform/win/Result.h"

namespace platform::resources {

inline constexpr std::string_view kBundleSectionName = ".quillon_resources";
inline constexpr std::uint16_t kBlobFormatVersion = 1;

// The rules every set must keep (limits, UTF-8 texts without NUL, control
// ids unique in a dialog, menu nesting, PNG images of the stated size...);
// the text of the first rule broken, or nothing.
std::optional<std::string> CheckResourceSet(const ResourceSet& resources);

// Refuses a set that breaks the rules above.
Result<std::vector<std::uint8_t>, std::string> EncodeResourceBlob(const ResourceSet& resources);

// Refuses anything but an intact blob of this format version that keeps the
// rules; the error says what was wrong.
Result<ResourceSet, std::string> DecodeResourceBlob(std::span<const std::uint8_t> blob);

}  // namespace platform::resources
