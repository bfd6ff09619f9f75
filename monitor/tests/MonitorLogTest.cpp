#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "monitor/MonitorLog.h"
#include "monitor/tests/MonitorTestSupport.h"
#include "platform/win/MachineRoot.h"

namespace velkmon {
namespace {

using testing::DeleteRegValue;
using testing::kSuiteKey;
using testing::SetRegDword;
using testing::SetRegString;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class MonitorLogTest : public platform::testing::MachineRootTest {
protected:
    void UseSuiteLog() {
        SetRegString(kSuiteKey, "Program Path", platform::FolderPath(platform::Folder::ProgramPath).string());
        SetRegString(kSuiteKey, "Log File", "Quillon");
    }
    MonitorLog& Log() { return MonitorLog::Instance(); }
};

TEST_F(MonitorLogTest, WritesTheSuiteLogWhenTheInstallationNamesOne) {
    Log();  // the process's log exists before this run's start
    UseSuiteLog();
    std::ofstream(platform::FolderPath(platform::Folder::System) / "Quillon.log") << "the previous run\n";
    Log().Restart();
    Log().Write("PortMonitor::Initialize - opened the RegistryRoot");
    const auto path = platform::FolderPath(platform::Folder::System) / "Quillon.log";
    EXPECT_EQ(Log().Path(), path);
    const std::string text = ReadFile(path);
    EXPECT_TRUE(std::regex_match(text, std::regex("Print Monitor Log File\n"
                                                  "\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                  "PortMonitor::Initialize - opened the RegistryRoot\n")))
        << text;
    EXPECT_EQ(ReadFile(platform::FolderPath(platform::Folder::System) / "Quillon.bak"), "the previous run\n");
}

TEST_F(MonitorLogTest, FallsBackToTheWindowsFolder) {
    struct Case {
        const char* name;
        const char* programPath;
        const char* logFile;
    };
    const std::string program = platform::FolderPath(platform::Folder::ProgramPath).string();
    const Case cases[] = {
        {"no installation", nullptr, nullptr},
        {"a log name that is a path", program.c_str(), "../../elsewhere"},
        {"a relative program path", "relative/path", "Quillon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.programPath != nullptr) SetRegString(kSuiteKey, "Program Path", c.programPath);
        if (c.logFile != nullptr) SetRegString(kSuiteKey, "Log File", c.logFile);
        Log().Restart();
        Log().Write(u"a line");
        EXPECT_EQ(Log().Path(), platform::FolderPath(platform::Folder::Windows) / "velkprmon.log");
        EXPECT_NE(ReadFile(Log().Path()).find("a line"), std::string::npos);
    }
}

TEST_F(MonitorLogTest, LogEnabledZeroStopsTheLinesForGood) {
    UseSuiteLog();
    SetRegDword(kSuiteKey, "Log Enabled", 0);
    Log().Restart();
    Log().Write("not written");
    // Deleted while the spooler runs: the value was seen, so still nothing.
    DeleteRegValue(kSuiteKey, "Log Enabled");
    Log().Write("not written either");
    EXPECT_EQ(ReadFile(Log().Path()), "Print Monitor Log File\n");
    SetRegDword(kSuiteKey, "Log Enabled", 1);
    Log().Write("written");
    EXPECT_NE(ReadFile(Log().Path()).find("written"), std::string::npos);
}

TEST_F(MonitorLogTest, RollsOverPastTwoMillionBytes) {
    UseSuiteLog();
    Log().Restart();
    const std::string block(100'000, 'x');
    for (int i = 0; i < 20; ++i) Log().Write(block);
    const auto path = Log().Path();
    const std::uintmax_t full = std::filesystem::file_size(path);
    ASSERT_GT(full, 2'000'000u - 200'000u);
    Log().Write(block);  // past the limit now
    Log().Write("the next line");
    const std::string text = ReadFile(path);
    EXPECT_TRUE(text.starts_with("Print Monitor Log File\n")) << text.substr(0, 40);
    EXPECT_NE(text.find("the next line"), std::string::npos);
    EXPECT_LT(text.size(), 300'000u);
    EXPECT_GT(std::filesystem::file_size(path.parent_path() / "Quillon.bak"), 2'000'000u);
}

}  // namespace
}  // namespace velkmon
