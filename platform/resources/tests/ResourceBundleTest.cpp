#include "platform/resources/ResourceBundle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/resources/ResourceLookup.h"
#include "platform/resources/compiler/ScriptCompiler.h"
#include "platform/resources/tests/BundleTestSupport.h"
#include "platform/resources/tests/data/sample-ids.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/Errors.h"
#include "platform/win/LastError.h"

using namespace platform::resources;
using platform::resources::testing::SampleBundlePath;
using platform::resources::testing::TestDataFolder;

namespace {

constexpr DWORD kResourceNameNotFound = 1814;

// Loads the sample bundle for one test and leaves no current module behind.
class SampleBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_bundle = LoadResourceBundle(SampleBundlePath().c_str());
        ASSERT_NE(m_bundle, nullptr) << "error " << GetLastError() << " for " << SampleBundlePath();
    }
    void TearDown() override {
        SetResourceModule(nullptr);
        if (m_bundle != nullptr) FreeResourceBundle(m_bundle);
    }
    HMODULE m_bundle = nullptr;
};

struct NarrowCase {
    const char* name;
    UINT id;
    int bufferMax;
    std::string text;
};

const NarrowCase kNarrowCases[] = {
    {"exact fit", 1, 4, "ABC"},
    {"one short", 1, 3, "AB"},
    {"room for the terminator only", 1, 1, ""},
    {"two-byte characters fit", 2, 8, "Grüße"},
    {"cut inside u-umlaut drops it", 2, 4, "Gr"},
    {"cut after u-umlaut", 2, 5, "Grü"},
    {"cut inside sharp s drops it", 2, 6, "Grü"},
    {"cut inside a four-byte character drops it", 3, 5, "a"},
    {"four-byte character just fits", 3, 6, "a\U0001F5A8"},
    {"empty string", 4, 10, ""},
    {"highest id", 65535, 10, "last"},
};

TEST_F(SampleBundleTest, LoadStringCutsOnCharacterBoundaries) {
    for (const auto& c : kNarrowCases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(static_cast<std::size_t>(c.bufferMax) + 4, '#');
        const int length = LoadString(m_bundle, c.id, buffer.data(), c.bufferMax);
        EXPECT_EQ(length, static_cast<int>(c.text.size()));
        EXPECT_EQ(std::string(buffer.data()), c.text);
        // Nothing written past bufferMax.
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.bufferMax)], '#');
    }
}

struct WideCase {
    const char* name;
    UINT id;
    int bufferMax;
    std::u16string text;
};

const WideCase kWideCases[] = {
    {"whole string with a surrogate pair", 3, 5, u"a\U0001F5A8b"},
    {"cut after the pair", 3, 4, u"a\U0001F5A8"},
    {"cut inside the pair drops it", 3, 3, u"a"},
    {"exact fit of BMP text", 2, 6, u"Grüße"},
    {"one short", 2, 5, u"Grüß"},
    {"room for the terminator only", 2, 1, u""},
};

TEST_F(SampleBundleTest, LoadStringWNeverSplitsASurrogatePair) {
    for (const auto& c : kWideCases) {
        SCOPED_TRACE(c.name);
        std::vector<char16_t> buffer(static_cast<std::size_t>(c.bufferMax) + 4, u'#');
        const int length = LoadStringW(m_bundle, c.id, buffer.data(), c.bufferMax);
        EXPECT_EQ(length, static_cast<int>(c.text.size()));
        EXPECT_EQ(std::u16string(buffer.data()), c.text);
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.bufferMax)], u'#');
    }
}

TEST_F(SampleBundleTest, MissingStringGivesEmptyTextAndZero) {
    char buffer[16] = "poison";
    SetLastError(0);
    EXPECT_EQ(LoadString(m_bundle, 999, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(GetLastError(), kResourceNameNotFound);

    char16_t wide[16] = u"poison";
    EXPECT_EQ(LoadStringW(m_bundle, 999, wide, 16), 0);
    EXPECT_EQ(wide[0], u'\0');
    EXPECT_EQ(FindString(m_bundle, 999), std::nullopt);
}

TEST_F(SampleBundleTest, NoBufferWritesNothing) {
    char buffer[4] = {'x', 'y', 'z', '\0'};
    SetLastError(0);
    EXPECT_EQ(LoadString(m_bundle, 1, buffer, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(LoadString(m_bundle, 1, buffer, -5), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(LoadString(m_bundle, 1, nullptr, 10), 0);
    char16_t wide[2] = {u'x', u'\0'};
    EXPECT_EQ(LoadStringW(m_bundle, 1, wide, 0), 0);
    EXPECT_EQ(wide[0], u'x');
}

TEST_F(SampleBundleTest, NullHandleMeansTheCurrentResourceModule) {
    char buffer[16] = "poison";
    EXPECT_EQ(GetResourceModule(), nullptr);
    SetLastError(0);
    EXPECT_EQ(LoadString(nullptr, 1, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SetResourceModule(m_bundle);
    EXPECT_EQ(GetResourceModule(), m_bundle);
    EXPECT_EQ(LoadString(nullptr, 1, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "ABC");
    ASSERT_TRUE(FindDialog(nullptr, IDD_SAMPLE).has_value());

    // Freeing the current module leaves none; the stale handle reads as
    // unknown instead of freed memory.
    ASSERT_EQ(FreeResourceBundle(m_bundle), TRUE);
    EXPECT_EQ(GetResourceModule(), nullptr);
    EXPECT_EQ(LoadString(m_bundle, 1, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FreeResourceBundle(m_bundle), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    m_bundle = nullptr;
}

TEST(ResourceBundle, MissingFileAndBadArguments) {
    platform::testing::ScratchRoot root;
    SetLastError(0);
    EXPECT_EQ(LoadResourceBundle((root.Path() / "QLNXX.so").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(LoadResourceBundle((root.Path() / "no-folder" / "QLNEN.so").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(LoadResourceBundle(""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(LoadResourceBundle(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(FreeResourceBundle(nullptr), FALSE);
}

TEST(ResourceBundle, FindsAFileNameThatDiffersInCase) {
    platform::testing::ScratchRoot root;
    std::filesystem::copy_file(SampleBundlePath(), root.Path() / "QLNDE.so");
    HMODULE bundle = LoadResourceBundle((root.Path() / "qlnde.so").c_str());
    ASSERT_NE(bundle, nullptr) << GetLastError();
    EXPECT_EQ(FindString(bundle, 1), "ABC");
    EXPECT_EQ(FreeResourceBundle(bundle), TRUE);
}

// The loaded dialog is what the script says, field by field.
TEST_F(SampleBundleTest, DialogTemplateCarriesTheScript) {
    const auto dialog = FindDialog(m_bundle, IDD_SAMPLE);
    ASSERT_TRUE(dialog.has_value());
    EXPECT_EQ(dialog->id, IDD_SAMPLE);
    EXPECT_EQ(dialog->caption, "Sample Grüße");
    EXPECT_EQ(std::tie(dialog->x, dialog->y, dialog->width, dialog->height), std::make_tuple(10, 20, 200, 100));
    EXPECT_EQ(dialog->fontName, "Sans");
    EXPECT_EQ(dialog->fontSize, 9);
    EXPECT_EQ(dialog->style, DialogStyle::Caption | DialogStyle::SystemMenu | DialogStyle::Center);
    ASSERT_EQ(dialog->controls.size(), 8u);

    const ControlTemplate* ok = dialog->FindControl(IDC_SAMPLE_OK);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->controlClass, ControlClass::Button);
    EXPECT_EQ(ok->text, "OK");
    EXPECT_EQ(std::tie(ok->x, ok->y, ok->width, ok->height), std::make_tuple(140, 80, 50, 14));
    EXPECT_EQ(ok->style, ControlStyle::Default | ControlStyle::TabStop);

    EXPECT_EQ(dialog->controls[2].id, -1);
    EXPECT_EQ(dialog->controls[2].style, ControlStyle::AlignRight);
    const ControlTemplate* icon = dialog->FindControl(1056);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->controlClass, ControlClass::Icon);
    EXPECT_EQ(icon->imageId, IDI_SAMPLE);
    EXPECT_EQ(dialog->FindControl(1008)->style, ControlStyle::AutoBuddy | ControlStyle::SetBuddyInt);
    EXPECT_EQ(dialog->FindControl(1009)->style,
              ControlStyle::Report | ControlStyle::SingleSelection | ControlStyle::Border);
    EXPECT_EQ(dialog->FindControl(1010)->controlClass, ControlClass::DateTime);
    EXPECT_EQ(dialog->FindControl(4242), nullptr);
    EXPECT_EQ(FindDialog(m_bundle, 101), std::nullopt);
}

TEST_F(SampleBundleTest, MenuKeepsNestingAndFlags) {
    const auto menu = FindMenu(m_bundle, IDM_SAMPLE);
    ASSERT_TRUE(menu.has_value());
    ASSERT_EQ(menu->items.size(), 2u);
    const MenuItem& file = menu->items[0];
    EXPECT_EQ(file.text, "&File");
    EXPECT_EQ(file.flags, MenuFlag::Popup);
    ASSERT_EQ(file.children.size(), 3u);
    EXPECT_EQ(file.children[0].id, 32772u);
    EXPECT_EQ(file.children[0].flags, MenuFlag::Default);
    EXPECT_EQ(file.children[1].flags, MenuFlag::Separator);
    const MenuItem& recent = file.children[2];
    EXPECT_EQ(recent.flags, MenuFlag::Popup);
    ASSERT_EQ(recent.children.size(), 2u);
    EXPECT_EQ(recent.children[1].flags, MenuFlag::Grayed | MenuFlag::Radio);
    EXPECT_EQ(menu->items[1].text, "Grüße");  // @2

    const MenuItem* two = menu->FindCommand(32801);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->text, "two");
    EXPECT_EQ(menu->FindCommand(32800)->flags, MenuFlag::Checked);
    EXPECT_EQ(menu->FindCommand(1), nullptr);
}

TEST_F(SampleBundleTest, IconsAndBitmapsAreThePngFiles) {
    const auto tiny16 = platform::resources::testing::ReadBytes(TestDataFolder() / "tiny-16.png");
    const auto tiny32 = platform::resources::testing::ReadBytes(TestDataFolder() / "tiny-32.png");
    const auto icon = FindIcon(m_bundle, IDI_SAMPLE);
    ASSERT_TRUE(icon.has_value());
    ASSERT_EQ(icon->images.size(), 2u);
    EXPECT_EQ(icon->BestImage(16)->png, tiny16);
    EXPECT_EQ(icon->BestImage(32)->png, tiny32);
    EXPECT_EQ(icon->BestImage(20)->width, 16);  // nearest
    EXPECT_EQ(icon->BestImage(24)->width, 32);  // a tie goes to the larger
    EXPECT_EQ(icon->BestImage(256)->width, 32);

    const auto bitmap = FindBitmap(m_bundle, IDB_SAMPLE);
    ASSERT_TRUE(bitmap.has_value());
    ASSERT_EQ(bitmap->images.size(), 1u);
    EXPECT_EQ(bitmap->images[0].png, tiny16);
    EXPECT_EQ(FindIcon(m_bundle, IDB_SAMPLE), std::nullopt);  // kinds do not mix
}

TEST_F(SampleBundleTest, VersionLanguageAndIdLists) {
    const auto version = FindVersionInfo(m_bundle);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->Find("ProductVersion"), "9.8.7");
    EXPECT_EQ(version->Find("Comments"), "for tests");
    EXPECT_EQ(version->Find("productversion"), std::nullopt);
    EXPECT_EQ(FindBundleLanguage(m_bundle), (BundleLanguage{"German", 1031}));
    EXPECT_EQ(ListResourceIds(m_bundle, ResourceKind::String), (std::vector<UINT>{1, 2, 3, 4, IDS_SAMPLE_CAPTION, 65535}));
    EXPECT_EQ(ListResourceIds(m_bundle, ResourceKind::Menu), std::vector<UINT>{IDM_SAMPLE});
    EXPECT_EQ(ListResourceIds(m_bundle, ResourceKind::Icon), std::vector<UINT>{IDI_SAMPLE});
    EXPECT_TRUE(ListResourceIds(m_bundle, ResourceKind::Version).empty());
}

// What the compiler makes of the script is exactly what the loader gives
// back from the bundle the build wrapped around it.
TEST_F(SampleBundleTest, CompiledScriptRoundTripsThroughTheBundle) {
    auto compiled = CompileScript(TestDataFolder() / "sample.rcs");
    ASSERT_TRUE(compiled) << compiled.error().ToString();
    const ResourceSet& script = compiled->resources;
    for (const auto& [id, text] : script.strings) EXPECT_EQ(FindString(m_bundle, id), text) << id;
    for (const auto& [id, dialog] : script.dialogs) EXPECT_EQ(FindDialog(m_bundle, id), dialog) << id;
    for (const auto& [id, menu] : script.menus) EXPECT_EQ(FindMenu(m_bundle, id), menu) << id;
    for (const auto& [id, icon] : script.icons) EXPECT_EQ(FindIcon(m_bundle, id), icon) << id;
    for (const auto& [id, bitmap] : script.bitmaps) EXPECT_EQ(FindBitmap(m_bundle, id), bitmap) << id;
    EXPECT_EQ(FindVersionInfo(m_bundle), script.version);
    EXPECT_EQ(FindBundleLanguage(m_bundle), script.language);
}

// Readers on one thread while another frees and reloads: each LoadString
// sees the bundle or nothing, never freed memory (ASan watches).
TEST(ResourceBundle, FreeWhileOtherThreadsRead) {
    const auto image = platform::resources::testing::ReadBytes(SampleBundlePath());
    std::atomic<HMODULE> shared(LoadResourceBundleFromImage(image));
    ASSERT_NE(shared.load(), nullptr);
    std::atomic<int> reads{0};
    {
        std::jthread reader([&](std::stop_token stop) {
            char buffer[8];
            while (!stop.stop_requested()) {
                const int length = LoadString(shared.load(), 1, buffer, sizeof buffer);
                EXPECT_TRUE(length == 0 || std::strcmp(buffer, "ABC") == 0);
                reads.fetch_add(1);
            }
        });
        for (int round = 0; round < 200; ++round) {
            HMODULE next = LoadResourceBundleFromImage(image);
            ASSERT_NE(next, nullptr);
            HMODULE old = shared.exchange(next);
            EXPECT_EQ(FreeResourceBundle(old), TRUE);
        }
        // Make sure the reader ran at all before it is stopped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(FreeResourceBundle(shared.load()), TRUE);
}

}  // namespace
