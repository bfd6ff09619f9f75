#include "support/LanguageHelp.h"

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/resources/LanguageBundles.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/win/MachineRoot.h"
#include "resources/ResourceIds.h"
#include "support/RegistryHelper.h"
#include "support/WinHelpHelper.h"
#include "support/tests/SuiteFixture.h"

namespace {

using support::testing::ReadFile;
using support::testing::SuiteTest;
using support::testing::WriteFile;

const std::string kSuite(MachineSetup::kSuiteKey);

class LanguageHelpTest : public SuiteTest {
protected:
    LanguageHelpTest() { m_options.machineLanguage.clear(); }

    static void SetLanguage(HKEY hive, std::optional<std::string> name) {
        if (name) {
            ASSERT_NE(RegistryHelper::WriteString(kSuite, "Program Language", *name, hive, UseRoot::No),
                      RegistryHelper::kWriteFailed);
        } else {
            (void)RegistryHelper::DeleteValue(kSuite, "Program Language", hive, UseRoot::No);
        }
    }
    static std::optional<std::string> Language(HKEY hive) {
        std::string name;
        if (!RegistryHelper::ReadString(kSuite, "Program Language", name, hive, UseRoot::No)) return {};
        return name;
    }
};

TEST_F(LanguageHelpTest, ChoiceOrderUserThenMachineThenEnglish) {
    struct Case {
        const char* name;
        std::optional<std::string> user;
        std::optional<std::string> machine;
        bool started;
        LANGID id;
        std::optional<std::string> userAfter;
        std::optional<std::string> machineAfter;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"neither: English, logged, written to both", std::nullopt, std::nullopt, true, 1033, "English", "English",
         {"LanguageHelp::GetLanguage - Could not find QLN language\t0"}},
        {"user before machine, nothing written", "German", "French", true, 1031, "German", "French", {}},
        {"machine fills the user's", std::nullopt, "Spanish", true, 1034, "Spanish", "Spanish", {}},
        {"an empty user value counts as missing", "", "Japanese", true, 1041, "Japanese", "Japanese", {}},
        {"user's name of another case fails", "german", "French", false, 0, "german", "French",
         {"Quillon::SetLanguageSpecifics - Non supported language\t0"}},
        {"user's unsupported name fails although the machine's is good", "Italian", "French", false, 0, "Italian",
         "French", {"Quillon::SetLanguageSpecifics - Non supported language\t0"}},
        {"machine's unsupported name fails", std::nullopt, "Klingon", false, 0, std::nullopt, "Klingon",
         {"Quillon::SetLanguageSpecifics - Non supported language\t0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnloadLanguageModule();
        std::filesystem::remove(LogPath());
        SetLanguage(HKEY_CURRENT_USER, c.user);
        SetLanguage(HKEY_LOCAL_MACHINE, c.machine);
        EXPECT_EQ(LanguageHelp::LoadLanguageAtStartup(), c.started);
        EXPECT_EQ(GetResourceModule() != nullptr, c.started);
        if (c.started) {
            LANGID id = 0;
            EXPECT_TRUE(LanguageHelp::GetCurrentLanguage(id));
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(RegistryHelper::SuiteKey(), kSuite);
        }
        EXPECT_EQ(Language(HKEY_CURRENT_USER), c.userAfter);
        EXPECT_EQ(Language(HKEY_LOCAL_MACHINE), c.machineAfter);
        EXPECT_EQ(LogEntries(), c.log);
    }
}

TEST_F(LanguageHelpTest, GetLanguageFlagsTellWhichValuesWerePresent) {
    struct Case {
        std::optional<std::string> user;
        std::optional<std::string> machine;
        bool userPresent;
        bool machinePresent;
    };
    const Case cases[] = {
        {"French", "German", true, true},
        {std::nullopt, "German", false, true},
        {std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SetLanguage(HKEY_CURRENT_USER, c.user);
        SetLanguage(HKEY_LOCAL_MACHINE, c.machine);
        LANGID id = 0;
        bool userPresent = false;
        bool machinePresent = false;
        EXPECT_TRUE(LanguageHelp::GetLanguage(id, userPresent, machinePresent));
        EXPECT_EQ(userPresent, c.userPresent);
        EXPECT_EQ(machinePresent, c.machinePresent);
    }
}

TEST_F(LanguageHelpTest, InstallationValuesMissingOrEmptyFail) {
    struct Case {
        const char* name;
        HKEY hive;
        std::string key;
        const char* value;
        bool erase;  // else written empty
    };
    const std::string classId(LanguageHelp::kClassIdKey);
    const Case cases[] = {
        {"no Registry Path", HKEY_CLASSES_ROOT, classId, "Registry Path", true},
        {"empty Registry Path", HKEY_CLASSES_ROOT, classId, "Registry Path", false},
        {"no Program Path", HKEY_LOCAL_MACHINE, kSuite, "Program Path", true},
        {"empty Program Path", HKEY_LOCAL_MACHINE, kSuite, "Program Path", false},
        {"no LangPrefix", HKEY_LOCAL_MACHINE, kSuite, "LangPrefix", true},
        {"empty LangPrefix", HKEY_LOCAL_MACHINE, kSuite, "LangPrefix", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string saved;
        ASSERT_TRUE(RegistryHelper::ReadString(c.key, c.value, saved, c.hive, UseRoot::No));
        if (c.erase) {
            ASSERT_TRUE(RegistryHelper::DeleteValue(c.key, c.value, c.hive, UseRoot::No));
        } else {
            ASSERT_TRUE(RegistryHelper::WriteString(c.key, c.value, "", c.hive, UseRoot::No));
        }
        LANGID id = 777;
        bool userPresent = false;
        bool machinePresent = false;
        EXPECT_FALSE(LanguageHelp::GetLanguage(id, userPresent, machinePresent));
        EXPECT_EQ(id, 777);
        EXPECT_FALSE(LanguageHelp::LoadLanguageAtStartup());
        EXPECT_FALSE(LanguageHelp::LoadLanguage(1033));
        EXPECT_EQ(GetResourceModule(), nullptr);
        ASSERT_TRUE(RegistryHelper::WriteString(c.key, c.value, saved, c.hive, UseRoot::No));
    }
}

TEST_F(LanguageHelpTest, ProgramPathWithFinalSeparatorStillFindsTheBundle) {
    const std::string programPath = platform::FolderPath(platform::Folder::ProgramPath).string();
    for (const std::string& stored : {programPath + "/", programPath + "//", programPath + "\\"}) {
        SCOPED_TRACE(stored);
        UnloadLanguageModule();
        ASSERT_TRUE(RegistryHelper::WriteString(kSuite, "Program Path", stored, HKEY_LOCAL_MACHINE, UseRoot::No));
        EXPECT_TRUE(LanguageHelp::LanguageDllExists(1036));
        EXPECT_TRUE(LanguageHelp::LoadLanguage(1036));
        EXPECT_EQ(WinHelpHelper::Instance().HelpDirectory(), SystemFolder().string());
    }
}

TEST_F(LanguageHelpTest, LoadLanguageSetsModuleAndHelp) {
    ASSERT_TRUE(LanguageHelp::LoadLanguage(1031));
    ASSERT_NE(GetResourceModule(), nullptr);
    char base[256] = "";
    ASSERT_GT(LoadString(GetResourceModule(), IDS_HELP_BASE_NAME, base, sizeof base), 0);
    EXPECT_EQ(WinHelpHelper::Instance().HelpDirectory(), SystemFolder().string());
    EXPECT_EQ(WinHelpHelper::Instance().HelpFile(), std::string(base) + "DE");
}

TEST_F(LanguageHelpTest, EveryLanguageRoundTripsThroughItsName) {
    for (const auto& language : platform::resources::kSupportedLanguages) {
        SCOPED_TRACE(language.name);
        std::string name;
        LanguageHelp::GetLanguageName(language.languageId, name);
        EXPECT_EQ(name, language.name);
        LANGID id = 0;
        EXPECT_TRUE(Quillon::SetLanguageSpecifics(name, id));
        EXPECT_EQ(id, language.languageId);
        std::string abbreviation;
        LanguageHelp::GetLanguageAbbreviation(id, abbreviation);
        EXPECT_EQ(abbreviation, language.code);
        EXPECT_TRUE(LanguageHelp::CheckLanguage(id));
        EXPECT_TRUE(LanguageHelp::LanguageDllExists(id));
        EXPECT_TRUE(LanguageHelp::LoadLanguage(id));
    }
    // An id without locale data.
    std::string text = "x";
    LanguageHelp::GetLanguageName(1040, text);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(LanguageHelp::CheckLanguage(1040));
    EXPECT_FALSE(LanguageHelp::LanguageDllExists(1040));
    EXPECT_FALSE(LanguageHelp::LoadLanguage(1040));
}

TEST_F(LanguageHelpTest, LanguageWithoutItsCodePageFailsStartUp) {
    LanguageHelp::SetCodePageCheckForTesting([](UINT codePage) { return codePage != 932; });
    EXPECT_FALSE(LanguageHelp::CheckLanguage(1041));
    EXPECT_TRUE(LanguageHelp::CheckLanguage(1033));
    SetLanguage(HKEY_CURRENT_USER, "Japanese");
    EXPECT_FALSE(LanguageHelp::LoadLanguageAtStartup());
    EXPECT_EQ(GetResourceModule(), nullptr);
}

TEST_F(LanguageHelpTest, MissingOrDamagedBundleFails) {
    const std::filesystem::path bundle = SystemFolder() / platform::resources::BundleFileName(m_options.langPrefix, "FR");
    std::filesystem::remove(bundle);
    EXPECT_FALSE(LanguageHelp::LanguageDllExists(1036));
    EXPECT_FALSE(LanguageHelp::LoadLanguage(1036));
    WriteFile(bundle, "\x7f" "ELF this is not a bundle");
    EXPECT_TRUE(LanguageHelp::LanguageDllExists(1036));
    EXPECT_FALSE(LanguageHelp::LoadLanguage(1036));
    EXPECT_EQ(GetResourceModule(), nullptr);
    // A prefix that would leave the folder is not followed.
    ASSERT_TRUE(RegistryHelper::WriteString(kSuite, "LangPrefix", "../QLN", HKEY_LOCAL_MACHINE, UseRoot::No));
    EXPECT_FALSE(LanguageHelp::LanguageDllExists(1033));
}

TEST_F(LanguageHelpTest, SaveWritesTheEnglishName) {
    LanguageHelp::SaveUserLanguage(1046);
    LanguageHelp::SaveMachineLanguage(1034);
    EXPECT_EQ(Language(HKEY_CURRENT_USER), "Portuguese");
    EXPECT_EQ(Language(HKEY_LOCAL_MACHINE), "Spanish");
    ASSERT_TRUE(RegistryHelper::DeleteValue(LanguageHelp::kClassIdKey, LanguageHelp::kRegistryPathValue,
                                            HKEY_CLASSES_ROOT, UseRoot::No));
    LanguageHelp::SaveUserLanguage(1033);
    EXPECT_EQ(Language(HKEY_CURRENT_USER), "Portuguese");
}

TEST_F(LanguageHelpTest, BundlesAgreeOnTheSuiteKey) {
    for (const auto& language : platform::resources::kSupportedLanguages) {
        SCOPED_TRACE(language.name);
        LoadLanguageModule(language.code);
        EXPECT_EQ(RegistryHelper::SuiteKey(), kSuite);
    }
}

}  // namespace
