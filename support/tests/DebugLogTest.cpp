#include "support/DebugLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/testing/ChildProcess.h"
#include "resources/ResourceIds.h"
#include "support/LanguageHelp.h"
#include "support/MessageBoxHook.h"
#include "support/RegistryHelper.h"
#include "support/tests/SuiteFixture.h"

namespace {

using namespace std::chrono_literals;
using platform::testing::ChildProcess;
using support::testing::HelperProgram;
using support::testing::ReadFile;
using support::testing::SuiteTest;
using support::testing::WriteFile;

const std::string kSuite(MachineSetup::kSuiteKey);

class DebugLogTest : public SuiteTest {
protected:
    void SetUp() override {
        SuiteTest::SetUp();
        LoadLanguageModule();
        MessageBoxHook::SetHandler([this](std::string_view text, std::string_view, UINT type) {
            m_messages.emplace_back(text);
            m_types.push_back(type);
            return MessageBoxHook::kIdOk;
        });
    }

    void SetLogEnabled(std::optional<DWORD> value) {
        if (value) {
            ASSERT_NE(RegistryHelper::WriteDword(kSuite, "Log Enabled", *value, HKEY_LOCAL_MACHINE, UseRoot::No),
                      RegistryHelper::kWriteFailed);
        } else {
            (void)RegistryHelper::DeleteValue(kSuite, "Log Enabled", HKEY_LOCAL_MACHINE, UseRoot::No);
        }
    }
    std::optional<DWORD> LogEnabled() {
        DWORD value = 0;
        if (!RegistryHelper::ReadDword(kSuite, "Log Enabled", value, HKEY_LOCAL_MACHINE, UseRoot::No)) return {};
        return value;
    }
    std::filesystem::path BackupPath() const { return SystemFolder() / (m_options.logFile + ".bak"); }
    void MakeLog(std::uintmax_t size) {
        WriteFile(LogPath(), "");
        std::filesystem::resize_file(LogPath(), size);
    }

    std::vector<std::string> m_messages;
    std::vector<UINT> m_types;
};

TEST_F(DebugLogTest, LineFormat) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    DebugLog::SetTimeSourceForTesting([] { return std::time_t{984562013}; });  // 14 March 2001 09:26:53
    DebugLog::Write("AvailablePrinter::AddPrinterPort - AddPort call failed", 1796);
    DebugLog::Write("Text with\ta tab and\na line end", -1);
    ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(ReadFile(LogPath()),
              "03/14/01 09:26:53  AvailablePrinter::AddPrinterPort - AddPort call failed\t1796\t\n"
              "03/14/01 09:26:53  Text with\ta tab and\na line end\t-1\t\n");
}

TEST_F(DebugLogTest, LogEnabledSetting) {
    struct Case {
        const char* name;
        std::optional<DWORD> value;
        bool written;
    };
    const Case cases[] = {
        {"missing counts as on", std::nullopt, true},
        {"0 is off", 0u, false},
        {"any other value is on", 5u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(LogPath());
        SetLogEnabled(c.value);
        DebugLog::Write("Test::Case - line", 0);
        EXPECT_EQ(std::filesystem::exists(LogPath()), c.written);
    }
}

TEST_F(DebugLogTest, ReadOnlyLogIsMadeWritableAndAppended) {
    WriteFile(LogPath(), std::string(99, 'x') + "\n");
    ASSERT_EQ(::chmod(LogPath().c_str(), 0444), 0);
    DebugLog::Write("Test::ReadOnly - appended", 0);
    struct stat info {};
    ASSERT_EQ(::stat(LogPath().c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IWUSR, 0u);
    const std::string content = ReadFile(LogPath());
    EXPECT_EQ(content.substr(0, 100), std::string(99, 'x') + "\n");
    EXPECT_NE(content.find("Test::ReadOnly - appended\t0\t\n"), std::string::npos);
}

TEST_F(DebugLogTest, RollsOverAboveTwoMillionBytes) {
    MakeLog(2'000'000);
    WriteFile(BackupPath(), "old backup");
    DebugLog::Write("Test::Roll - at the limit", 0);
    EXPECT_GT(std::filesystem::file_size(LogPath()), 2'000'000u);
    EXPECT_EQ(ReadFile(BackupPath()), "old backup");

    MakeLog(2'000'001);
    DebugLog::Write("Test::Roll - above the limit", 0);
    EXPECT_EQ(std::filesystem::file_size(BackupPath()), 2'000'001u);
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{"Test::Roll - above the limit\t0"}));
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(DebugLogTest, FailedRollOverBelowTheGiveUpSizeAppends) {
    MakeLog(2'400'000);
    // A non-empty folder in the backup's place can be neither deleted nor
    // renamed over.
    std::filesystem::create_directories(BackupPath() / "busy");
    DebugLog::Write("Test::Roll - still appended", 0);
    EXPECT_GT(std::filesystem::file_size(LogPath()), 2'400'000u);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(LogEnabled(), std::nullopt);
}

TEST_F(DebugLogTest, FailedRollOverAboveTheGiveUpSizeSwitchesLoggingOffOnce) {
    MakeLog(2'600'000);
    std::filesystem::create_directories(BackupPath() / "busy");
    DebugLog::Write("Test::Roll - dropped", 0);
    EXPECT_EQ(std::filesystem::file_size(LogPath()), 2'600'000u);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_types[0], MessageBoxHook::kOk | MessageBoxHook::kIconInformation);
    EXPECT_EQ(m_messages[0].find("/Program Name/"), std::string::npos);
    EXPECT_EQ(LogEnabled(), 0u);

    // Even when switching the setting off did not stick (a user may not
    // write the machine's settings), the message is not shown again.
    SetLogEnabled(std::nullopt);
    DebugLog::Write("Test::Roll - dropped too", 0);
    EXPECT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(LogPath()), 2'600'000u);
}

TEST_F(DebugLogTest, MessageTextNamesTheProgram) {
    MakeLog(2'600'000);
    std::filesystem::create_directories(BackupPath() / "busy");
    DebugLog::Write("Test::Roll - dropped", 0);
    ASSERT_EQ(m_messages.size(), 1u);
    std::string programName(256, '\0');
    programName.resize(static_cast<std::size_t>(
        LoadString(GetResourceModule(), IDS_PROGRAM_NAME, programName.data(), static_cast<int>(programName.size()))));
    ASSERT_FALSE(programName.empty());
    std::string expected(4096, '\0');
    expected.resize(static_cast<std::size_t>(
        LoadString(GetResourceModule(), IDS_LOG_TOO_LARGE, expected.data(), static_cast<int>(expected.size()))));
    for (std::size_t at; (at = expected.find("/Program Name/")) != std::string::npos;) {
        expected.replace(at, 14, programName);
    }
    EXPECT_EQ(m_messages[0], expected);
}

TEST_F(DebugLogTest, LinesBeforeTheLanguageModuleReachTheSuitesLog) {
    UnloadLanguageModule();
    DebugLog::Write("LanguageHelp::GetLanguage - Could not find QLN language", 0);
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{"LanguageHelp::GetLanguage - Could not find QLN language\t0"}));
}

TEST_F(DebugLogTest, WithoutInstallationNothingIsWritten) {
    ASSERT_TRUE(RegistryHelper::WriteString(kSuite, "Log File", "", HKEY_LOCAL_MACHINE, UseRoot::No));
    DebugLog::Write("Test::NoFile - dropped", 0);
    ASSERT_TRUE(RegistryHelper::WriteString(kSuite, "Log File", "../escape", HKEY_LOCAL_MACHINE, UseRoot::No));
    DebugLog::Write("Test::NoFile - dropped", 0);
    ASSERT_TRUE(RegistryHelper::WriteString(kSuite, "Log File", "Quillon", HKEY_LOCAL_MACHINE, UseRoot::No));
    ASSERT_TRUE(RegistryHelper::WriteString(kSuite, "Program Path", "", HKEY_LOCAL_MACHINE, UseRoot::No));
    DebugLog::Write("Test::NoFile - dropped", 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root())) {
        EXPECT_NE(entry.path().extension(), ".log") << entry.path();
    }
}

// Threads of this process and two other processes write at once: every
// line arrives whole.
TEST_F(DebugLogTest, ConcurrentWritersKeepLinesWhole) {
    constexpr int kLines = 200;
    {
        ChildProcess first(HelperProgram(), {"log", std::to_string(kLines), "Helper::First - line"});
        ChildProcess second(HelperProgram(), {"log", std::to_string(kLines), "Helper::Second - line"});
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) DebugLog::Write("Thread::T" + std::to_string(t) + " - line " + std::to_string(i), i);
            });
        }
        threads.clear();
        EXPECT_EQ(first.Wait(120s), 0);
        EXPECT_EQ(second.Wait(120s), 0);
    }
    std::map<std::string, int> perWriter;
    for (const std::string& entry : LogEntries()) {
        const std::size_t space = entry.rfind(" line ");
        const std::size_t tab = entry.find('\t');
        ASSERT_NE(space, std::string::npos) << entry;
        ASSERT_NE(tab, std::string::npos) << entry;
        EXPECT_EQ(entry.substr(space + 6, tab - space - 6), entry.substr(tab + 1)) << entry;
        ++perWriter[entry.substr(0, space)];
    }
    // Writers that lose the race for the file for too long drop lines; on
    // an idle machine none does.
    for (const auto& [writer, count] : perWriter) EXPECT_EQ(count, kLines) << writer;
    EXPECT_EQ(perWriter.size(), 6u);
}

}  // namespace
