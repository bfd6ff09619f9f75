#include <gtest/gtest.h>

#include <cstdlib>

#include "monitor/LanguageHelp.h"
#include "monitor/MonitorHelp.h"
#include "monitor/MonitorStrings.h"
#include "monitor/tests/MonitorTestSupport.h"
#include "platform/win/MachineRoot.h"

namespace velkmon {
namespace {

using testing::DeleteRegValue;
using testing::InstallMonitorLanguage;
using testing::kPrintMonitorKey;
using testing::kSuiteKey;
using testing::SetRegString;

class LanguageHelpTest : public testing::MonitorTest {};

TEST_F(LanguageHelpTest, ChoosesTheLanguageOfTheSettings) {
    struct Case {
        const char* name;
        const char* user;
        const char* machine;
        bool chosen;
        LANGID id;
    };
    const Case cases[] = {
        {"user's choice first", "German", "French", true, 1031},
        {"machine's when the user has none", nullptr, "Spanish", true, 1034},
        {"user's unsupported name: no fall-back", "english", "French", false, 0},
        {"machine's unsupported name", nullptr, "Klingon", false, 0},
        {"none: the locale's", nullptr, nullptr, true, 1033},
    };
    InstallMonitorLanguage();
    setenv("LANG", "C", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteRegValue(kSuiteKey, "Program Language", HKEY_CURRENT_USER);
        DeleteRegValue(kSuiteKey, "Program Language");
        if (c.user != nullptr) SetRegString(kSuiteKey, "Program Language", c.user, HKEY_CURRENT_USER);
        if (c.machine != nullptr) SetRegString(kSuiteKey, "Program Language", c.machine);
        LANGID id = 0;
        EXPECT_EQ(LanguageHelp::GetLanguage(id), c.chosen);
        if (c.chosen) {
            EXPECT_EQ(id, c.id);
        }
    }
}

TEST_F(LanguageHelpTest, NeedsTheSuiteInstalled) {
    LANGID id = 0;
    EXPECT_FALSE(LanguageHelp::GetLanguage(id));
    EXPECT_FALSE(LanguageHelp::LoadLanguageAtStartup());
    EXPECT_NE(LogText().find("LanguageHelp::LoadLanguageAtStartup - GetLanguage returned false"), std::string::npos);
    EXPECT_TRUE(LanguageHelp::Text(strings::kCaption).IsEmpty());
}

TEST_F(LanguageHelpTest, LoadsTheMonitorsBundleAndHelpFile) {
    InstallMonitorLanguage("German");
    ASSERT_TRUE(LanguageHelp::LoadLanguageAtStartup());
    EXPECT_EQ(LanguageHelp::Text(strings::kMonitorName).Text(), u"VELK Port");
    EXPECT_FALSE(LanguageHelp::Text(strings::kCaption).IsEmpty());
    EXPECT_EQ(LanguageHelp::Text(strings::kHandOffKey).Narrow(), testing::kHandOffKey);
    const WString help = MonitorHelp::Instance().PathFor(u">(main2)");
    EXPECT_EQ(help.Narrow(), platform::FolderPath(platform::Folder::System).string() + "/" +
                                 LanguageHelp::Text(strings::kHelpFile).Narrow() + "DE.hlp>(main2)");
}

TEST_F(LanguageHelpTest, RefusesABundleOutsideTheSystemFolder) {
    struct Case {
        const char* name;
        const char* prefix;
    };
    const Case cases[] = {
        {"missing bundle", "XYZ"},
        {"prefix that climbs out", "../../VPM"},
    };
    InstallMonitorLanguage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetRegString(kPrintMonitorKey, "LangPrefix", c.prefix);
        EXPECT_FALSE(LanguageHelp::LoadLanguage(1033));
        EXPECT_EQ(LanguageHelp::ResourceModule(), nullptr);
        EXPECT_NE(LogText().find("LanguageHelp::LoadLanguage - LoadLibrary failed"), std::string::npos);
    }
}

TEST_F(LanguageHelpTest, MapsTheSixLanguageNamesExactly) {
    LANGID id = 0;
    for (const auto& [name, expected] : {std::pair{u"English", 1033}, {u"French", 1036}, {u"German", 1031},
                                         {u"Japanese", 1041}, {u"Portuguese", 1046}, {u"Spanish", 1034}}) {
        EXPECT_TRUE(LanguageHelp::GetIDFromString(name, id));
        EXPECT_EQ(id, expected);
        EXPECT_TRUE(LanguageHelp::CheckLanguage(id));
    }
    EXPECT_FALSE(LanguageHelp::GetIDFromString(u"GERMAN", id));
    EXPECT_NE(LogText().find("Quillon::GetIDFromString - Non supported language"), std::string::npos);
    EXPECT_FALSE(LanguageHelp::CheckLanguage(1049));
}

}  // namespace
}  // namespace velkmon
