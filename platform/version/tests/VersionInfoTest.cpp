#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/testing/BuildTree.h"
#include "platform/version/VersionInfo.h"
#include "platform/win/LastError.h"

using namespace platform::version;

namespace {

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::optional<std::string> Query(const std::vector<std::uint8_t>& block, const char* path) {
    void* buffer = nullptr;
    UINT length = 0;
    if (!VerQueryValue(block.data(), path, &buffer, &length)) return std::nullopt;
    const char* text = static_cast<const char*>(buffer);
    EXPECT_EQ(length, std::strlen(text) + 1);
    return std::string(text);
}

VersionRecord TwoTranslations() {
    VersionRecord record;
    record.translations = {{0x0407, 0x04E4}, {0x0409, 0x04B0}};
    record.fields = {{{0x0409, 0x04B0}, "ProductVersion", "2.5"},
                     {{0x0407, 0x04E4}, "ProductVersion", "2.5 (de)"},
                     {{0x0407, 0x04E4}, "LegalCopyright", ""}};
    return record;
}

}  // namespace

TEST(VersionRecord, EncodesAndDecodesAlike) {
    const auto record = TwoTranslations();
    const auto bytes = EncodeRecord(record);
    ASSERT_TRUE(bytes);
    const auto decoded = DecodeRecord(*bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, record);
}

TEST(VersionRecord, RefusesWhatItCannotHold) {
    struct Case { const char* name; VersionField field; };
    const Case cases[] = {
        {"NUL in a value", {{1, 1}, "Name", std::string("a\0b", 3)}},
        {"NUL in a name", {{1, 1}, std::string("N\0", 2), "v"}},
        {"empty name", {{1, 1}, "", "v"}},
        {"value too long", {{1, 1}, "Name", std::string(0xFFFF, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VersionRecord record;
        record.fields.push_back(c.field);
        EXPECT_FALSE(EncodeRecord(record));
    }
}

TEST(VersionRecord, EveryTruncationAndDamageIsRefusedWithoutOverread) {
    const auto bytes = *EncodeRecord(TwoTranslations());
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        // A heap copy of exactly `size` bytes, so the sanitizer sees any read past it.
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(DecodeRecord(cut)) << size;
    }
    for (std::size_t at = 8; at < bytes.size(); ++at) {
        auto damaged = bytes;
        damaged[at] ^= 0xFF;
        (void)DecodeRecord(damaged);  // may or may not decode; must not read outside
    }
    auto trailing = bytes;
    trailing[4] = static_cast<std::uint8_t>(trailing[4] + 1);
    trailing.push_back(7);
    EXPECT_FALSE(DecodeRecord(trailing));
}

TEST(VersionQuery, FindsValuesOfTheNamedTranslation) {
    const auto block = *EncodeRecord(TwoTranslations());
    struct Case { const char* path; std::optional<std::string> value; };
    const Case cases[] = {
        {"\\StringFileInfo\\040904b0\\ProductVersion", "2.5"},
        {"\\StringFileInfo\\040904B0\\productversion", "2.5"},
        {"\\StringFileInfo\\040704e4\\ProductVersion", "2.5 (de)"},
        {"\\StringFileInfo\\040704e4\\LegalCopyright", ""},
        {"\\StringFileInfo\\040904b0\\LegalCopyright", std::nullopt},
        {"\\StringFileInfo\\\\ProductVersion", std::nullopt},
        {"\\StringFileInfo\\0409zzzz\\ProductVersion", std::nullopt},
        {"\\StringFileInfo\\040904b0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Query(block, c.path), c.value);
    }

    void* buffer = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &buffer, &length));
    ASSERT_EQ(length, 8u);
    WORD first[2];
    std::memcpy(first, buffer, sizeof first);
    EXPECT_EQ(first[0], 0x0407);
    EXPECT_EQ(first[1], 0x04E4);
    ASSERT_TRUE(VerQueryValue(block.data(), "\\", &buffer, &length));
    EXPECT_EQ(length, block.size());
}

TEST(VersionQuery, NoTranslationListIsNotFound) {
    VersionRecord record;
    record.fields = {{{0x0409, 0x04B0}, "ProductVersion", "1"}};
    const auto block = *EncodeRecord(record);
    void* buffer = reinterpret_cast<void*>(0x1);
    UINT length = 99;
    EXPECT_FALSE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &buffer, &length));
    EXPECT_EQ(buffer, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(length, 99u);
}

TEST(VersionFile, ReadsTheRecordEmbeddedInThisBinary) {
    const std::string self = SelfPath();
    DWORD handle = 77;
    const DWORD size = GetFileVersionInfoSize(self.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfo(self.c_str(), 0, size, block.data()));
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904b0\\ProductVersion"), "1.0.0");
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904b0\\Comments"), "two words");
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904b0\\FileDescription"), "Version reader tests");

    std::vector<std::uint8_t> small(size - 1);
    EXPECT_FALSE(GetFileVersionInfo(self.c_str(), 0, size - 1, small.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(VersionFile, FilesWithoutARecordAnswerWithTheReason) {
    const auto folder = std::filesystem::temp_directory_path() / ("version-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "text.txt") << "not a program";
    struct Case { const char* name; std::string path; DWORD error; };
    const Case cases[] = {
        {"missing file", (folder / "missing").string(), ERROR_FILE_NOT_FOUND},
        {"a folder", folder.string(), ERROR_ACCESS_DENIED},
        {"not an ELF file", (folder / "text.txt").string(), ERROR_BAD_EXE_FORMAT},
        {"a program without a record", QUILLON_VERSION_STAMP, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"empty path", "", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD handle = 5;
        EXPECT_EQ(GetFileVersionInfoSize(c.path.c_str(), &handle), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(handle, 0u);
    }
    std::filesystem::remove_all(folder);
}
