#include "support/tests/SuiteFixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/resources/LanguageBundles.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/testing/BuildTree.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/OsInfo.h"
#include "support/DebugLog.h"
#include "support/LanguageHelp.h"
#include "support/MessageBoxHook.h"
#include "support/WinHelpHelper.h"

namespace support::testing {

void SuiteTest::SetUp() {
    std::string error;
    ASSERT_TRUE(MachineSetup::Install(m_options, error)) << error;
}

void SuiteTest::TearDown() {
    UnloadLanguageModule();
    DebugLog::ResetForTesting();
    DebugLog::SetTimeSourceForTesting({});
    MessageBoxHook::SetHandler({});
    LanguageHelp::SetCodePageCheckForTesting({});
    WinHelpHelper::Instance().SetLauncher("");
    WinHelpHelper::Instance().SetHelpDirectory("");
    WinHelpHelper::Instance().SetHelpFile("");
    platform::SetOsTypeForTesting(std::nullopt);
}

void SuiteTest::LoadLanguageModule(std::string_view code) {
    const std::filesystem::path bundle =
        SystemFolder() / platform::resources::BundleFileName(m_options.langPrefix, code);
    const HMODULE module = LoadResourceBundle(bundle.c_str());
    ASSERT_NE(module, nullptr) << bundle;
    UnloadLanguageModule();
    SetResourceModule(module);
}

void SuiteTest::UnloadLanguageModule() {
    const HMODULE module = GetResourceModule();
    SetResourceModule(nullptr);
    if (module != nullptr) FreeResourceBundle(module);
}

std::filesystem::path SuiteTest::SystemFolder() const { return platform::FolderPath(platform::Folder::System); }

std::filesystem::path SuiteTest::LogPath() const { return SystemFolder() / (m_options.logFile + ".log"); }

bool SuiteTest::Logged(std::string_view text) const {
    const auto entries = LogEntries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return entry.rfind(std::string(text) + "\t", 0) == 0; });
}

std::vector<std::string> SuiteTest::LogEntries() const {
    const std::string content = ReadFile(LogPath());
    std::vector<std::string> entries;
    // A line is "mm/dd/yy HH:MM:SS  " + text + "\t" + number + "\t\n".
    constexpr std::size_t kStampLength = 19;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find("\t\n", start);
        if (end == std::string::npos) end = content.size();
        const std::string line = content.substr(start, end - start);
        entries.push_back(line.size() >= kStampLength ? line.substr(kStampLength) : "<short line: " + line + ">");
        start = end + 2;
    }
    return entries;
}

std::filesystem::path HelperProgram() { return platform::testing::BuildProgram("quillon_support_test_helper"); }

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace support::testing
