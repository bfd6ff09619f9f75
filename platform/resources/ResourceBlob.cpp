#include "platform/resources/ResourceBlob.h"

#include <array>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>

#include "platform/resources/ByteReader.h"
#include "platform/resources/Crc32.h"
#include "platform/resources/PngInfo.h"
#include "platform/win/TextCodec.h"

namespace platform::resources {

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'L', 'N', 'R', 'S', 'R', 'C', 0x1A};
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kCrcOffset = 20;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kMaxImagesPerIcon = 16;
constexpr std::size_t kMaxLanguageName = 64;
constexpr WORD kMaxFontSize = 72;

// ---- rules -------------------------------------------------------------

std::optional<std::string> CheckText(std::string_view text, std::string_view what) {
    if (text.size() > kMaxTextBytes) return std::string(what) + " is longer than 65535 bytes";
    if (text.find('\0') != std::string_view::npos) return std::string(what) + " holds a NUL character";
    if (!IsValidUtf8(text)) return std::string(what) + " is not valid UTF-8";
    return std::nullopt;
}

bool IsCoordinate(INT value) { return value >= kMinCoordinate && value <= kMaxCoordinate; }
bool IsExtent(INT value) { return value >= 0 && value <= kMaxCoordinate; }
bool IsResourceId(UINT id) { return id >= 1 && id <= kMaxResourceId; }
bool IsKnownClass(ControlClass value) {
    const auto raw = static_cast<std::uint16_t>(value);
    return raw >= 1 && raw <= kLastControlClass;
}

std::string Named(std::string_view kind, UINT id) { return std::string(kind) + " " + std::to_string(id); }

std::optional<std::string> CheckDialog(const DialogTemplate& dialog) {
    const std::string name = Named("dialog", dialog.id);
    if (!IsResourceId(dialog.id)) return name + ": id out of range";
    if (auto error = CheckText(dialog.caption, name + " caption")) return error;
    if (auto error = CheckText(dialog.fontName, name + " font name")) return error;
    if (dialog.fontSize > kMaxFontSize) return name + ": font size above 72";
    if (dialog.fontName.empty() != (dialog.fontSize == 0)) return name + ": a font needs both a name and a size";
    if (!IsCoordinate(dialog.x) || !IsCoordinate(dialog.y) || !IsExtent(dialog.width) || !IsExtent(dialog.height)) {
        return name + ": position or size out of range";
    }
    if ((dialog.style & ~DialogStyle::kAll) != 0) return name + ": unknown style bits";
    std::set<INT> ids;
    for (const ControlTemplate& control : dialog.controls) {
        const std::string controlName = name + " control " + std::to_string(control.id);
        if (control.id < kMinControlId || control.id > static_cast<INT>(kMaxResourceId)) {
            return controlName + ": id out of range";
        }
        if (control.id != -1 && !ids.insert(control.id).second) return controlName + ": id used twice";
        if (!IsKnownClass(control.controlClass)) return controlName + ": unknown class";
        if (auto error = CheckText(control.text, controlName + " text")) return error;
        if (control.imageId > kMaxResourceId) return controlName + ": image id out of range";
        if (control.imageId != 0 && control.controlClass != ControlClass::Icon) {
            return controlName + ": only icon controls show an image";
        }
        if (!IsCoordinate(control.x) || !IsCoordinate(control.y) || !IsExtent(control.width) ||
            !IsExtent(control.height)) {
            return controlName + ": position or size out of range";
        }
        if ((control.style & ~ControlStyle::kAll) != 0) return controlName + ": unknown style bits";
    }
    return std::nullopt;
}

std::optional<std::string> CheckMenuItems(const std::vector<MenuItem>& items, const std::string& name,
                                          std::size_t depth) {
    if (depth > kMaxMenuDepth) return name + ": items nested deeper than 8 levels";
    for (const MenuItem& item : items) {
        if ((item.flags & ~MenuFlag::kAll) != 0) return name + ": unknown item flags";
        if (auto error = CheckText(item.text, name + " item text")) return error;
        if (item.id > kMaxResourceId) return name + ": command id out of range";
        const bool popup = (item.flags & MenuFlag::Popup) != 0;
        const bool separator = (item.flags & MenuFlag::Separator) != 0;
        if (popup && separator) return name + ": an item is both a pop-up and a separator";
        if (separator && (item.id != 0 || !item.text.empty() || item.flags != MenuFlag::Separator)) {
            return name + ": a separator has no id, text or other flags";
        }
        if (!popup && !item.children.empty()) return name + ": only pop-ups hold items";
        if (popup) {
            if (item.id != 0) return name + ": a pop-up has no command id";
            if (auto error = CheckMenuItems(item.children, name, depth + 1)) return error;
        }
    }
    return std::nullopt;
}

std::optional<std::string> CheckImage(const ImageResource& image, std::string_view kind) {
    const std::string name = Named(kind, image.id);
    if (!IsResourceId(image.id)) return name + ": id out of range";
    if (image.images.empty()) return name + " has no image";
    if (image.images.size() > (kind == "bitmap" ? 1 : kMaxImagesPerIcon)) return name + " has too many images";
    std::set<std::pair<WORD, WORD>> sizes;
    for (const ImageData& data : image.images) {
        if (data.png.size() > kMaxImageBytes) return name + ": image larger than 1 MiB";
        const auto size = ReadPngSize(data.png);
        if (!size) return name + ": image is not a PNG file";
        if (size->width != data.width || size->height != data.height) return name + ": image size does not match";
        if (data.width > kMaxImageSide || data.height > kMaxImageSide) return name + ": image larger than 1024 pixels";
        if (!sizes.emplace(data.width, data.height).second) return name + ": two images of the same size";
    }
    return std::nullopt;
}

// ---- writing -----------------------------------------------------------

class ByteWriter {
public:
    void U8(std::uint8_t value) { m_bytes.push_back(value); }
    void U16(std::uint16_t value) { Little(value, 2); }
    void U32(std::uint32_t value) { Little(value, 4); }
    void I32(std::int32_t value) {
        std::uint32_t raw;
        std::memcpy(&raw, &value, sizeof raw);
        U32(raw);
    }
    void Bytes(std::span<const std::uint8_t> bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    void Text(std::string_view text) {
        U32(static_cast<std::uint32_t>(text.size()));
        Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    std::vector<std::uint8_t>& Data() { return m_bytes; }

private:
    void Little(std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    std::vector<std::uint8_t> m_bytes;
};

void WriteDialog(ByteWriter& out, const DialogTemplate& dialog) {
    out.Text(dialog.caption);
    out.I32(dialog.x);
    out.I32(dialog.y);
    out.I32(dialog.width);
    out.I32(dialog.height);
    out.Text(dialog.fontName);
    out.U16(dialog.fontSize);
    out.U16(0);
    out.U32(dialog.style);
    out.U32(static_cast<std::uint32_t>(dialog.controls.size()));
    for (const ControlTemplate& control : dialog.controls) {
        out.I32(control.id);
        out.U16(static_cast<std::uint16_t>(control.controlClass));
        out.U16(0);
        out.Text(control.text);
        out.U32(control.imageId);
        out.I32(control.x);
        out.I32(control.y);
        out.I32(control.width);
        out.I32(control.height);
        out.U32(control.style);
    }
}

void WriteMenuItems(ByteWriter& out, const std::vector<MenuItem>& items) {
    out.U32(static_cast<std::uint32_t>(items.size()));
    for (const MenuItem& item : items) {
        out.U32(item.flags);
        out.U32(item.id);
        out.Text(item.text);
        if ((item.flags & MenuFlag::Popup) != 0) WriteMenuItems(out, item.children);
    }
}

void WriteImage(ByteWriter& out, const ImageResource& image) {
    out.U32(static_cast<std::uint32_t>(image.images.size()));
    for (const ImageData& data : image.images) {
        out.U16(data.width);
        out.U16(data.height);
        out.U32(static_cast<std::uint32_t>(data.png.size()));
        out.Bytes(data.png);
    }
}

// ---- reading -----------------------------------------------------------

std::optional<std::string> ReadText(ByteReader& in) {
    const std::uint32_t size = in.U32();
    if (!in.Ok() || size > in.Remaining()) {
        in.Fail();
        return std::nullopt;
    }
    return std::string(in.Text(size));
}

// Counts come from the file: each element takes at least `minimumSize`
// bytes, so a count the record cannot hold is refused before any loop.
bool PlausibleCount(const ByteReader& in, std::uint32_t count, std::size_t minimumSize) {
    return in.Ok() && count <= in.Remaining() / minimumSize;
}

bool ReadDialog(ByteReader& in, DialogTemplate& dialog) {
    auto caption = ReadText(in);
    dialog.x = in.I32();
    dialog.y = in.I32();
    dialog.width = in.I32();
    dialog.height = in.I32();
    auto font = ReadText(in);
    dialog.fontSize = in.U16();
    const std::uint16_t reserved = in.U16();
    dialog.style = in.U32();
    const std::uint32_t count = in.U32();
    if (!caption || !font || reserved != 0 || !PlausibleCount(in, count, 36)) return false;
    dialog.caption = std::move(*caption);
    dialog.fontName = std::move(*font);
    for (std::uint32_t i = 0; i < count; ++i) {
        ControlTemplate control;
        control.id = in.I32();
        control.controlClass = static_cast<ControlClass>(in.U16());
        const std::uint16_t controlReserved = in.U16();
        auto text = ReadText(in);
        control.imageId = in.U32();
        control.x = in.I32();
        control.y = in.I32();
        control.width = in.I32();
        control.height = in.I32();
        control.style = in.U32();
        if (!in.Ok() || !text || controlReserved != 0) return false;
        control.text = std::move(*text);
        dialog.controls.push_back(std::move(control));
    }
    return in.Ok();
}

bool ReadMenuItems(ByteReader& in, std::vector<MenuItem>& items, std::size_t depth) {
    const std::uint32_t count = in.U32();
    if (depth > kMaxMenuDepth || !PlausibleCount(in, count, 12)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        MenuItem item;
        item.flags = in.U32();
        item.id = in.U32();
        auto text = ReadText(in);
        if (!in.Ok() || !text) return false;
        item.text = std::move(*text);
        if ((item.flags & MenuFlag::Popup) != 0 && !ReadMenuItems(in, item.children, depth + 1)) return false;
        items.push_back(std::move(item));
    }
    return in.Ok();
}

bool ReadImage(ByteReader& in, ImageResource& image) {
    const std::uint32_t count = in.U32();
    if (!PlausibleCount(in, count, 8)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        ImageData data;
        data.width = in.U16();
        data.height = in.U16();
        const std::uint32_t size = in.U32();
        const auto bytes = in.Bytes(size);
        if (!in.Ok()) return false;
        data.png.assign(bytes.begin(), bytes.end());
        image.images.push_back(std::move(data));
    }
    return in.Ok();
}

bool ReadVersion(ByteReader& in, VersionInfo& version) {
    const std::uint32_t count = in.U32();
    if (!PlausibleCount(in, count, 8)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto name = ReadText(in);
        auto value = ReadText(in);
        if (!name || !value) return false;
        version.fields.push_back({std::move(*name), std::move(*value)});
    }
    return in.Ok();
}

bool ReadLanguage(ByteReader& in, BundleLanguage& language) {
    language.languageId = in.U16();
    const std::uint16_t reserved = in.U16();
    auto name = ReadText(in);
    if (!name || reserved != 0) return false;
    language.name = std::move(*name);
    return in.Ok();
}

std::uint32_t BlobCrc(std::span<const std::uint8_t> blob) {
    static constexpr std::array<std::uint8_t, 4> kZero{};
    std::uint32_t crc = Crc32(blob.first(kCrcOffset));
    crc = Crc32(kZero, crc);
    return Crc32(blob.subspan(kCrcOffset + 4), crc);
}

struct Entry {
    ResourceKind kind;
    UINT id;
    std::vector<std::uint8_t> record;
};

}  // namespace

std::optional<std::string> CheckResourceSet(const ResourceSet& resources) {
    if (resources.language) {
        const BundleLanguage& language = *resources.language;
        if (language.name.empty() || language.name.size() > kMaxLanguageName) return "language name empty or too long";
        if (auto error = CheckText(language.name, "language name")) return error;
        if (language.languageId == 0) return "language id is 0";
    }
    for (const auto& [id, text] : resources.strings) {
        if (id > kMaxResourceId) return Named("string", id) + ": id out of range";
        if (auto error = CheckText(text, Named("string", id))) return error;
    }
    for (const auto& [id, dialog] : resources.dialogs) {
        if (dialog.id != id) return Named("dialog", id) + ": filed under another id";
        if (auto error = CheckDialog(dialog)) return error;
    }
    for (const auto& [id, menu] : resources.menus) {
        if (menu.id != id) return Named("menu", id) + ": filed under another id";
        if (!IsResourceId(id)) return Named("menu", id) + ": id out of range";
        if (auto error = CheckMenuItems(menu.items, Named("menu", id), 1)) return error;
    }
    for (const auto& [id, icon] : resources.icons) {
        if (icon.id != id) return Named("icon", id) + ": filed under another id";
        if (auto error = CheckImage(icon, "icon")) return error;
    }
    for (const auto& [id, bitmap] : resources.bitmaps) {
        if (bitmap.id != id) return Named("bitmap", id) + ": filed under another id";
        if (auto error = CheckImage(bitmap, "bitmap")) return error;
    }
    std::set<std::string, std::less<>> names;
    for (const VersionField& field : resources.version.fields) {
        if (field.name.empty()) return std::string("version field without a name");
        if (!names.insert(field.name).second) return "version field \"" + field.name + "\" given twice";
        if (auto error = CheckText(field.name, "version field name")) return error;
        if (auto error = CheckText(field.value, "version field " + field.name)) return error;
    }
    return std::nullopt;
}

Result<std::vector<std::uint8_t>, std::string> EncodeResourceBlob(const ResourceSet& resources) {
    if (auto error = CheckResourceSet(resources)) return Unexpected(std::move(*error));

    std::vector<Entry> entries;
    for (const auto& [id, text] : resources.strings) {
        entries.push_back({ResourceKind::String, id, {text.begin(), text.end()}});
    }
    for (const auto& [id, dialog] : resources.dialogs) {
        ByteWriter record;
        WriteDialog(record, dialog);
        entries.push_back({ResourceKind::Dialog, id, std::move(record.Data())});
    }
    for (const auto& [id, menu] : resources.menus) {
        ByteWriter record;
        WriteMenuItems(record, menu.items);
        entries.push_back({ResourceKind::Menu, id, std::move(record.Data())});
    }
    for (const auto& [id, icon] : resources.icons) {
        ByteWriter record;
        WriteImage(record, icon);
        entries.push_back({ResourceKind::Icon, id, std::move(record.Data())});
    }
    for (const auto& [id, bitmap] : resources.bitmaps) {
        ByteWriter record;
        WriteImage(record, bitmap);
        entries.push_back({ResourceKind::Bitmap, id, std::move(record.Data())});
    }
    if (!resources.version.fields.empty()) {
        ByteWriter record;
        record.U32(static_cast<std::uint32_t>(resources.version.fields.size()));
        for (const VersionField& field : resources.version.fields) {
            record.Text(field.name);
            record.Text(field.value);
        }
        entries.push_back({ResourceKind::Version, 0, std::move(record.Data())});
    }
    if (resources.language) {
        ByteWriter record;
        record.U16(resources.language->languageId);
        record.U16(0);
        record.Text(resources.language->name);
        entries.push_back({ResourceKind::Language, 0, std::move(record.Data())});
    }

    // Size first: the format's offsets are 32 bits.
    std::uint64_t total = kHeaderSize + entries.size() * kEntrySize;
    for (const Entry& entry : entries) total += entry.record.size();
    if (total > std::numeric_limits<std::uint32_t>::max()) return Unexpected(std::string("resources exceed 4 GiB"));

    ByteWriter out;
    out.Bytes(kMagic);
    out.U16(kBlobFormatVersion);
    out.U16(static_cast<std::uint16_t>(kHeaderSize));
    out.U32(static_cast<std::uint32_t>(total));
    out.U32(static_cast<std::uint32_t>(entries.size()));
    out.U32(0);  // CRC, filled in below
    out.U32(0);
    out.U32(0);
    std::uint32_t offset = static_cast<std::uint32_t>(kHeaderSize + entries.size() * kEntrySize);
    for (const Entry& entry : entries) {
        out.U16(static_cast<std::uint16_t>(entry.kind));
        out.U16(0);
        out.U32(entry.id);
        out.U32(offset);
        out.U32(static_cast<std::uint32_t>(entry.record.size()));
        offset += static_cast<std::uint32_t>(entry.record.size());
    }
    for (const Entry& entry : entries) out.Bytes(entry.record);

    std::vector<std::uint8_t>& blob = out.Data();
    const std::uint32_t crc = BlobCrc(blob);
    for (int i = 0; i < 4; ++i) blob[kCrcOffset + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return std::move(blob);
}

Result<ResourceSet, std::string> DecodeResourceBlob(std::span<const std::uint8_t> blob) {
    using Error = Unexpected<std::string>;
    ByteReader header(blob);
    const auto magic = header.Bytes(kMagic.size());
    if (!header.Ok() || std::memcmp(magic.data(), kMagic.data(), kMagic.size()) != 0) {
        return Error("not a resource blob");
    }
    const std::uint16_t version = header.U16();
    const std::uint16_t headerSize = header.U16();
    const std::uint32_t total = header.U32();
    const std::uint32_t count = header.U32();
    const std::uint32_t crc = header.U32();
    const std::uint32_t reserved1 = header.U32();
    const std::uint32_t reserved2 = header.U32();
    if (!header.Ok()) return Error("resource header is truncated");
    if (version != kBlobFormatVersion) return Error("resource format version " + std::to_string(version) + " unknown");
    if (headerSize != kHeaderSize || reserved1 != 0 || reserved2 != 0) return Error("resource header is damaged");
    if (total != blob.size()) return Error("resource blob size does not match");
    if (BlobCrc(blob) != crc) return Error("resource checksum does not match");
    if (count > (blob.size() - kHeaderSize) / kEntrySize) return Error("resource directory is too large");
    const std::uint64_t dataStart = kHeaderSize + std::uint64_t{count} * kEntrySize;

    ResourceSet resources;
    std::optional<std::tuple<std::uint16_t, UINT>> previous;
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::uint16_t kindValue = header.U16();
        const std::uint16_t entryReserved = header.U16();
        const UINT id = header.U32();
        const std::uint32_t offset = header.U32();
        const std::uint32_t length = header.U32();
        const std::string where = "resource entry " + std::to_string(index);
        if (!header.Ok()) return Error(where + " is truncated");
        if (entryReserved != 0) return Error(where + " is damaged");
        if (previous && std::make_tuple(kindValue, id) <= *previous) return Error(where + " is out of order or doubled");
        previous = std::make_tuple(kindValue, id);
        if (offset < dataStart || offset > blob.size() || length > blob.size() - offset) {
            return Error(where + " lies outside the blob");
        }
        ByteReader record(blob.subspan(offset, length));
        bool ok = false;
        switch (static_cast<ResourceKind>(kindValue)) {
            case ResourceKind::String:
                resources.strings.emplace(id, std::string(record.Text(length)));
                ok = true;
                break;
            case ResourceKind::Dialog: {
                DialogTemplate dialog;
                dialog.id = id;
                ok = ReadDialog(record, dialog) && record.AtEnd();
                if (ok) resources.dialogs.emplace(id, std::move(dialog));
                break;
            }
            case ResourceKind::Menu: {
                MenuTemplate menu;
                menu.id = id;
                ok = ReadMenuItems(record, menu.items, 1) && record.AtEnd();
                if (ok) resources.menus.emplace(id, std::move(menu));
                break;
            }
            case ResourceKind::Icon:
            case ResourceKind::Bitmap: {
                ImageResource image;
                image.id = id;
                ok = ReadImage(record, image) && record.AtEnd();
                if (ok) {
                    auto& images = kindValue == static_cast<std::uint16_t>(ResourceKind::Icon) ? resources.icons
                                                                                                 : resources.bitmaps;
                    images.emplace(id, std::move(image));
                }
                break;
            }
            case ResourceKind::Version:
                ok = id == 0 && ReadVersion(record, resources.version) && record.AtEnd();
                break;
            case ResourceKind::Language: {
                BundleLanguage language;
                ok = id == 0 && ReadLanguage(record, language) && record.AtEnd();
                if (ok) resources.language = std::move(language);
                break;
            }
            default:
                return Error(where + " has an unknown kind " + std::to_string(kindValue));
        }
        if (!ok) return Error(where + " (kind " + std::to_string(kindValue) + ", id " + std::to_string(id) + ") is damaged");
    }
    if (auto error = CheckResourceSet(resources)) return Error(std::move(*error));
    return resources;
}

}  // namespace platform::resources
