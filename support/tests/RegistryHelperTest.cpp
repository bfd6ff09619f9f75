#include "support/RegistryHelper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>

#include "platform/testing/ChildProcess.h"
#include "platform/win/MachineRoot.h"
#include "support/MachineSetup.h"
#include "support/tests/SuiteFixture.h"

namespace {

using namespace std::chrono_literals;
using platform::testing::ChildProcess;
using support::testing::HelperProgram;
using support::testing::SuiteTest;

const std::string kSuite(MachineSetup::kSuiteKey);

class RegistryHelperTest : public SuiteTest {
protected:
    void SetUp() override {
        SuiteTest::SetUp();
        LoadLanguageModule();
    }

    static bool KeyExists(HKEY hive, const std::string& path) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    static void SetRaw(HKEY hive, const std::string& path, const char* name, DWORD type, std::string_view bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(hive, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void CreateKey(HKEY hive, const std::string& path) { SetRaw(hive, path, "v", REG_DWORD, "\1\0\0\0"); }
};

TEST_F(RegistryHelperTest, SuiteKeyIsTheInstallationsRegistryPath) {
    EXPECT_EQ(RegistryHelper::SuiteKey(), kSuite);
}

// Where each operation lands with the use-root flag: most put the suite
// key right in front of the path, DeleteSubkeys and WaitForChange with a
// "\" between.
TEST_F(RegistryHelperTest, UseRootComposesPathsBelowTheSuiteKey) {
    EXPECT_EQ(RegistryHelper::WriteString("", "Top", "t", HKEY_LOCAL_MACHINE, UseRoot::Yes),
              RegistryHelper::kWrittenExisting);
    EXPECT_EQ(RegistryHelper::WriteString("\\settings", "Below", "b", HKEY_LOCAL_MACHINE, UseRoot::Yes),
              RegistryHelper::kWrittenCreated);
    EXPECT_EQ(RegistryHelper::WriteDword("\\settings", "Number", 7, HKEY_CURRENT_USER, UseRoot::Yes),
              RegistryHelper::kWrittenCreated);

    std::string text;
    EXPECT_TRUE(RegistryHelper::ReadString(kSuite, "Top", text, HKEY_LOCAL_MACHINE, UseRoot::No));
    EXPECT_EQ(text, "t");
    EXPECT_TRUE(RegistryHelper::ReadString(kSuite + "\\settings", "Below", text, HKEY_LOCAL_MACHINE, UseRoot::No));
    EXPECT_EQ(text, "b");
    EXPECT_TRUE(RegistryHelper::ReadString("\\settings", "Below", text, HKEY_LOCAL_MACHINE, UseRoot::Yes));
    EXPECT_EQ(text, "b");
    DWORD number = 0;
    EXPECT_TRUE(RegistryHelper::ReadDword(kSuite + "\\settings", "Number", number, HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_EQ(number, 7u);
    std::vector<BYTE> buffer;
    DWORD size = 0;
    DWORD type = 0;
    EXPECT_TRUE(RegistryHelper::ReadValue("", "Top", buffer, size, type, HKEY_LOCAL_MACHINE, UseRoot::Yes));
    EXPECT_EQ(type, REG_SZ);

    CreateKey(HKEY_LOCAL_MACHINE, kSuite + "\\settings\\a\\b");
    EXPECT_TRUE(RegistryHelper::DeleteSubkeys("settings", HKEY_LOCAL_MACHINE, UseRoot::Yes));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSuite + "\\settings\\a"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kSuite + "\\settings"));

    EXPECT_TRUE(RegistryHelper::DeleteValue("\\settings", "Below", HKEY_LOCAL_MACHINE, UseRoot::Yes));
    EXPECT_TRUE(RegistryHelper::DeleteKey("", "settings", HKEY_LOCAL_MACHINE, UseRoot::Yes));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSuite + "\\settings"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kSuite));
}

TEST_F(RegistryHelperTest, UseRootIsRefusedWhileTheSuiteKeyIsUnknown) {
    UnloadLanguageModule();
    ASSERT_EQ(RegistryHelper::SuiteKey(), "");
    ASSERT_TRUE(RegistryHelper::WriteString("settings", "v", "x", HKEY_LOCAL_MACHINE, UseRoot::No));
    CreateKey(HKEY_LOCAL_MACHINE, "settings\\child");

    std::string text = "preset";
    DWORD number = 5;
    std::vector<BYTE> buffer;
    DWORD size = 9;
    DWORD type = 9;
    const std::pair<const char*, std::function<bool()>> refused[] = {
        {"ReadString", [&] { return RegistryHelper::ReadString("settings", "v", text, HKEY_LOCAL_MACHINE, UseRoot::Yes); }},
        {"WriteString", [] { return RegistryHelper::WriteString("other", "v", "x", HKEY_LOCAL_MACHINE, UseRoot::Yes) != 0; }},
        {"WriteDword", [] { return RegistryHelper::WriteDword("other", "v", 1, HKEY_LOCAL_MACHINE, UseRoot::Yes) != 0; }},
        {"ReadDword", [&] { return RegistryHelper::ReadDword("settings", "v", number, HKEY_LOCAL_MACHINE, UseRoot::Yes); }},
        {"ReadValue", [&] { return RegistryHelper::ReadValue("settings", "v", buffer, size, type, HKEY_LOCAL_MACHINE, UseRoot::Yes); }},
        {"DeleteValue", [] { return RegistryHelper::DeleteValue("settings", "v", HKEY_LOCAL_MACHINE, UseRoot::Yes); }},
        {"DeleteKey", [] { return RegistryHelper::DeleteKey("settings", "child", HKEY_LOCAL_MACHINE, UseRoot::Yes); }},
        {"WaitForChange", [] { return RegistryHelper::WaitForChange("settings", HKEY_LOCAL_MACHINE, 10, UseRoot::Yes); }},
    };
    for (const auto& [name, call] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call());
    }
    EXPECT_TRUE(RegistryHelper::DeleteSubkeys("settings", HKEY_LOCAL_MACHINE, UseRoot::Yes));
    EXPECT_EQ(text, "");
    EXPECT_EQ(number, 5u);
    EXPECT_EQ(size, 9u);
    // Nothing right below the hive was touched.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "other"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "settings\\child"));
    EXPECT_TRUE(RegistryHelper::ReadString("settings", "v", text, HKEY_LOCAL_MACHINE, UseRoot::No));
}

TEST_F(RegistryHelperTest, WritesReportWhetherTheKeyWasCreated) {
    EXPECT_EQ(RegistryHelper::WriteString("A\\B\\C", "s", "x", HKEY_CURRENT_USER, UseRoot::No),
              RegistryHelper::kWrittenCreated);
    EXPECT_EQ(RegistryHelper::WriteString("A\\B\\C", "s", "y", HKEY_CURRENT_USER, UseRoot::No),
              RegistryHelper::kWrittenExisting);
    EXPECT_EQ(RegistryHelper::WriteDword("A\\D", "n", 1, HKEY_CURRENT_USER, UseRoot::No),
              RegistryHelper::kWrittenCreated);
    EXPECT_EQ(RegistryHelper::WriteDword("a\\d", "n", 2, HKEY_CURRENT_USER, UseRoot::No),
              RegistryHelper::kWrittenExisting);
    std::vector<BYTE> buffer;
    DWORD size = 0;
    DWORD type = 0;
    ASSERT_TRUE(RegistryHelper::ReadValue("a\\b\\c", "S", buffer, size, type, HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(buffer, (std::vector<BYTE>{'y', 0, 0}));
}

TEST_F(RegistryHelperTest, ReadStringThroughTwoHundredFiftySixBytes) {
    struct Case {
        const char* name;
        DWORD type;
        std::string stored;  // the value's bytes
        bool read;
        std::string text;
    };
    const std::string fits(255, 'a');
    const std::string tooLong(256, 'b');
    const std::string eAcute = "\xC3\xA9";
    std::string utf8Fits;
    for (int i = 0; i < 127; ++i) utf8Fits += eAcute;  // 254 bytes and the NUL
    const Case cases[] = {
        {"255 characters and the NUL fit", REG_SZ, fits + '\0', true, fits},
        {"256 characters and the NUL do not", REG_SZ, tooLong + '\0', false, ""},
        {"UTF-8 that fits", REG_SZ, utf8Fits + '\0', true, utf8Fits},
        {"binary of 256 bytes without a zero", REG_BINARY, std::string(256, 'c'), true, std::string(256, 'c')},
        {"binary of 257 bytes", REG_BINARY, std::string(257, 'c'), false, ""},
        {"binary stops at its first zero", REG_BINARY, std::string("ab\0cd", 5), true, "ab"},
        {"a number is read as its bytes", REG_DWORD, std::string("\x41\x42\0\0", 4), true, "AB"},
        {"empty binary", REG_BINARY, "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetRaw(HKEY_CURRENT_USER, "Strings", "v", c.type, c.stored);
        std::string text = "preset";
        EXPECT_EQ(RegistryHelper::ReadString("Strings", "v", text, HKEY_CURRENT_USER, UseRoot::No), c.read);
        EXPECT_EQ(text, c.text);
    }
    std::string text = "preset";
    EXPECT_FALSE(RegistryHelper::ReadString("Strings", "missing", text, HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_EQ(text, "");
    text = "preset";
    EXPECT_FALSE(RegistryHelper::ReadString("NoSuchKey", "v", text, HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_EQ(text, "");
}

TEST_F(RegistryHelperTest, ReadDwordOfAtMostFourBytes) {
    struct Case {
        const char* name;
        DWORD type;
        std::string stored;
        bool read;
        DWORD number;
    };
    const Case cases[] = {
        {"a number", REG_DWORD, std::string("\x78\x56\x34\x12", 4), true, 0x12345678u},
        {"one byte is zero-extended", REG_BINARY, "\x05", true, 5u},
        {"three bytes are zero-extended", REG_BINARY, std::string("\x01\x02\x03", 3), true, 0x030201u},
        {"no bytes give 0", REG_BINARY, "", true, 0u},
        {"five bytes are not read", REG_BINARY, std::string("\x01\x02\x03\x04\x05", 5), false, 0xFFFFFFFFu},
        {"a long string is not read", REG_SZ, std::string("12345\0", 6), false, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetRaw(HKEY_CURRENT_USER, "Numbers", "v", c.type, c.stored);
        DWORD number = 0xFFFFFFFFu;
        EXPECT_EQ(RegistryHelper::ReadDword("Numbers", "v", number, HKEY_CURRENT_USER, UseRoot::No), c.read);
        EXPECT_EQ(number, c.number);
    }
    DWORD number = 42;
    EXPECT_FALSE(RegistryHelper::ReadDword("Numbers", "missing", number, HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_EQ(number, 42u);
}

TEST_F(RegistryHelperTest, ReadValueOwnsOneByteMore) {
    SetRaw(HKEY_CURRENT_USER, "Values", "bin", REG_BINARY, std::string(1000, 'x'));
    std::vector<BYTE> buffer;
    DWORD size = 0;
    DWORD type = 0;
    ASSERT_TRUE(RegistryHelper::ReadValue("Values", "bin", buffer, size, type, HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(buffer.size(), 1001u);
    EXPECT_EQ(buffer.back(), 0);
    std::vector<BYTE> untouched{1, 2, 3};
    DWORD untouchedSize = 77;
    DWORD untouchedType = 88;
    EXPECT_FALSE(RegistryHelper::ReadValue("Values", "missing", untouched, untouchedSize, untouchedType,
                                           HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_EQ(untouched, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_EQ(untouchedSize, 77u);
    EXPECT_EQ(untouchedType, 88u);
}

TEST_F(RegistryHelperTest, DeleteKeyFollowsTheNtRule) {
    CreateKey(HKEY_CURRENT_USER, "Tree");
    CreateKey(HKEY_CURRENT_USER, "Tree\\Parent\\Child");
    EXPECT_FALSE(RegistryHelper::DeleteKey("Tree", "Parent", HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_TRUE(RegistryHelper::DeleteKey("Tree\\Parent", "child", HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_TRUE(RegistryHelper::DeleteKey("Tree", "Parent", HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_FALSE(RegistryHelper::DeleteKey("Tree", "Parent", HKEY_CURRENT_USER, UseRoot::No));
    // An empty name would be the key itself.
    EXPECT_FALSE(RegistryHelper::DeleteKey("Tree", "", HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Tree"));
    EXPECT_TRUE(RegistryHelper::DeleteValue("Tree", "v", HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_FALSE(RegistryHelper::DeleteValue("Tree", "v", HKEY_CURRENT_USER, UseRoot::No));
}

TEST_F(RegistryHelperTest, DeleteSubkeysRemovesTheTreeAndKeepsTheKey) {
    for (const char* path : {"Top", "Top\\a\\b\\c", "Top\\a\\d", "Top\\e", "Top\\f\\g\\h\\i"}) CreateKey(HKEY_CURRENT_USER, path);
    EXPECT_TRUE(RegistryHelper::DeleteSubkeys("Top", HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_EQ(RegistryHelper::CountSubkeys("Top", HKEY_CURRENT_USER), 0u);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Top"));
    DWORD number = 0;
    EXPECT_TRUE(RegistryHelper::ReadDword("Top", "v", number, HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_TRUE(RegistryHelper::DeleteSubkeys("Missing", HKEY_CURRENT_USER, UseRoot::No));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Missing"));
}

// A deletion that fails for a reason other than subkeys (here the hive is
// busy with another writer) must end the operation, not repeat the same
// subkey for ever.
TEST_F(RegistryHelperTest, DeleteSubkeysStopsAtADeletionThatFails) {
    CreateKey(HKEY_LOCAL_MACHINE, "Busy\\a");
    CreateKey(HKEY_LOCAL_MACHINE, "Busy\\b");
    const std::filesystem::path hive = platform::FolderPath(platform::Folder::Registry) / "HKLM.db";
    ASSERT_TRUE(std::filesystem::exists(hive));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(hive.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(RegistryHelper::DeleteSubkeys("Busy", HKEY_LOCAL_MACHINE, UseRoot::No));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(RegistryHelper::CountSubkeys("Busy", HKEY_LOCAL_MACHINE), 2u);
}

TEST_F(RegistryHelperTest, NamedSubkeyAndCount) {
    for (const char* path : {"Old\\Alpha", "Old\\Beta\\Inner", "Old\\Gamma"}) CreateKey(HKEY_LOCAL_MACHINE, path);
    EXPECT_EQ(RegistryHelper::CountSubkeys("Old", HKEY_LOCAL_MACHINE), 3u);
    EXPECT_EQ(RegistryHelper::CountSubkeys("Missing", HKEY_LOCAL_MACHINE), 0u);
    EXPECT_TRUE(RegistryHelper::DeleteNamedSubkey("Old", "ALPHA", HKEY_LOCAL_MACHINE));
    EXPECT_FALSE(RegistryHelper::DeleteNamedSubkey("Old", "Alpha", HKEY_LOCAL_MACHINE));
    // Refused: it has a subkey of its own.
    EXPECT_FALSE(RegistryHelper::DeleteNamedSubkey("Old", "beta", HKEY_LOCAL_MACHINE));
    EXPECT_FALSE(RegistryHelper::DeleteNamedSubkey("Missing", "beta", HKEY_LOCAL_MACHINE));
    EXPECT_EQ(RegistryHelper::CountSubkeys("Old", HKEY_LOCAL_MACHINE), 2u);
}

TEST_F(RegistryHelperTest, WaitForChangeTimesOut) {
    CreateKey(HKEY_CURRENT_USER, kSuite);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RegistryHelper::WaitForChange("", HKEY_CURRENT_USER, 200, UseRoot::Yes));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 190ms);
    EXPECT_LT(waited, 5s);
    EXPECT_FALSE(RegistryHelper::WaitForChange("NoSuchKey", HKEY_CURRENT_USER, 200, UseRoot::No));
}

TEST_F(RegistryHelperTest, WaitForChangeSeesAnotherProcessWriteAValue) {
    CreateKey(HKEY_CURRENT_USER, kSuite + "\\settings");
    ChildProcess writer(HelperProgram(), {"reg-write", "HKCU", kSuite + "\\settings", "Driver Scan Active"});
    ASSERT_EQ(writer.ReadLine(10s), "started");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(RegistryHelper::WaitForChange("settings", HKEY_CURRENT_USER, 20000, UseRoot::Yes));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    writer.CloseInput();
    EXPECT_EQ(writer.Wait(10s), 0);
}

TEST_F(RegistryHelperTest, WaitForChangeIgnoresSubkeys) {
    CreateKey(HKEY_CURRENT_USER, kSuite + "\\settings\\sub");
    ChildProcess writer(HelperProgram(), {"reg-write", "HKCU", kSuite + "\\settings\\sub", "v"});
    ASSERT_EQ(writer.ReadLine(10s), "started");
    EXPECT_FALSE(RegistryHelper::WaitForChange("settings", HKEY_CURRENT_USER, 300, UseRoot::Yes));
    writer.CloseInput();
    EXPECT_EQ(writer.Wait(10s), 0);
}

TEST_F(RegistryHelperTest, ChangeWatchArmedBeforeTheRequestMissesNothing) {
    CreateKey(HKEY_CURRENT_USER, kSuite);
    RegistryHelper::ChangeWatch watch("", HKEY_CURRENT_USER, UseRoot::Yes);
    ASSERT_TRUE(watch.Armed());
    // The answer lands before anybody waits.
    ASSERT_NE(RegistryHelper::WriteDword("", "Driver Scan Active", 1, HKEY_CURRENT_USER, UseRoot::Yes),
              RegistryHelper::kWriteFailed);
    EXPECT_TRUE(watch.Wait(10000));
    RegistryHelper::ChangeWatch missing("NoSuchKey", HKEY_CURRENT_USER, UseRoot::Yes);
    EXPECT_FALSE(missing.Armed());
    EXPECT_FALSE(missing.Wait(0));
}

}  // namespace
