// The About box drawn by Qt on the offscreen platform, saved as a picture
// under the build folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/resources/LanguageBundles.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/QtHost.h"
#include "platform/win/MachineRoot.h"
#include "support/MachineSetup.h"
#include "ui/AboutDlg.h"
#include "ui/QuillonDlg.h"

namespace ui::testing {
namespace {

std::filesystem::path ShotFolder() {
    const char* build = std::getenv("QUILLON_BUILD_DIR");
    const std::filesystem::path root = build != nullptr ? build : platform::testing::BuildProgram("Quillon").parent_path().parent_path();
    return root / "ui" / "screenshots";
}

// Draws `dialog` on the offscreen platform: its picture at `picture` and
// the texts of its widget tree.
template <typename Dialog>
std::vector<std::string> Draw(Dialog& dialog, const std::filesystem::path& picture, bool& saved) {
    static char name[] = "quillon_app_tests";
    static char* argv[] = {name, nullptr};
    auto qt = platform::ui::QtHost::Create(1, argv);
    EXPECT_NE(qt, nullptr);
    if (!qt) return {};
    auto& loop = platform::ui::MessageLoop::Instance();
    loop.Bind(qt.get(), nullptr);
    platform::ui::SetRenderer(qt.get());
    std::filesystem::create_directories(picture.parent_path());
    std::filesystem::remove(picture);
    std::vector<std::string> texts;
    loop.Post([&] {
        qt->ProcessEvents();
        texts = qt->WidgetTexts(dialog);
        saved = qt->SaveScreenshot(dialog, picture);
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
    platform::ui::SetRenderer(nullptr);
    loop.Unbind();
    return texts;
}

class AppAboutScreenshot : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        MachineSetupOptions options;
        std::string error;
        ASSERT_TRUE(MachineSetup::Install(options, error)) << error;
        const auto system = platform::FolderPath(platform::Folder::System);
        std::filesystem::copy_file(platform::testing::BuildProgram("Quillon"), system / "Quillon");
        m_bundle = LoadResourceBundle((system / platform::resources::BundleFileName("QLN", "EN")).c_str());
        ASSERT_NE(m_bundle, nullptr);
        SetResourceModule(m_bundle);
    }
    void TearDown() override {
        SetResourceModule(nullptr);
        if (m_bundle != nullptr) FreeResourceBundle(m_bundle);
    }
    HMODULE m_bundle = nullptr;
};

TEST_F(AppAboutScreenshot, TheMainWindowFrameShowsItsMenu) {
    QuillonDlg main(0);
    bool saved = false;
    const auto texts = Draw(main, ShotFolder() / "main.png", saved);
    EXPECT_TRUE(saved);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "VELK Quillon");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "&Help"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "&Set up printer..."), texts.end());
}

TEST_F(AppAboutScreenshot, TheAboutBoxIsDrawnWithItsTitle) {
    const auto picture = ShotFolder() / "about.png";
    bool saved = false;
    AboutDlg about;
    const auto texts = Draw(about, picture, saved);
    ASSERT_TRUE(saved);
    ASSERT_GT(std::filesystem::file_size(picture), 200u);
    std::ifstream in(picture, std::ios::binary);
    char signature[8] = {};
    in.read(signature, sizeof signature);
    EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "About VELK Quillon") << "the window title";
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Version 1.0.0"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "VELK Quillon"), texts.end());
}

}  // namespace
}  // namespace ui::testing
