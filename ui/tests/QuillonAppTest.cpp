// Start-up of the main program: every path of a second start, the restart
// after set-up, the default settings, and the reasons to end early.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/resources/LanguageBundles.h"
#include "platform/ui/WindowBus.h"
#include "platform/win/OsInfo.h"
#include "resources/ResourceIds.h"
#include "support/LanguageHelp.h"
#include "support/MachineSetup.h"
#include "support/MessageBoxHook.h"
#include "support/RegistryHelper.h"
#include "ui/QuillonApp.h"
#include "ui/tests/AppTestSupport.h"

namespace ui::testing {
namespace {

constexpr const char* kProgramName = "VELK Quillon";

class TestApp : public QuillonApp {
public:
    explicit TestApp(std::vector<std::string> arguments) {
        std::vector<const char*> argv = {"Quillon"};
        for (const auto& argument : arguments) argv.push_back(argument.c_str());
        SetCommandLine(static_cast<int>(argv.size()), argv.data());
    }
    INT_PTR RunMainWindow(int mode) override {
        ranMain = true;
        this->mode = mode;
        // The channel is open by now: a later start would find this instance.
        channelOpen = platform::ui::InstanceChannel::Find(kProgramName) != nullptr;
        return IDCANCEL;
    }
    INT_PTR RunOptionsSheet() override {
        ranOptions = true;
        return IDCANCEL;
    }
    bool ranMain = false;
    bool ranOptions = false;
    bool channelOpen = false;
    int mode = -1;
};

using AppStartup = AppTest;
using WindowRequest = platform::ui::WindowRequest;

enum class Outcome { Main, Options, Nothing };

TEST_F(AppStartup, FirstInstanceRunsTheMainWindowOrTheOptionsAlone) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Outcome outcome;
    };
    const Case cases[] = {
        {"no parameter", {}, Outcome::Main},
        {"restart without another instance is an ordinary start", {"-restart"}, Outcome::Main},
        {"options alone", {"-o"}, Outcome::Options},
        {"options with a slash", {"/o"}, Outcome::Options},
        {"parameters are case-sensitive", {"-O"}, Outcome::Main},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp app(c.arguments);
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
        EXPECT_EQ(app.ranMain, c.outcome == Outcome::Main);
        EXPECT_EQ(app.ranOptions, c.outcome == Outcome::Options);
        if (app.ranMain) {
            EXPECT_EQ(app.mode, QuillonApp::kOrdinaryStart);
            EXPECT_TRUE(app.channelOpen);
        }
    }
    EXPECT_TRUE(m_host->MessageBoxes().empty());
}

TEST_F(AppStartup, SecondInstanceForwardsToTheRunningOne) {
    const UINT launchOptions = RegisterWindowMessage(QuillonApp::kLaunchOptionsMessage);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool iconic;
        bool broadcast;
        bool quit;
        std::vector<WPARAM> requests;
        std::vector<LPARAM> showCommands;
        bool runsMain;
    };
    const std::vector<WPARAM> raise = {static_cast<WPARAM>(WindowRequest::SetForeground), static_cast<WPARAM>(WindowRequest::SetFocus),
                                       static_cast<WPARAM>(WindowRequest::BringToTop)};
    std::vector<WPARAM> restoreAndRaise = {static_cast<WPARAM>(WindowRequest::IsIconic), static_cast<WPARAM>(WindowRequest::GetShowCommand),
                                           static_cast<WPARAM>(WindowRequest::GetNormalRect),
                                           static_cast<WPARAM>(WindowRequest::SetShowCommand)};
    restoreAndRaise.insert(restoreAndRaise.end(), raise.begin(), raise.end());
    std::vector<WPARAM> onlyRaise = {static_cast<WPARAM>(WindowRequest::IsIconic)};
    onlyRaise.insert(onlyRaise.end(), raise.begin(), raise.end());
    const Case cases[] = {
        {"options", {"-o"}, false, true, false, {}, {}, false},
        {"options wins over restart", {"-o", "-restart"}, false, true, false, {}, {}, false},
        {"restart quits the old one and goes on", {"-restart"}, false, false, true, {}, {}, true},
        {"a minimised window is restored and raised", {}, true, false, false, restoreAndRaise, {SW_RESTORE}, false},
        {"a shown window is raised", {}, false, false, false, onlyRaise, {}, false},
        {"RESTART is no restart", {"RESTART"}, false, false, false, onlyRaise, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningInstance running(kProgramName, c.iconic);
        TestApp app(c.arguments);
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
        running.Sync();
        const auto posted = running.Posted();
        EXPECT_EQ(std::count(posted.begin(), posted.end(), launchOptions), c.broadcast ? 1 : 0);
        EXPECT_EQ(running.Quit(), c.quit);
        EXPECT_EQ(running.Requests(), c.requests);
        EXPECT_EQ(running.ShowCommands(), c.showCommands);
        EXPECT_EQ(app.ranMain, c.runsMain);
        EXPECT_FALSE(app.ranOptions);
        if (c.runsMain) {
            EXPECT_EQ(app.mode, QuillonApp::kRestartStart);
        }
    }
}

TEST_F(AppStartup, RestartWithoutARunningWindowEnds) {
    RunningInstance running(kProgramName, false, false);
    TestApp app({"-restart"});
    EXPECT_FALSE(app.InitInstance());
    app.ExitInstance();
    EXPECT_FALSE(app.ranMain);
    // Nor does a plain second start show anything.
    TestApp plain({});
    EXPECT_FALSE(plain.InitInstance());
    plain.ExitInstance();
    EXPECT_FALSE(plain.ranMain);
    EXPECT_TRUE(m_host->MessageBoxes().empty());
}

// Moves the installation's own values to another key, so that the suite
// key (string 608) has no "Program Path" while the language can still be
// found through the class id.
void MakeProgramPathUnreadable() {
    const std::string elsewhere = "Software\\Velk Communications\\QuillonInstallation";
    std::string value;
    for (const char* name : {"Program Path", "LangPrefix", "Log File", "Program Language"}) {
        if (RegistryHelper::ReadString(MachineSetup::kSuiteKey, name, value, HKEY_LOCAL_MACHINE, UseRoot::No)) {
            RegistryHelper::WriteString(elsewhere, name, value, HKEY_LOCAL_MACHINE, UseRoot::No);
        }
    }
    RegistryHelper::WriteString(LanguageHelp::kClassIdKey, LanguageHelp::kRegistryPathValue, elsewhere, HKEY_CLASSES_ROOT,
                                UseRoot::No);
    RegistryHelper::DeleteValue(MachineSetup::kSuiteKey, "Program Path", HKEY_LOCAL_MACHINE, UseRoot::No);
}

TEST_F(AppStartup, RestartAfterSetupIsConsumedOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool programPath;
        int mode;
        std::optional<std::string> valueAfter;
        bool runEntryDeleted;
    };
    const Case cases[] = {
        {"no value", std::nullopt, true, 0, std::nullopt, false},
        {"y", "y", true, 2, "n", true},
        {"n still clears the Run entry", "n", true, 0, "n", true},
        {"Y is not y", "Y", true, 0, "Y", true},
        {"empty", "", true, 0, "", true},
        {"y without Program Path", "y", false, 2, "n", false},
        {"n without Program Path", "n", false, 0, "n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineSetupOptions options;
        std::string error;
        ASSERT_TRUE(MachineSetup::Install(options, error)) << error;
        RegistryHelper::DeleteValue(MachineSetup::kSuiteKey, "restart after setup", HKEY_LOCAL_MACHINE, UseRoot::No);
        if (c.value) {
            RegistryHelper::WriteString(MachineSetup::kSuiteKey, "restart after setup", *c.value, HKEY_LOCAL_MACHINE, UseRoot::No);
        }
        RegistryHelper::WriteString(QuillonApp::kRunKey, "Quillon", "Quillon", HKEY_LOCAL_MACHINE, UseRoot::No);
        if (!c.programPath) MakeProgramPathUnreadable();

        TestApp app({});
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
        EXPECT_TRUE(app.ranMain);
        EXPECT_EQ(app.mode, c.mode);
        std::string after;
        const bool readable = RegistryHelper::ReadString(MachineSetup::kSuiteKey, "restart after setup", after, HKEY_LOCAL_MACHINE, UseRoot::No);
        EXPECT_EQ(readable ? std::optional<std::string>(after) : std::nullopt, c.valueAfter);
        std::string run;
        EXPECT_EQ(!RegistryHelper::ReadString(QuillonApp::kRunKey, "Quillon", run, HKEY_LOCAL_MACHINE, UseRoot::No), c.runEntryDeleted);
        // The next start is ordinary.
        TestApp next({});
        EXPECT_FALSE(next.InitInstance());
        next.ExitInstance();
        EXPECT_EQ(next.mode, 0);
    }
}

TEST_F(AppStartup, DefaultsAreWrittenOnlyWhereMissing) {
    RegistryHelper::WriteDword(MachineSetup::kSuiteKey, "Auto Installation", 1, HKEY_CURRENT_USER, UseRoot::No);
    RegistryHelper::WriteString(MachineSetup::kSuiteKey, "Taskbar Visible", "", HKEY_CURRENT_USER, UseRoot::No);
    TestApp app({});
    app.m_hooks.now = [] { return std::time_t{1767225600}; };  // 2026-01-01 00:00 UTC
    EXPECT_FALSE(app.InitInstance());
    struct Expected {
        const char* name;
        DWORD value;
    };
    const Expected expected[] = {{"Auto Installation", 1},      {"Printer Update Interval", 0}, {"Driver Rescan Period", 7},
                                 {"Enable Driver Scan", 1},     {"Show Startup dialog", 1},     {"Enable Driver Sharing", 1},
                                 {"Status Update Interval", 300}, {"Status Update On", 0},      {"Coralt warning displayed", 0}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        DWORD value = 12345;
        EXPECT_TRUE(RegistryHelper::ReadDword("", e.name, value, HKEY_CURRENT_USER, UseRoot::Yes));
        EXPECT_EQ(value, e.value);
    }
    std::string next;
    EXPECT_TRUE(RegistryHelper::ReadString("", "Next Driver Rescan", next, HKEY_CURRENT_USER, UseRoot::Yes));
    EXPECT_EQ(next, QuillonApp::NextRescanText(1767225600));
    // A value that can be read stays, whatever it holds.
    std::string taskbar;
    EXPECT_TRUE(RegistryHelper::ReadString("", "Taskbar Visible", taskbar, HKEY_CURRENT_USER, UseRoot::Yes));
    EXPECT_EQ(taskbar, "");
    EXPECT_FALSE(app.SetRegistryDefaults()) << "nothing is missing the second time";
    app.ExitInstance();
}

TEST(AppStartupRescan, TomorrowIsTheNextCalendarDay) {
    const char* previous = std::getenv("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    struct Case {
        const char* name;
        std::tm local;
        const char* text;
    };
    const Case cases[] = {
        {"an ordinary day", {0, 30, 9, 15, 5, 126, 0, 0, -1, 0, nullptr}, "2026 06 16 02 00 00"},
        {"the last day of the year", {0, 0, 23, 31, 11, 126, 0, 0, -1, 0, nullptr}, "2027 01 01 02 00 00"},
        {"late on the day before the clocks go forward", {0, 30, 23, 28, 2, 126, 0, 0, -1, 0, nullptr}, "2026 03 29 02 00 00"},
        {"late on the day the clocks go back", {0, 30, 23, 25, 9, 126, 0, 0, -1, 0, nullptr}, "2026 10 26 02 00 00"},
        {"the end of February", {0, 0, 12, 28, 1, 128, 0, 0, -1, 0, nullptr}, "2028 02 29 02 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::tm local = c.local;
        EXPECT_EQ(QuillonApp::NextRescanText(std::mktime(&local)), c.text);
    }
    if (previous != nullptr) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST_F(AppStartup, EndsEarlyWithTheReasonShown) {
    struct Case {
        const char* name;
        int osType;
        bool administrator;
        bool socketInit;
        bool datagram;
        bool bundles;
        std::optional<std::string> text;  // nothing: the main window runs
        std::string caption;
        UINT type;
    };
    const Case cases[] = {
        {"no language bundle", 3, true, true, true, false, "Please re-install the program", "", MB_ICONWARNING | MB_SETFOREGROUND},
        {"no network", 3, true, false, true, true,
         "The network functions of this computer could not be started.", kProgramName, MB_ICONWARNING | MB_SETFOREGROUND},
        {"not an administrator on Windows 2000", 3, false, true, true, true,
         "You need administrator rights on this computer to run this program.", kProgramName, MB_ICONWARNING | MB_SETFOREGROUND},
        {"not an administrator on NT 4", 0, false, true, true, true,
         "You need administrator rights on this computer to run this program.", kProgramName, MB_ICONWARNING | MB_SETFOREGROUND},
        {"no check on Windows 95", 1, false, true, true, true, std::nullopt, "", 0},
        {"no check on Windows 98", 2, false, true, true, true, std::nullopt, "", 0},
        {"no check when the system is unknown", 4, false, true, true, true, std::nullopt, "", 0},
        {"no datagram socket", 3, true, true, false, true,
         "VELK Quillon cannot use the network: no network socket could be created.", kProgramName, MB_ICONERROR | MB_SETFOREGROUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineSetupOptions options;
        options.installBundles = c.bundles;
        std::string error;
        ASSERT_TRUE(MachineSetup::Install(options, error)) << error;
        if (!c.bundles) {
            for (const auto& entry : std::filesystem::directory_iterator(SystemFolder())) {
                if (entry.path().extension() == ".so") std::filesystem::remove(entry.path());
            }
        }
        platform::SetOsTypeForTesting(c.osType);
        const std::size_t before = m_host->MessageBoxes().size();
        TestApp app({});
        app.m_hooks.isAdministrator = [&c] { return c.administrator; };
        app.m_hooks.socketInit = [&c] { return c.socketInit ? TRUE : FALSE; };
        app.m_hooks.datagramSocket = [&c] { return c.datagram; };
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
        const auto boxes = m_host->MessageBoxes();
        if (c.text) {
            ASSERT_EQ(boxes.size(), before + 1);
            EXPECT_EQ(boxes.back().text, *c.text);
            EXPECT_EQ(boxes.back().caption, c.caption);
            EXPECT_EQ(boxes.back().type, c.type);
            EXPECT_FALSE(app.ranMain);
        } else {
            EXPECT_EQ(boxes.size(), before);
            EXPECT_TRUE(app.ranMain);
        }
    }
}

TEST_F(AppStartup, SupportCodeShowsItsBoxesThroughTheProgram) {
    TestApp app({});
    EXPECT_FALSE(app.InitInstance());
    // Between start-up and exit, the support library's boxes are the program's.
    MessageBoxHook::Show("from support", "Caption", MessageBoxHook::kIconInformation);
    ASSERT_EQ(m_host->MessageBoxes().size(), 1u);
    EXPECT_EQ(m_host->MessageBoxes()[0].text, "from support");
    app.ExitInstance();
}

}  // namespace
}  // namespace ui::testing
