#include "support/WinHelpHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/tests/SuiteFixture.h"

namespace {

using support::testing::ReadFile;
using support::testing::SuiteTest;
using support::testing::WriteFile;

// A launcher that records its arguments instead of opening a browser.
class WinHelpHelperTest : public SuiteTest {
protected:
    void SetUp() override {
        SuiteTest::SetUp();
        LoadLanguageModule();
        m_record = Root() / "launched";
        m_launcher = Root() / "fake launcher";
        MakeLauncher(m_launcher, 0);
        WinHelpHelper& help = WinHelpHelper::Instance();
        help.SetLauncher(m_launcher.string());
        help.SetHelpDirectory((Root() / "help folder").string());
        help.SetHelpFile("Quillon Help EN");
        m_help = Root() / "help folder" / "Quillon Help EN";
    }

    void MakeLauncher(const std::filesystem::path& path, int exitCode) {
        WriteFile(path, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" + m_record.string() + "'\nexit " +
                            std::to_string(exitCode) + "\n");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    std::string Recorded() const { return std::filesystem::exists(m_record) ? ReadFile(m_record) : "<none>"; }

    std::filesystem::path m_record;
    std::filesystem::path m_launcher;
    std::filesystem::path m_help;
};

TEST_F(WinHelpHelperTest, OpensTheTopicOrTheIndexAsOneArgument) {
    std::filesystem::create_directories(m_help);
    WriteFile(m_help / "index.html", "<html></html>");
    WriteFile(m_help / "73.html", "<html></html>");
    EXPECT_TRUE(WinHelpHelper::Instance().ShowHelp(73, WinHelpHelper::kHelpContext));
    EXPECT_EQ(Recorded(), "1|" + (m_help / "73.html").string() + "|");
    std::filesystem::remove(m_record);
    EXPECT_TRUE(WinHelpHelper::Instance().ShowHelp(86, WinHelpHelper::kHelpContext));
    EXPECT_EQ(Recorded(), "1|" + (m_help / "index.html").string() + "|");
    std::filesystem::remove(m_record);
    EXPECT_TRUE(WinHelpHelper::Instance().ShowHelp(73, WinHelpHelper::kHelpFinder));
    EXPECT_EQ(Recorded(), "1|" + (m_help / "index.html").string() + "|");
    std::filesystem::remove(m_record);
    std::filesystem::remove(m_help / "index.html");
    EXPECT_TRUE(WinHelpHelper::Instance().ShowHelp(0, WinHelpHelper::kHelpContents));
    EXPECT_EQ(Recorded(), "1|" + m_help.string() + "|");
    EXPECT_EQ(WinHelpHelper::Instance().qlnWinHelpWin(nullptr, 0, WinHelpHelper::kHelpContents), 0);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(WinHelpHelperTest, MissingHelpFolderFailsWithoutLaunching) {
    EXPECT_FALSE(WinHelpHelper::Instance().ShowHelp(73, WinHelpHelper::kHelpContext));
    EXPECT_EQ(WinHelpHelper::Instance().qlnWinHelpWin(nullptr, 73, WinHelpHelper::kHelpContext), 0);
    EXPECT_EQ(Recorded(), "<none>");
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{"WinHelpHelper::qlnWinHelpWin - ERROR: Could not load help.\n\t0"}));
    // Nor with no help set at all, or a file name that is a path.
    WinHelpHelper::Instance().SetHelpFile("../help folder");
    EXPECT_FALSE(WinHelpHelper::Instance().ShowHelp(0, WinHelpHelper::kHelpContents));
    WinHelpHelper::Instance().SetHelpDirectory("");
    EXPECT_FALSE(WinHelpHelper::Instance().ShowHelp(0, WinHelpHelper::kHelpContents));
    EXPECT_EQ(Recorded(), "<none>");
}

TEST_F(WinHelpHelperTest, LauncherFailureIsReported) {
    std::filesystem::create_directories(m_help);
    MakeLauncher(m_launcher, 3);
    EXPECT_FALSE(WinHelpHelper::Instance().ShowHelp(0, WinHelpHelper::kHelpContents));
    EXPECT_EQ(Recorded(), "1|" + m_help.string() + "|");
    WinHelpHelper::Instance().SetLauncher((Root() / "no such launcher").string());
    EXPECT_FALSE(WinHelpHelper::Instance().ShowHelp(0, WinHelpHelper::kHelpContents));
    WinHelpHelper::Instance().SetLauncher("quillon-no-such-program-in-path");
    EXPECT_EQ(WinHelpHelper::Instance().qlnWinHelpWin(nullptr, 0, WinHelpHelper::kHelpContents), 0);
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{"WinHelpHelper::qlnWinHelpWin - ERROR: Could not load help.\n\t0"}));
}

TEST_F(WinHelpHelperTest, LauncherFromTheEnvironment) {
    std::filesystem::create_directories(m_help);
    WinHelpHelper::Instance().SetLauncher("");
    ::setenv("QUILLON_HELP_LAUNCHER", m_launcher.c_str(), 1);
    EXPECT_TRUE(WinHelpHelper::Instance().ShowHelp(0, WinHelpHelper::kHelpContents));
    ::unsetenv("QUILLON_HELP_LAUNCHER");
    EXPECT_EQ(Recorded(), "1|" + m_help.string() + "|");
}

TEST(WinHelpHelperInstance, OneObjectPerProcess) {
    EXPECT_EQ(&WinHelpHelper::Instance(), &WinHelpHelper::Instance());
}

}  // namespace
