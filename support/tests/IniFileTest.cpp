#include "support/IniFile.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/registry/Registry.h"
#include "platform/testing/ChildProcess.h"
#include "platform/win/MachineRoot.h"
#include "support/LanguageHelp.h"
#include "support/RegistryHelper.h"
#include "support/tests/SuiteFixture.h"

namespace {

using namespace std::chrono_literals;
using platform::testing::ChildProcess;
using support::testing::HelperProgram;
using support::testing::ReadFile;
using support::testing::SuiteTest;
using support::testing::WriteFile;

class IniFileTest : public SuiteTest {};

TEST_F(IniFileTest, PathHasOneSeparatorBeforeSystem) {
    const std::string expected = (platform::FolderPath(platform::Folder::System) / "LookupCache.ini").string();
    const std::string programPath = platform::FolderPath(platform::Folder::ProgramPath).string();
    for (const std::string& stored : {programPath, programPath + "/", programPath + "\\"}) {
        SCOPED_TRACE(stored);
        ASSERT_NE(RegistryHelper::WriteString(MachineSetup::kSuiteKey, "Program Path", stored, HKEY_LOCAL_MACHINE,
                                              UseRoot::No),
                  RegistryHelper::kWriteFailed);
        IniFile file("LookupCache");
        EXPECT_EQ(file.GetPath(), expected);
        EXPECT_EQ(IniFile::MutexName(file.GetPath()), expected);
    }
}

TEST_F(IniFileTest, WithoutInstallationTheWindowsFolderIsUsed) {
    const std::string windowsFile = (platform::FolderPath(platform::Folder::Windows) / "LookupCache.ini").string();
    ASSERT_TRUE(RegistryHelper::WriteString(MachineSetup::kSuiteKey, "Program Path", "", HKEY_LOCAL_MACHINE,
                                            UseRoot::No));
    EXPECT_EQ(IniFile("LookupCache").GetPath(), windowsFile);
    ASSERT_TRUE(RegistryHelper::DeleteValue(LanguageHelp::kClassIdKey, LanguageHelp::kRegistryPathValue,
                                            HKEY_CLASSES_ROOT, UseRoot::No));
    IniFile file("LookupCache");
    EXPECT_EQ(file.GetPath(), windowsFile);
    EXPECT_TRUE(file.SetKey("host", "OK"));
    EXPECT_TRUE(std::filesystem::exists(windowsFile));
    EXPECT_EQ(IniFile::MutexName("C:\\a\\b.ini"), "C:/a/b.ini");
}

TEST_F(IniFileTest, KeysLoseTheirLastTwoCharacters) {
    IniFile file("Scan");
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        std::string key = "computer-" + std::to_string(100000000 + i) + "xx";  // 20 characters
        ASSERT_EQ(key.size(), 20u);
        ASSERT_TRUE(file.SetKey("Laser 4", key));
        expected.push_back(key);
    }
    std::vector<std::string> keys{"stale"};
    ASSERT_TRUE(file.GetKeys("laser 4", keys));
    EXPECT_EQ(keys, expected);

    // Entries another program wrote: only two characters go, whatever the
    // value; one shorter than that leaves nothing.
    WriteFile(file.GetPath(), "[Other]\nk=123\nj=12\nx\n\\\\pc=1\n");
    ASSERT_TRUE(file.GetKeys("Other", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"k=1", "j=", "", "\\\\pc"}));

    EXPECT_FALSE(file.GetKeys("Missing", keys));
    EXPECT_TRUE(keys.empty());
    WriteFile(file.GetPath(), "[Empty]\n[Other]\nk=1\n");
    keys = {"stale"};
    EXPECT_FALSE(file.GetKeys("Empty", keys));
    EXPECT_TRUE(keys.empty());
}

TEST_F(IniFileTest, SetAndDeleteKeysAndListSections) {
    IniFile file("LookupCache");
    std::vector<std::string> sections{"stale"};
    EXPECT_FALSE(file.GetSections(sections));
    EXPECT_TRUE(sections.empty());
    EXPECT_TRUE(file.SetKey("printer1", "OK"));
    EXPECT_TRUE(file.SetKey("10.1.2.3", "OK"));
    EXPECT_TRUE(file.SetKey("PRINTER1", "ok"));
    EXPECT_EQ(ReadFile(file.GetPath()), "[printer1]\nOK=1\n[10.1.2.3]\nOK=1\n");
    ASSERT_TRUE(file.GetSections(sections));
    EXPECT_EQ(sections, (std::vector<std::string>{"printer1", "10.1.2.3"}));
    EXPECT_TRUE(file.DeleteKey("Printer1", "Ok"));
    EXPECT_TRUE(file.DeleteKey("never", "OK"));
    EXPECT_EQ(ReadFile(file.GetPath()), "[printer1]\n[10.1.2.3]\nOK=1\n");
    // A name from the network that would break the file is refused.
    EXPECT_FALSE(file.SetKey("evil]\n[x", "OK"));
    EXPECT_EQ(ReadFile(file.GetPath()), "[printer1]\n[10.1.2.3]\nOK=1\n");
}

TEST_F(IniFileTest, ScannerFileOperations) {
    IniFile result("Result");
    IniFile temporary("ResultTmp");
    EXPECT_FALSE(temporary.CopyOver(result));
    // The missing target got its placeholder.
    std::vector<std::string> keys;
    ASSERT_TRUE(result.GetKeys("Section", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"Key"}));
    ASSERT_TRUE(temporary.SetKey("Laser 4", "\\\\pc1"));
    EXPECT_TRUE(temporary.CopyOver(result));
    EXPECT_EQ(ReadFile(result.GetPath()), "[Laser 4]\n\\\\pc1=1\n");

    std::string found;
    const std::string withoutExtension = result.GetPath().substr(0, result.GetPath().size() - 4);
    EXPECT_TRUE(IniFile::FindIniFile(withoutExtension, found));
    EXPECT_EQ(found, result.GetPath());
    EXPECT_TRUE(IniFile::DeleteIniFile(result.GetPath()));
    EXPECT_FALSE(IniFile::DeleteIniFile(result.GetPath()));
    EXPECT_FALSE(IniFile::FindIniFile(withoutExtension, found));
}

TEST_F(IniFileTest, NamedMutexIsSharedBetweenProcesses) {
    IniFile file("LookupCache");
    ChildProcess holder(HelperProgram(), {"ini-hold", "LookupCache"});
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(holder.ReadLine(10s), "locked");
    EXPECT_FALSE(file.Lock(100));
    EXPECT_FALSE(file.Unlock());
    holder.CloseInput();
    EXPECT_TRUE(file.Lock(10000));
    EXPECT_EQ(holder.Wait(10s), 0);
    EXPECT_TRUE(file.Unlock());
}

TEST_F(IniFileTest, LockTwiceNeedsUnlockTwice) {
    IniFile file("LookupCache");
    ASSERT_TRUE(file.Lock());
    ASSERT_TRUE(file.Lock());
    ASSERT_TRUE(file.Unlock());
    {
        ChildProcess other(HelperProgram(), {"ini-hold", "LookupCache"});
        EXPECT_EQ(other.ReadLine(300ms), std::nullopt);
        ASSERT_TRUE(file.Unlock());
        EXPECT_EQ(other.ReadLine(10s), "locked");
        other.CloseInput();
        EXPECT_EQ(other.Wait(10s), 0);
    }
    EXPECT_FALSE(file.Unlock());
}

TEST_F(IniFileTest, MutexOfAHolderThatDiedCanBeTaken) {
    ChildProcess holder(HelperProgram(), {"ini-abandon", "LookupCache"});
    ASSERT_EQ(holder.ReadLine(10s), "locked");
    EXPECT_EQ(holder.Wait(10s), 0);
    IniFile file("LookupCache");
    EXPECT_TRUE(file.Lock(10000));
    EXPECT_TRUE(file.Unlock());
}

TEST_F(IniFileTest, TwoProcessesUnderTheMutexLoseNoKey) {
    constexpr int kKeys = 200;
    {
        ChildProcess first(HelperProgram(), {"ini-write", "Shared", "Keys", "first", std::to_string(kKeys)});
        ChildProcess second(HelperProgram(), {"ini-write", "Shared", "Keys", "second", std::to_string(kKeys)});
        EXPECT_EQ(first.Wait(120s), 0);
        EXPECT_EQ(second.Wait(120s), 0);
    }
    IniFile file("Shared");
    std::vector<std::string> keys;
    ASSERT_TRUE(file.GetKeys("Keys", keys));
    const std::set<std::string> unique(keys.begin(), keys.end());
    EXPECT_EQ(keys.size(), 2u * kKeys);
    EXPECT_EQ(unique.size(), 2u * kKeys);
}

TEST(IniFileWithoutInstallation, WorksInTheWindowsFolder) {
    platform::testing::ScratchRoot root;
    // No installation: the file lies in the Windows folder.
    IniFile file("Plain");
    EXPECT_TRUE(file.SetKey("S", "k"));
    std::vector<std::string> keys;
    EXPECT_TRUE(file.GetKeys("S", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"k"}));
}

}  // namespace
