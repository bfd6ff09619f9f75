#include "platform/resources/ElfSection.h"

#include <optional>

#include "platform/resources/ByteReader.h"

namespace platform::resources {

namespace {

constexpr std::uint8_t kClass32 = 1;
constexpr std::uint8_t kClass64 = 2;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::uint16_t kSharedObject = 3;  // ET_DYN
constexpr std::uint32_t kProgBits = 1;      // SHT_PROGBITS
constexpr std::uint32_t kStringTable = 3;   // SHT_STRTAB
constexpr std::uint16_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX: bundles never need it

struct Section {
    std::uint32_t nameOffset = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct Layout {
    bool is64 = false;
    std::uint64_t tableOffset = 0;
    std::uint16_t entrySize = 0;
    std::uint16_t count = 0;
    std::uint16_t namesIndex = 0;
};

std::span<const std::uint8_t> From(std::span<const std::uint8_t> image, std::uint64_t offset) {
    return offset <= image.size() ? image.subspan(static_cast<std::size_t>(offset)) : std::span<const std::uint8_t>{};
}

std::optional<Section> ReadSection(std::span<const std::uint8_t> image, const Layout& layout, std::uint16_t index) {
    ByteReader reader(From(image, layout.tableOffset + std::uint64_t{index} * layout.entrySize));
    Section section;
    section.nameOffset = reader.U32();
    section.type = reader.U32();
    if (layout.is64) {
        reader.U64();  // flags
        reader.U64();  // address
        section.offset = reader.U64();
        section.size = reader.U64();
    } else {
        reader.U32();
        reader.U32();
        section.offset = reader.U32();
        section.size = reader.U32();
    }
    if (!reader.Ok()) return std::nullopt;
    return section;
}

bool Inside(std::span<const std::uint8_t> image, const Section& section) {
    return section.offset <= image.size() && section.size <= image.size() - section.offset;
}

}  // namespace

Result<std::span<const std::uint8_t>, std::string> FindElfSection(std::span<const std::uint8_t> image,
                                                                   std::string_view name) {
    using Error = Unexpected<std::string>;
    ByteReader header(image);
    const auto ident = header.Bytes(16);
    if (!header.Ok() || ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') {
        return Error("not an ELF file");
    }
    if (ident[4] != kClass32 && ident[4] != kClass64) return Error("unknown ELF class");
    if (ident[5] != kLittleEndian) return Error("not a little-endian ELF file");
    if (ident[6] != 1) return Error("unknown ELF version");

    Layout layout;
    layout.is64 = ident[4] == kClass64;
    const std::uint16_t type = header.U16();
    header.U16();  // machine: the blob is the same on every machine
    header.U32();  // version
    if (layout.is64) {
        header.U64();  // entry
        header.U64();  // program headers
        layout.tableOffset = header.U64();
    } else {
        header.U32();
        header.U32();
        layout.tableOffset = header.U32();
    }
    header.U32();  // flags
    header.U16();  // header size
    header.U16();  // program header entry size
    header.U16();  // program header count
    layout.entrySize = header.U16();
    layout.count = header.U16();
    layout.namesIndex = header.U16();
    if (!header.Ok()) return Error("ELF header is truncated");
    if (type != kSharedObject) return Error("not an ELF shared object");

    const std::uint16_t minimumEntry = layout.is64 ? 64 : 40;
    if (layout.count == 0 || layout.tableOffset == 0) return Error("ELF file has no section table");
    if (layout.entrySize < minimumEntry) return Error("ELF section entries are too small");
    if (layout.namesIndex == kExtendedIndex || layout.namesIndex >= layout.count) {
        return Error("ELF section names are missing");
    }
    const std::uint64_t tableSize = std::uint64_t{layout.count} * layout.entrySize;
    if (layout.tableOffset > image.size() || tableSize > image.size() - layout.tableOffset) {
        return Error("ELF section table lies outside the file");
    }

    const auto names = ReadSection(image, layout, layout.namesIndex);
    if (!names || names->type != kStringTable || !Inside(image, *names)) {
        return Error("ELF section names are damaged");
    }
    const auto nameTable = image.subspan(static_cast<std::size_t>(names->offset), static_cast<std::size_t>(names->size));

    std::optional<Section> found;
    for (std::uint16_t index = 0; index < layout.count; ++index) {
        const auto section = ReadSection(image, layout, index);
        if (!section) return Error("ELF section table is truncated");
        if (section->nameOffset >= nameTable.size()) continue;
        const auto rest = nameTable.subspan(section->nameOffset);
        const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
        const std::size_t end = text.find('\0');
        if (end == std::string_view::npos || text.substr(0, end) != name) continue;
        if (found) return Error("ELF file has two sections " + std::string(name));
        found = section;
    }
    if (!found) return Error("ELF file has no section " + std::string(name));
    if (found->type != kProgBits) return Error("section " + std::string(name) + " holds no data");
    if (!Inside(image, *found)) return Error("section " + std::string(name) + " lies outside the file");
    return image.subspan(static_cast<std::size_t>(found->offset), static_cast<std::size_t>(found->size));
}

}  // namespace platform::resources
