// A bundle file is input: damaged, truncated and foreign files must be
// refused with ERROR_BAD_EXE_FORMAT (ASan and UBSan watch every read).

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <random>

#include "platform/resources/BundleImage.h"
#include "platform/resources/Crc32.h"
#include "platform/resources/ElfSection.h"
#include "platform/resources/ResourceBlob.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/resources/ResourceLookup.h"
#include "platform/resources/tests/BundleTestSupport.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/Errors.h"
#include "platform/win/LastError.h"

using namespace platform::resources;
using platform::resources::testing::ReadBytes;
using platform::resources::testing::SampleBundlePath;
using platform::resources::testing::WriteBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Loading must fail with ERROR_BAD_EXE_FORMAT; a bundle that loads anyway
// is freed so the next case starts clean.
::testing::AssertionResult Refused(std::span<const std::uint8_t> image) {
    SetLastError(0);
    HMODULE bundle = LoadResourceBundleFromImage(image);
    if (bundle != nullptr) {
        FreeResourceBundle(bundle);
        return ::testing::AssertionFailure() << "loaded";
    }
    if (GetLastError() != ERROR_BAD_EXE_FORMAT) return ::testing::AssertionFailure() << "error " << GetLastError();
    return ::testing::AssertionSuccess();
}

std::string RefusalReason(std::span<const std::uint8_t> image) {
    auto result = ReadBundleImage(image);
    return result ? std::string("accepted") : result.error();
}

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    for (int i = 0; i < 2; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void Put64(Bytes& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t Get(const Bytes& bytes, std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// A minimal ELF shared object with the given sections (and a name table),
// built by hand so the 32-bit layout and odd tables can be tried.
Bytes MakeElf(bool is64, const std::vector<std::pair<std::string, Bytes>>& sections) {
    const std::size_t headerSize = is64 ? 64 : 52;
    const std::size_t entrySize = is64 ? 64 : 40;
    Bytes names(1, 0);
    std::vector<std::uint32_t> nameOffsets;
    for (const auto& section : sections) {
        nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
        names.insert(names.end(), section.first.begin(), section.first.end());
        names.push_back(0);
    }
    const auto namesNameOffset = static_cast<std::uint32_t>(names.size());
    const std::string namesName = ".shstrtab";
    names.insert(names.end(), namesName.begin(), namesName.end());
    names.push_back(0);

    Bytes image(headerSize, 0);
    std::vector<std::pair<std::size_t, std::size_t>> placed;  // offset, size
    for (const auto& section : sections) {
        placed.emplace_back(image.size(), section.second.size());
        image.insert(image.end(), section.second.begin(), section.second.end());
    }
    placed.emplace_back(image.size(), names.size());
    image.insert(image.end(), names.begin(), names.end());
    while (image.size() % 8 != 0) image.push_back(0);
    const std::size_t tableOffset = image.size();
    const std::size_t count = sections.size() + 2;  // null section first, names last
    image.resize(tableOffset + count * entrySize, 0);
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t at = tableOffset + i * entrySize;
        const bool isNames = i == count - 1;
        Put32(image, at, isNames ? namesNameOffset : nameOffsets[i - 1]);
        Put32(image, at + 4, isNames ? 3 : 1);  // SHT_STRTAB or SHT_PROGBITS
        const auto [offset, size] = placed[i - 1];
        if (is64) {
            Put64(image, at + 24, offset);
            Put64(image, at + 32, size);
        } else {
            Put32(image, at + 16, static_cast<std::uint32_t>(offset));
            Put32(image, at + 20, static_cast<std::uint32_t>(size));
        }
    }
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', static_cast<std::uint8_t>(is64 ? 2 : 1), 1, 1};
    std::memcpy(image.data(), ident, sizeof ident);
    Put16(image, 16, 3);  // ET_DYN
    Put32(image, 20, 1);
    if (is64) {
        Put64(image, 40, tableOffset);
        Put16(image, 52, static_cast<std::uint16_t>(headerSize));
        Put16(image, 58, static_cast<std::uint16_t>(entrySize));
        Put16(image, 60, static_cast<std::uint16_t>(count));
        Put16(image, 62, static_cast<std::uint16_t>(count - 1));
    } else {
        Put32(image, 32, static_cast<std::uint32_t>(tableOffset));
        Put16(image, 40, static_cast<std::uint16_t>(headerSize));
        Put16(image, 46, static_cast<std::uint16_t>(entrySize));
        Put16(image, 48, static_cast<std::uint16_t>(count));
        Put16(image, 50, static_cast<std::uint16_t>(count - 1));
    }
    return image;
}

class BundleRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        m_image = ReadBytes(SampleBundlePath());
        ASSERT_GT(m_image.size(), 64u);
        auto section = FindElfSection(m_image, kBundleSectionName);
        ASSERT_TRUE(section) << section.error();
        m_blobOffset = static_cast<std::size_t>(section->data() - m_image.data());
        m_blob.assign(section->begin(), section->end());
        auto original = ReadBundleImage(m_image);
        ASSERT_TRUE(original) << original.error();
        m_original = std::move(*original);
    }

    // The sample's section table entry of the resource section (ELF64).
    std::size_t ResourceSectionEntry() const {
        const std::size_t table = Get(m_image, 40, 8);
        const std::size_t entry = Get(m_image, 58, 2);
        const std::size_t count = Get(m_image, 60, 2);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = table + i * entry;
            if (Get(m_image, at + 24, 8) == m_blobOffset && Get(m_image, at + 32, 8) == m_blob.size()) return at;
        }
        ADD_FAILURE() << "no section entry for the blob";
        return 0;
    }

    Bytes m_image;
    std::size_t m_blobOffset = 0;
    Bytes m_blob;
    ResourceSet m_original;
};

TEST_F(BundleRefusal, EveryTruncationIsRefused) {
    for (std::size_t length = 0; length < m_image.size(); ++length) {
        ASSERT_TRUE(Refused(std::span(m_image).first(length))) << "length " << length;
    }
    // And through real files, including the empty one.
    platform::testing::ScratchRoot root;
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{63}, m_image.size() / 2,
                                     m_image.size() - 1}) {
        const auto path = root.Path() / "QLNEN.so";
        WriteBytes(path, Bytes(m_image.begin(), m_image.begin() + static_cast<std::ptrdiff_t>(length)));
        SetLastError(0);
        EXPECT_EQ(LoadResourceBundle(path.c_str()), nullptr) << length;
        EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT) << length;
    }
}

// Flipped bytes anywhere: refused, or (outside the blob, where the ELF
// wrapper has bytes nobody reads) loaded with exactly the original content.
TEST_F(BundleRefusal, FlippedBytesNeverGiveOtherContent) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> position(0, m_image.size() - 1);
    std::uniform_int_distribution<int> mask(1, 255);
    std::uniform_int_distribution<int> flips(1, 3);
    for (int round = 0; round < 3000; ++round) {
        Bytes damaged = m_image;
        bool insideBlob = false;
        const int count = flips(random);
        for (int i = 0; i < count; ++i) {
            const std::size_t at = position(random);
            damaged[at] ^= static_cast<std::uint8_t>(mask(random));
            insideBlob = insideBlob || (at >= m_blobOffset && at < m_blobOffset + m_blob.size());
        }
        auto result = ReadBundleImage(damaged);
        if (insideBlob) {
            ASSERT_FALSE(result) << "round " << round << ": damage inside the blob was accepted";
        } else if (result) {
            ASSERT_EQ(*result, m_original) << "round " << round;
        }
        HMODULE bundle = LoadResourceBundleFromImage(damaged);
        ASSERT_EQ(bundle != nullptr, result.has_value()) << "round " << round;
        if (bundle != nullptr) FreeResourceBundle(bundle);
    }
}

struct FileCase {
    const char* name;
    std::filesystem::path path;
    DWORD error;
};

TEST(BundleFiles, ForeignAndOddFilesAreRefused) {
    platform::testing::ScratchRoot root;
    const auto text = root.Path() / "text.so";
    WriteBytes(text, Bytes{'n', 'o', 't', ' ', 'E', 'L', 'F', '\n'});
    const auto fifo = root.Path() / "fifo.so";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Dl_info libc{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &libc), 0);
    Dl_info win{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&GetLastError), &win), 0);

    const FileCase cases[] = {
        {"a text file", text, ERROR_BAD_EXE_FORMAT},
        {"the C library", libc.dli_fname, ERROR_BAD_EXE_FORMAT},
        {"one of our own libraries, without the section", win.dli_fname, ERROR_BAD_EXE_FORMAT},
        {"this test program", "/proc/self/exe", ERROR_BAD_EXE_FORMAT},
        {"a folder", root.Path(), ERROR_ACCESS_DENIED},
        {"a FIFO, without blocking", fifo, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(LoadResourceBundle(c.path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(BundleFiles, HandMadeElfFilesOfBothClassesLoad) {
    const auto sample = ReadBytes(SampleBundlePath());
    auto section = FindElfSection(sample, kBundleSectionName);
    ASSERT_TRUE(section) << section.error();
    const Bytes blob(section->begin(), section->end());
    for (const bool is64 : {false, true}) {
        SCOPED_TRACE(is64 ? "ELF64" : "ELF32");
        const Bytes image = MakeElf(is64, {{".text", Bytes(16, 0xC3)}, {std::string(kBundleSectionName), blob}});
        HMODULE bundle = LoadResourceBundleFromImage(image);
        ASSERT_NE(bundle, nullptr) << RefusalReason(image);
        EXPECT_EQ(FindString(bundle, 1), "ABC");
        FreeResourceBundle(bundle);

        const Bytes without = MakeElf(is64, {{".data", blob}});
        EXPECT_EQ(RefusalReason(without), "ELF file has no section .quillon_resources");
        const Bytes twice =
            MakeElf(is64, {{std::string(kBundleSectionName), blob}, {std::string(kBundleSectionName), blob}});
        EXPECT_EQ(RefusalReason(twice), "ELF file has two sections .quillon_resources");
    }
}

struct ElfDamage {
    const char* name;
    std::function<void(Bytes&, std::size_t resourceEntry)> damage;
    std::string reason;
};

TEST_F(BundleRefusal, DamagedElfHeadersAreRefused) {
    const ElfDamage cases[] = {
        {"unknown class", [](Bytes& b, std::size_t) { b[4] = 3; }, "unknown ELF class"},
        {"big endian", [](Bytes& b, std::size_t) { b[5] = 2; }, "not a little-endian ELF file"},
        {"an executable, not a shared object", [](Bytes& b, std::size_t) { Put16(b, 16, 2); },
         "not an ELF shared object"},
        {"section table past the end", [](Bytes& b, std::size_t) { Put64(b, 40, b.size()); },
         "ELF section table lies outside the file"},
        {"section table offset wraps around", [](Bytes& b, std::size_t) { Put64(b, 40, ~std::uint64_t{0} - 8); },
         "ELF section table lies outside the file"},
        {"no section table", [](Bytes& b, std::size_t) { Put16(b, 60, 0); }, "ELF file has no section table"},
        {"entries too small", [](Bytes& b, std::size_t) { Put16(b, 58, 16); }, "ELF section entries are too small"},
        {"name table index out of range", [](Bytes& b, std::size_t) { Put16(b, 62, 200); },
         "ELF section names are missing"},
        {"name table index at a section that is no string table",
         [](Bytes& b, std::size_t) { Put16(b, 62, 1); }, "ELF section names are damaged"},
        {"resource section past the end", [](Bytes& b, std::size_t entry) { Put64(b, entry + 24, b.size() - 4); },
         "section .quillon_resources lies outside the file"},
        {"resource section size wraps around",
         [](Bytes& b, std::size_t entry) { Put64(b, entry + 32, ~std::uint64_t{0}); },
         "section .quillon_resources lies outside the file"},
        {"resource section without data", [](Bytes& b, std::size_t entry) { Put32(b, entry + 4, 8); },
         "section .quillon_resources holds no data"},
        {"resource section renamed", [](Bytes& b, std::size_t entry) { Put32(b, entry, 0); },
         "ELF file has no section .quillon_resources"},
    };
    const std::size_t entry = ResourceSectionEntry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = m_image;
        c.damage(damaged, entry);
        EXPECT_EQ(RefusalReason(damaged), c.reason);
        EXPECT_TRUE(Refused(damaged));
    }
}

// Blob damage that keeps a valid checksum reaches the checks behind it.
void Reseal(Bytes& blob) {
    Put32(blob, 20, 0);
    Put32(blob, 20, Crc32(blob));
}

struct BlobDamage {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool reseal;
    std::string reason;
};

std::size_t FindEntry(const Bytes& blob, std::uint16_t kind, std::uint32_t id) {
    const std::size_t count = Get(blob, 16, 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 32 + i * 16;
        if (Get(blob, at, 2) == kind && Get(blob, at + 4, 4) == id) return at;
    }
    ADD_FAILURE() << "no entry " << kind << "/" << id;
    return 0;
}

std::size_t RecordOf(const Bytes& blob, std::uint16_t kind, std::uint32_t id) {
    return Get(blob, FindEntry(blob, kind, id) + 8, 4);
}

TEST_F(BundleRefusal, DamagedBlobsAreRefused) {
    const BlobDamage cases[] = {
        {"wrong magic", [](Bytes& b) { b[0] = 'X'; }, true, "not a resource blob"},
        {"newer format", [](Bytes& b) { Put16(b, 8, 2); }, true, "resource format version 2 unknown"},
        {"reserved word set", [](Bytes& b) { Put32(b, 24, 1); }, true, "resource header is damaged"},
        {"checksum not matching", [](Bytes& b) { b[b.size() - 1] ^= 1; }, false, "resource checksum does not match"},
        {"size field too large", [](Bytes& b) { Put32(b, 12, static_cast<std::uint32_t>(b.size() + 1)); }, true,
         "resource blob size does not match"},
        {"directory larger than the blob", [](Bytes& b) { Put32(b, 16, 0xFFFFFFFF); }, true,
         "resource directory is too large"},
        {"entries swapped",
         [](Bytes& b) { std::swap_ranges(b.begin() + 32, b.begin() + 48, b.begin() + 48); }, true,
         "resource entry 1 is out of order or doubled"},
        {"entry doubled", [](Bytes& b) { std::copy(b.begin() + 32, b.begin() + 48, b.begin() + 48); }, true,
         "resource entry 1 is out of order or doubled"},
        {"record past the end", [](Bytes& b) { Put32(b, 32 + 8, static_cast<std::uint32_t>(b.size() - 1)); }, true,
         "resource entry 0 lies outside the blob"},
        {"record inside the directory", [](Bytes& b) { Put32(b, 32 + 8, 40); }, true,
         "resource entry 0 lies outside the blob"},
        {"unknown kind",
         [](Bytes& b) { Put16(b, FindEntry(b, static_cast<std::uint16_t>(ResourceKind::Language), 0), 9); }, true,
         "has an unknown kind 9"},
        {"string not UTF-8", [](Bytes& b) { b[RecordOf(b, 1, 1)] = 0xFF; }, true, "string 1 is not valid UTF-8"},
        {"string with NUL", [](Bytes& b) { b[RecordOf(b, 1, 1)] = 0; }, true, "string 1 holds a NUL character"},
        // caption (4 + 14) + rectangle 16 + font (4 + 4) + size, reserved, style 8 = 50
        {"dialog with more controls than bytes", [](Bytes& b) { Put32(b, RecordOf(b, 2, 100) + 50, 0x00FFFFFF); },
         true, "(kind 2, id 100) is damaged"},
        {"dialog caption longer than the record", [](Bytes& b) { Put32(b, RecordOf(b, 2, 100), 0x7FFFFFFF); }, true,
         "(kind 2, id 100) is damaged"},
        {"unknown control class", [](Bytes& b) { Put16(b, RecordOf(b, 2, 100) + 54 + 4, 99); }, true,
         "dialog 100 control 1: unknown class"},
        {"menu item count too large", [](Bytes& b) { Put32(b, RecordOf(b, 3, 129), 1000); }, true,
         "(kind 3, id 129) is damaged"},
        {"icon image not a PNG", [](Bytes& b) { b[RecordOf(b, 4, 128) + 12 + 1] = 'X'; }, true,
         "icon 128: image is not a PNG file"},
        {"icon size not matching its PNG", [](Bytes& b) { Put16(b, RecordOf(b, 4, 128) + 4, 17); }, true,
         "icon 128: image size does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes blob = m_blob;
        c.damage(blob);
        if (c.reseal) Reseal(blob);
        auto result = DecodeResourceBlob(blob);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.reason), std::string::npos) << result.error();
    }
    // The untouched blob, resealed, still decodes: the cases fail for their damage.
    Bytes blob = m_blob;
    Reseal(blob);
    EXPECT_TRUE(DecodeResourceBlob(blob));
}

}  // namespace
