// The About box: its texts from the language bundle and from the version
// record of the installed main program file, read by path.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/resources/ResourceBundle.h"
#include "resources/ResourceIds.h"
#include "support/MachineSetup.h"
#include "support/RegistryHelper.h"
#include "ui/AboutDlg.h"
#include "ui/tests/AppTestSupport.h"

namespace ui::testing {
namespace {

using platform::version::Translation;
using platform::version::VersionRecord;

struct Shown {
    std::string title, name, version, copyright;
};

class AppAbout : public AppTest {
protected:
    Shown Open() {
        AboutDlg about;
        Shown shown;
        m_host->OnModal([&](CWnd& window) {
            shown.title = window.GetWindowText();
            shown.name = window.GetDlgItem(IDC_ABOUT_NAME)->GetWindowText();
            shown.version = window.GetDlgItem(IDC_ABOUT_VERSION)->GetWindowText();
            shown.copyright = window.GetDlgItem(IDC_ABOUT_COPYRIGHT)->GetWindowText();
            m_host->Click(window, IDOK);
        });
        EXPECT_EQ(about.DoModal(), IDOK);
        return shown;
    }
    void UseBundle(const char* path) {
        if (HMODULE old = GetResourceModule()) FreeResourceBundle(old);
        HMODULE bundle = LoadResourceBundle(path);
        ASSERT_NE(bundle, nullptr) << path;
        SetResourceModule(bundle);
    }
    std::filesystem::path ProgramFile() const { return SystemFolder() / "Quillon"; }
};

TEST_F(AppAbout, ShowsTheInstalledProgramsVersionAndCopyright) {
    LoadEnglish();
    InstallProgramFile();
    const Shown shown = Open();
    EXPECT_EQ(shown.title, "About VELK Quillon");
    EXPECT_EQ(shown.name, "VELK Quillon");
    EXPECT_EQ(shown.version, "Version 1.0.0");
    EXPECT_EQ(shown.copyright, "Copyright (C) 2026 Velk Communications");
}

TEST_F(AppAbout, VersionRecordCases) {
    struct Case {
        const char* name;
        std::optional<VersionRecord> record;  // nothing: no file at all
        std::string version;
        std::string copyright;
    };
    const Translation german{0x0407, 0x04E4}, english{0x0409, 0x04B0};
    const Case cases[] = {
        {"the first of two translations", VersionRecord{{german, english},
                                                         {{english, "ProductVersion", "2.0 en"},
                                                          {german, "ProductVersion", "2.0 de"},
                                                          {german, "LegalCopyright", "(c) de"}}},
         "Version 2.0 de", "(c) de"},
        {"no product version", VersionRecord{{english}, {{english, "LegalCopyright", "(c)"}}}, "Version ", "(c)"},
        {"no translation list", VersionRecord{{}, {{english, "ProductVersion", "3"}}}, "Version ", ""},
        {"values of another translation only", VersionRecord{{english}, {{german, "ProductVersion", "4"}}}, "Version ", ""},
        {"no program file", std::nullopt, "Version ", ""},
    };
    LoadEnglish();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(ProgramFile());
        if (c.record) WriteVersionedFile(ProgramFile(), *c.record);
        const Shown shown = Open();
        EXPECT_EQ(shown.version, c.version);
        EXPECT_EQ(shown.copyright, c.copyright);
        EXPECT_EQ(shown.title, "About VELK Quillon");
    }
    // A damaged record: the box opens all the same.
    std::ofstream(ProgramFile(), std::ios::trunc) << "\x7F" "ELF garbage";
    EXPECT_EQ(Open().version, "Version ");
}

TEST_F(AppAbout, WithoutProgramPathTheNameAndTitleStillShow) {
    LoadEnglish();
    InstallProgramFile();
    ASSERT_TRUE(RegistryHelper::DeleteValue("", "Program Path", HKEY_LOCAL_MACHINE, UseRoot::Yes));
    const Shown shown = Open();
    EXPECT_EQ(shown.title, "About VELK Quillon");
    EXPECT_EQ(shown.name, "VELK Quillon");
    EXPECT_EQ(shown.version, "Version ");
    EXPECT_EQ(shown.copyright, "");
}

TEST_F(AppAbout, PlaceholdersAreReplacedWhereverTheyStand) {
    InstallProgramFile();
    UseBundle(QUILLON_ABOUT_PLAIN_BUNDLE);
    Shown shown = Open();
    EXPECT_EQ(shown.title, "About box");
    EXPECT_EQ(shown.version, "Version unknown");
    UseBundle(QUILLON_ABOUT_TWICE_BUNDLE);
    shown = Open();
    EXPECT_EQ(shown.title, "Twice about Twice");
    EXPECT_EQ(shown.version, "1.0.0 (1.0.0)");
}

}  // namespace
}  // namespace ui::testing
