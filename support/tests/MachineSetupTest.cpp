#include "support/MachineSetup.h"

#include <gtest/gtest.h>

#include "platform/resources/LanguageBundles.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/MachineRoot.h"
#include "support/LanguageHelp.h"
#include "support/RegistryHelper.h"

namespace {

using namespace std::chrono_literals;

void ExpectInstalled(const std::string& langPrefix) {
    std::string registryPath;
    ASSERT_TRUE(LanguageHelp::GetRegistryPath(registryPath));
    EXPECT_EQ(registryPath, MachineSetup::kSuiteKey);
    std::string value;
    ASSERT_TRUE(LanguageHelp::GetProgramPath(registryPath, value));
    EXPECT_EQ(value, platform::FolderPath(platform::Folder::ProgramPath).string());
    ASSERT_TRUE(LanguageHelp::GetLangPrefix(registryPath, value));
    EXPECT_EQ(value, langPrefix);
    ASSERT_TRUE(RegistryHelper::ReadString(registryPath, "Log File", value, HKEY_LOCAL_MACHINE, UseRoot::No));
    EXPECT_EQ(value, "Quillon");
    for (const auto& language : platform::resources::kSupportedLanguages) {
        EXPECT_TRUE(LanguageHelp::LanguageDllExists(language.languageId)) << language.name;
    }
}

TEST(MachineSetup, WritesWhatTheProgramsLookFor) {
    platform::testing::ScratchRoot root;
    std::string error;
    ASSERT_TRUE(MachineSetup::Install({}, error)) << error;
    ExpectInstalled(std::string(platform::resources::kSuiteLangPrefix));
    std::string language;
    EXPECT_TRUE(LanguageHelp::GetMachineLanguageName(MachineSetup::kSuiteKey, language));
    EXPECT_EQ(language, "English");
    EXPECT_TRUE(LanguageHelp::LoadLanguageAtStartup());
    // Again over an existing installation.
    ASSERT_TRUE(MachineSetup::Install({}, error)) << error;
    ExpectInstalled(std::string(platform::resources::kSuiteLangPrefix));
}

TEST(MachineSetup, RefusesNamesThatAreNotPlainFileNames) {
    platform::testing::ScratchRoot root;
    std::string error;
    MachineSetupOptions options;
    options.langPrefix = "../QLN";
    EXPECT_FALSE(MachineSetup::Install(options, error));
    EXPECT_FALSE(error.empty());
    options = {};
    options.logFile = "logs/Quillon";
    EXPECT_FALSE(MachineSetup::Install(options, error));
}

TEST(MachineSetup, SetUpProgramInstallsTheMachineRoot) {
    platform::testing::ScratchRoot root;
    platform::testing::ChildProcess setup(platform::testing::BuildProgram("quillon-setup"), {"--language", "German"});
    ASSERT_TRUE(setup.Started());
    EXPECT_EQ(setup.Wait(60s), 0);
    ExpectInstalled(std::string(platform::resources::kSuiteLangPrefix));
    std::string language;
    EXPECT_TRUE(LanguageHelp::GetMachineLanguageName(MachineSetup::kSuiteKey, language));
    EXPECT_EQ(language, "German");

    platform::testing::ChildProcess wrong(platform::testing::BuildProgram("quillon-setup"), {"--language", "Klingon"});
    EXPECT_EQ(wrong.Wait(60s), 2);
}

}  // namespace
