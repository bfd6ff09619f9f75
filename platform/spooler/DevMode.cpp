#include "platform/spooler/DevMode.h"

#include <algorithm>
#include <cstring>

namespace platform::spooler {
namespace {

constexpr DWORD DM_PAPERLENGTH = 0x00000004;
constexpr DWORD DM_PAPERWIDTH = 0x00000008;
constexpr DWORD DM_SCALE = 0x00000010;
constexpr DWORD DM_DEFAULTSOURCE = 0x00000200;
constexpr DWORD DM_PRINTQUALITY = 0x00000400;
constexpr DWORD DM_COLOR = 0x00000800;
constexpr DWORD DM_DUPLEX = 0x00001000;
constexpr DWORD DM_YRESOLUTION = 0x00002000;
constexpr DWORD DM_TTOPTION = 0x00004000;
constexpr DWORD DM_COLLATE = 0x00008000;
constexpr DWORD DM_FORMNAME = 0x00010000;

struct FieldCopy {
    DWORD bit;
    std::size_t offset;
    std::size_t size;
};
#define QUILLON_DEVMODE_FIELD(bit, member) \
    FieldCopy { bit, offsetof(DEVMODE, member), sizeof(DEVMODE::member) }
const FieldCopy kFields[] = {
    QUILLON_DEVMODE_FIELD(DM_ORIENTATION, dmOrientation), QUILLON_DEVMODE_FIELD(DM_PAPERSIZE, dmPaperSize),
    QUILLON_DEVMODE_FIELD(DM_PAPERLENGTH, dmPaperLength), QUILLON_DEVMODE_FIELD(DM_PAPERWIDTH, dmPaperWidth),
    QUILLON_DEVMODE_FIELD(DM_SCALE, dmScale),             QUILLON_DEVMODE_FIELD(DM_COPIES, dmCopies),
    QUILLON_DEVMODE_FIELD(DM_DEFAULTSOURCE, dmDefaultSource), QUILLON_DEVMODE_FIELD(DM_PRINTQUALITY, dmPrintQuality),
    QUILLON_DEVMODE_FIELD(DM_COLOR, dmColor),             QUILLON_DEVMODE_FIELD(DM_DUPLEX, dmDuplex),
    QUILLON_DEVMODE_FIELD(DM_YRESOLUTION, dmYResolution), QUILLON_DEVMODE_FIELD(DM_TTOPTION, dmTTOption),
    QUILLON_DEVMODE_FIELD(DM_COLLATE, dmCollate),         QUILLON_DEVMODE_FIELD(DM_FORMNAME, dmFormName),
};
#undef QUILLON_DEVMODE_FIELD

}  // namespace

bool DevModeSize(const DEVMODE& devMode, std::size_t& size) {
    const std::size_t total = std::size_t{devMode.dmSize} + devMode.dmDriverExtra;
    if (devMode.dmSize < offsetof(DEVMODE, dmFields) + sizeof(DWORD) || total > kMaxDevModeSize) return false;
    size = total;
    return true;
}

std::vector<BYTE> DefaultDevMode(std::string_view printerName) {
    DEVMODE devMode{};
    std::memcpy(devMode.dmDeviceName, printerName.data(), std::min<std::size_t>(printerName.size(), CCHDEVICENAME - 1));
    devMode.dmSpecVersion = DM_SPECVERSION;
    devMode.dmSize = sizeof(DEVMODE);
    devMode.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES;
    devMode.dmOrientation = DMORIENT_PORTRAIT;
    devMode.dmPaperSize = DMPAPER_LETTER;
    devMode.dmCopies = 1;
    std::vector<BYTE> bytes(sizeof(DEVMODE));
    std::memcpy(bytes.data(), &devMode, sizeof(DEVMODE));
    return bytes;
}

void MergeDevMode(std::vector<BYTE>& target, const DEVMODE& input) {
    if (target.size() < offsetof(DEVMODE, dmFields) + sizeof(DWORD)) return;
    DEVMODE header{};
    std::memcpy(&header, target.data(), std::min(target.size(), sizeof(DEVMODE)));
    const std::size_t limit = std::min<std::size_t>(header.dmSize, target.size());
    const auto* source = reinterpret_cast<const BYTE*>(&input);
    DWORD merged = header.dmFields;
    for (const FieldCopy& field : kFields) {
        if ((input.dmFields & field.bit) == 0) continue;
        if (field.offset + field.size > limit || field.offset + field.size > input.dmSize) continue;
        std::memcpy(target.data() + field.offset, source + field.offset, field.size);
        merged |= field.bit;
    }
    std::memcpy(target.data() + offsetof(DEVMODE, dmFields), &merged, sizeof(DWORD));
}

}  // namespace platform::spooler
