#include "platform/version/VersionInfo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/resources/ByteReader.h"
#include "platform/resources/ElfSection.h"
#include "platform/win/FileIo.h"
#include "platform/win/LastError.h"
#include "platform/win/NoCase.h"

namespace platform::version {
namespace {

constexpr char kMagic[4] = {'Q', 'V', 'R', '1'};
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxTextSize = 0xFFFE;

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void PutText(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// A text of `size` bytes whose last byte, and only that, is zero.
std::optional<std::string_view> ZeroTerminated(resources::ByteReader& reader, std::size_t size) {
    const std::string_view text = reader.Text(size);
    if (!reader.Ok() || text.empty() || text.back() != '\0') return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - 1);
    if (body.find('\0') != std::string_view::npos) return std::nullopt;
    return body;
}

// The mapped bytes of a regular file; unmapped by the destructor. Mapped
// for reading only, so nothing of the file can run.
class MappedFile {
public:
    ~MappedFile() {
        if (m_data != nullptr) ::munmap(m_data, m_size);
    }
    DWORD Open(const char* path) {
        UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        if (!fd.Valid()) return ErrorFromErrno(errno, ERROR_FILE_NOT_FOUND);
        struct stat info {};
        if (::fstat(fd.Get(), &info) != 0) return ErrorFromErrno(errno, ERROR_READ_FAULT);
        if (!S_ISREG(info.st_mode)) return ERROR_ACCESS_DENIED;
        if (info.st_size <= 0) return ERROR_BAD_EXE_FORMAT;
        m_size = static_cast<std::size_t>(info.st_size);
        void* data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
        if (data == MAP_FAILED) return ErrorFromErrno(errno, ERROR_READ_FAULT);
        m_data = data;
        return ERROR_SUCCESS;
    }
    std::span<const std::uint8_t> Bytes() const { return {static_cast<const std::uint8_t*>(m_data), m_size}; }

private:
    void* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace

Result<std::vector<std::uint8_t>, std::string> EncodeRecord(const VersionRecord& record) {
    using Error = Unexpected<std::string>;
    if (record.translations.size() > 0xFFFF || record.fields.size() > 0xFFFF) return Error("too many entries");
    std::vector<std::uint8_t> out(kMagic, kMagic + 4);
    out.resize(kHeaderSize, 0);
    out[8] = static_cast<std::uint8_t>(record.translations.size() & 0xFF);
    out[9] = static_cast<std::uint8_t>(record.translations.size() >> 8);
    out[10] = static_cast<std::uint8_t>(record.fields.size() & 0xFF);
    out[11] = static_cast<std::uint8_t>(record.fields.size() >> 8);
    for (const auto& translation : record.translations) {
        PutU16(out, translation.language);
        PutU16(out, translation.codePage);
    }
    for (const auto& field : record.fields) {
        for (const std::string_view text : {std::string_view(field.name), std::string_view(field.value)}) {
            if (text.find('\0') != std::string_view::npos) return Error("a text holds a NUL: " + field.name);
            if (text.size() > kMaxTextSize) return Error("a text is too long: " + field.name);
        }
        if (field.name.empty()) return Error("a field has no name");
        PutU16(out, field.translation.language);
        PutU16(out, field.translation.codePage);
        PutU16(out, static_cast<std::uint32_t>(field.name.size() + 1));
        PutU16(out, static_cast<std::uint32_t>(field.value.size() + 1));
        PutText(out, field.name);
        PutText(out, field.value);
    }
    if (out.size() > kMaxRecordSize) return Error("the record is too large");
    const auto total = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>((total >> (8 * i)) & 0xFF);
    return out;
}

Result<VersionRecord, std::string> DecodeRecord(std::span<const std::uint8_t> bytes) {
    using Error = Unexpected<std::string>;
    resources::ByteReader header(bytes);
    const auto magic = header.Bytes(4);
    if (!header.Ok() || std::memcmp(magic.data(), kMagic, 4) != 0) return Error("no version record");
    const std::uint32_t total = header.U32();
    const std::uint16_t translationCount = header.U16();
    const std::uint16_t fieldCount = header.U16();
    if (!header.Ok()) return Error("the version record is truncated");
    if (total < kHeaderSize || total > bytes.size() || total > kMaxRecordSize) {
        return Error("the version record's size is wrong");
    }
    resources::ByteReader reader(bytes.first(total));
    reader.Bytes(kHeaderSize);
    VersionRecord record;
    for (std::uint16_t i = 0; i < translationCount; ++i) {
        Translation translation;
        translation.language = reader.U16();
        translation.codePage = reader.U16();
        if (!reader.Ok()) return Error("the translations are truncated");
        record.translations.push_back(translation);
    }
    for (std::uint16_t i = 0; i < fieldCount; ++i) {
        VersionField field;
        field.translation.language = reader.U16();
        field.translation.codePage = reader.U16();
        const std::uint16_t nameSize = reader.U16();
        const std::uint16_t valueSize = reader.U16();
        const auto name = ZeroTerminated(reader, nameSize);
        const auto value = name ? ZeroTerminated(reader, valueSize) : std::nullopt;
        if (!name || !value || name->empty()) return Error("field " + std::to_string(i) + " is malformed");
        field.name = *name;
        field.value = *value;
        record.fields.push_back(std::move(field));
    }
    if (!reader.AtEnd()) return Error("the version record has bytes after its fields");
    return record;
}

Result<std::vector<std::uint8_t>, DWORD> ReadVersionBlock(const char* path) {
    using Error = Unexpected<DWORD>;
    if (path == nullptr || *path == '\0') return Error(ERROR_INVALID_PARAMETER);
    MappedFile file;
    if (const DWORD error = file.Open(path); error != ERROR_SUCCESS) return Error(error);
    const auto section = resources::FindElfSection(file.Bytes(), kSectionName);
    if (!section) {
        const bool isElf = file.Bytes().size() >= 4 && std::memcmp(file.Bytes().data(), "\x7F" "ELF", 4) == 0;
        return Error(isElf ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
    }
    if (!DecodeRecord(*section)) return Error(ERROR_INVALID_DATA);
    // The section may be padded; the block is the record alone.
    const std::uint32_t total = static_cast<std::uint32_t>((*section)[4]) | (static_cast<std::uint32_t>((*section)[5]) << 8) |
                                (static_cast<std::uint32_t>((*section)[6]) << 16) |
                                (static_cast<std::uint32_t>((*section)[7]) << 24);
    return std::vector<std::uint8_t>(section->begin(), section->begin() + total);
}

}  // namespace platform::version

using namespace platform::version;

DWORD GetFileVersionInfoSize(const char* path, DWORD* handle) {
    if (handle != nullptr) *handle = 0;
    auto block = ReadVersionBlock(path);
    if (!block) {
        SetLastError(block.error());
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(block->size());
}

BOOL GetFileVersionInfo(const char* path, DWORD /*handle*/, DWORD length, void* data) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto block = ReadVersionBlock(path);
    if (!block) {
        SetLastError(block.error());
        return FALSE;
    }
    if (block->size() > length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block->data(), block->size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {

// Splits "\\A\\B\\C" into its non-empty parts.
std::vector<std::string_view> PathParts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('\\', start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

std::optional<Translation> ParseTranslationKey(std::string_view key) {
    if (key.size() != 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : key) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return Translation{static_cast<WORD>(value >> 16), static_cast<WORD>(value & 0xFFFF)};
}

}  // namespace

BOOL VerQueryValue(const void* block, const char* subBlock, void** buffer, UINT* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) return FALSE;
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    if (std::memcmp(bytes, "QVR1", 4) != 0) return FALSE;
    const std::uint32_t total = static_cast<std::uint32_t>(bytes[4]) | (static_cast<std::uint32_t>(bytes[5]) << 8) |
                                (static_cast<std::uint32_t>(bytes[6]) << 16) | (static_cast<std::uint32_t>(bytes[7]) << 24);
    if (total > kMaxRecordSize) return FALSE;
    const std::span<const std::uint8_t> span(bytes, total);
    if (!DecodeRecord(span)) return FALSE;

    const auto parts = PathParts(subBlock);
    if (parts.empty()) {
        *buffer = const_cast<void*>(block);
        *length = total;
        return TRUE;
    }
    platform::resources::ByteReader reader(span);
    reader.Bytes(8);
    const std::uint16_t translationCount = reader.U16();
    const std::uint16_t fieldCount = reader.U16();
    if (parts.size() == 2 && platform::EqualsNoCase(parts[0], "VarFileInfo") &&
        platform::EqualsNoCase(parts[1], "Translation")) {
        if (translationCount == 0) return FALSE;
        *buffer = const_cast<std::uint8_t*>(bytes + reader.Position());
        *length = translationCount * 4u;
        return TRUE;
    }
    if (parts.size() != 3 || !platform::EqualsNoCase(parts[0], "StringFileInfo")) return FALSE;
    const auto wanted = ParseTranslationKey(parts[1]);
    if (!wanted) return FALSE;
    reader.Bytes(translationCount * 4u);
    for (std::uint16_t i = 0; i < fieldCount; ++i) {
        Translation translation;
        translation.language = reader.U16();
        translation.codePage = reader.U16();
        const std::uint16_t nameSize = reader.U16();
        const std::uint16_t valueSize = reader.U16();
        const std::string_view name = reader.Text(nameSize);
        const std::size_t valueAt = reader.Position();
        reader.Bytes(valueSize);
        if (!reader.Ok()) return FALSE;
        if (translation == *wanted && platform::EqualsNoCase(name.substr(0, name.size() - 1), parts[2])) {
            *buffer = const_cast<std::uint8_t*>(bytes + valueAt);
            *length = valueSize;
            return TRUE;
        }
    }
    return FALSE;
}
