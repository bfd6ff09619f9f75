#pragma once
// Finds a named section in the image of an ELF file (32 or 64 bits, little
// endian), reading the header and section table with bounds on every read.
// A language bundle keeps its resource blob in such a section.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/Result.h"

namespace platform::resources {

// The bytes of the one section called `name`; an error text when the image
// is not such an ELF shared object, has no such section, has two, or one
// that lies outside the image.
Result<std::span<const std::uint8_t>, std::string> FindElfSection(std::span<const std::uint8_t> image,
                                                                   std::string_view name);

}  // namespace platform::resources
