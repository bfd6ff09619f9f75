#include "support/IniEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/testing/ScratchRoot.h"
#include "platform/win/Errors.h"
#include "support/tests/SuiteFixture.h"

namespace {

class IniEngineTest : public platform::testing::MachineRootTest {
protected:
    std::filesystem::path File() const { return Root() / "test.ini"; }
    void Write(std::string_view content) const { support::testing::WriteFile(File(), content); }
    std::string Read() const { return support::testing::ReadFile(File()); }
    std::vector<std::string> Section(std::string_view section) const {
        std::vector<std::string> entries{"<missing>"};
        (void)IniEngine::ReadSection(File(), section, entries);
        return entries;
    }
};

TEST_F(IniEngineTest, FindsSectionsAndKeysWithoutCase) {
    Write("[Drivers]\nLaser=1\n");
    std::string value;
    EXPECT_TRUE(IniEngine::ReadString(File(), "DRIVERS", "laser", value));
    EXPECT_EQ(value, "1");
    EXPECT_EQ(IniEngine::WriteString(File(), "drivers", "LASER", "2"), ERROR_SUCCESS);
    // One entry, with the spelling the file had.
    EXPECT_EQ(Read(), "[Drivers]\nLaser=2\n");
    EXPECT_EQ(IniEngine::DeleteKey(File(), "dRiVeRs", "lAsEr"), ERROR_SUCCESS);
    EXPECT_EQ(Read(), "[Drivers]\n");
}

TEST_F(IniEngineTest, KeepsOrderCommentsAndUnknownLines) {
    Write("; header comment\n"
          "[B]\n"
          "z=1\n"
          "garbage line\n"
          "a=1\n"
          "\n"
          "; comment of C\n"
          "[C]\n"
          "k=1\n");
    ASSERT_EQ(IniEngine::WriteString(File(), "B", "m", "1"), ERROR_SUCCESS);
    ASSERT_EQ(IniEngine::WriteString(File(), "New", "n", "1"), ERROR_SUCCESS);
    ASSERT_EQ(IniEngine::WriteString(File(), "C", "k", "x"), ERROR_SUCCESS);
    EXPECT_EQ(Read(),
              "; header comment\n"
              "[B]\n"
              "z=1\n"
              "garbage line\n"
              "a=1\n"
              "m=1\n"
              "\n"
              "; comment of C\n"
              "[C]\n"
              "k=x\n"
              "[New]\n"
              "n=1\n");
    EXPECT_EQ(Section("B"), (std::vector<std::string>{"z=1", "garbage line", "a=1", "m=1"}));
    std::vector<std::string> names;
    ASSERT_TRUE(IniEngine::ReadSectionNames(File(), names));
    EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "New"}));
}

TEST_F(IniEngineTest, ToleratesAndKeepsCrLf) {
    Write("[S]\r\nk = v \r\n[T]\r\nx=1\r\n");
    std::string value;
    EXPECT_TRUE(IniEngine::ReadString(File(), "S", "k", value));
    EXPECT_EQ(value, "v");
    EXPECT_EQ(Section("S"), (std::vector<std::string>{"k=v"}));
    ASSERT_EQ(IniEngine::WriteString(File(), "S", "new", "1"), ERROR_SUCCESS);
    EXPECT_EQ(Read(), "[S]\r\nk = v \r\nnew=1\r\n[T]\r\nx=1\r\n");
}

TEST_F(IniEngineTest, FirstOfDuplicatesWins) {
    Write("[S]\nk=first\nk=second\n[s]\nk=third\nother=1\n");
    std::string value;
    EXPECT_TRUE(IniEngine::ReadString(File(), "S", "K", value));
    EXPECT_EQ(value, "first");
    EXPECT_FALSE(IniEngine::ReadString(File(), "S", "other", value));
    std::vector<std::string> names;
    ASSERT_TRUE(IniEngine::ReadSectionNames(File(), names));
    EXPECT_EQ(names, (std::vector<std::string>{"S"}));
    ASSERT_EQ(IniEngine::WriteString(File(), "S", "k", "new"), ERROR_SUCCESS);
    EXPECT_EQ(Read(), "[S]\nk=new\nk=second\n[s]\nk=third\nother=1\n");
    // Deleting leaves the key absent, not its next duplicate visible.
    ASSERT_EQ(IniEngine::DeleteKey(File(), "S", "k"), ERROR_SUCCESS);
    EXPECT_FALSE(IniEngine::ReadString(File(), "S", "k", value));
    ASSERT_EQ(IniEngine::DeleteSection(File(), "S"), ERROR_SUCCESS);
    EXPECT_EQ(Read(), "");
}

TEST_F(IniEngineTest, RefusesNamesThatWouldNotReadBack) {
    struct Case {
        const char* name;
        std::string section;
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        {"bracket in section", "a]b", "k", "1"},
        {"opening bracket in section", "[a", "k", "1"},
        {"line end in section", "a\nb", "k", "1"},
        {"CR in section", "a\rb", "k", "1"},
        {"NUL in section", std::string("a\0b", 3), "k", "1"},
        {"empty section", "", "k", "1"},
        {"blank around section", " a", "k", "1"},
        {"equals in key", "s", "a=b", "1"},
        {"bracket in key", "s", "[k]", "1"},
        {"line end in key", "s", "k\nx=1", "1"},
        {"NUL in key", "s", std::string("k\0", 2), "1"},
        {"comment key", "s", ";k", "1"},
        {"empty key", "s", "", "1"},
        {"blank around key", "s", "k ", "1"},
        {"line end in value", "s", "k", "1\n[evil]"},
        {"NUL in value", "s", "k", std::string("1\0", 2)},
    };
    Write("[s]\nkeep=1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IniEngine::WriteString(File(), c.section, c.key, c.value), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(IniEngine::DeleteKey(File(), "s", "a=b"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(IniEngine::DeleteSection(File(), "a]"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Read(), "[s]\nkeep=1\n");
    // What is allowed: backslashes, blanks inside, non-ASCII.
    EXPECT_EQ(IniEngine::WriteString(File(), "HP LaserJet 4/4M", "\\\\computer", "1"), ERROR_SUCCESS);
    EXPECT_EQ(IniEngine::WriteString(File(), "Pilote \xC3\xA9", "k", "1"), ERROR_SUCCESS);
    std::string value;
    EXPECT_TRUE(IniEngine::ReadString(File(), "hp laserjet 4/4m", "\\\\COMPUTER", value));
}

TEST_F(IniEngineTest, ReadsDamagedFilesWithoutHarm) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> sEntries;  // of section "S"; "<missing>" when none
    };
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37) & 0xFF);
    const Case cases[] = {
        {"no final line end", "[S]\nk=1", {"k=1"}},
        {"header without closing bracket", "[S\nk=1\n[S]\nj=1\n", {"j=1"}},
        {"NUL bytes", std::string("[S]\nk\0=1\n", 9), {std::string("k\0=1", 4)}},
        {"text after the header", "[S] trailing\nk=1\n", {"k=1"}},
        {"binary garbage", binary, {"<missing>"}},
        {"empty file", "", {"<missing>"}},
        {"only line ends", "\n\r\n\n", {"<missing>"}},
        {"a very long line", "[S]\nk=" + std::string(1 << 20, 'v') + "\n", {"k=" + std::string(1 << 20, 'v')}},
        {"key without value", "[S]\n=1\nlonely\n", {"=1", "lonely"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.content);
        EXPECT_EQ(Section("S"), c.sEntries);
        // A change keeps everything else of the damaged file.
        ASSERT_EQ(IniEngine::WriteString(File(), "Added", "k", "1"), ERROR_SUCCESS);
        std::string value;
        EXPECT_TRUE(IniEngine::ReadString(File(), "Added", "k", value));
        EXPECT_EQ(Section("S"), c.sEntries);
    }
}

TEST_F(IniEngineTest, MissingFileAndSection) {
    std::string value = "kept";
    EXPECT_FALSE(IniEngine::ReadString(File(), "S", "k", value));
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(Section("S"), (std::vector<std::string>{"<missing>"}));
    std::vector<std::string> names{"kept"};
    EXPECT_FALSE(IniEngine::ReadSectionNames(File(), names));
    EXPECT_EQ(names, (std::vector<std::string>{"kept"}));
    // Deleting from a file that is not there makes none.
    EXPECT_EQ(IniEngine::DeleteKey(File(), "S", "k"), ERROR_SUCCESS);
    EXPECT_EQ(IniEngine::DeleteSection(File(), "S"), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(File()));
    // Writing makes file and section.
    ASSERT_EQ(IniEngine::WriteString(File(), "S", "k", "1"), ERROR_SUCCESS);
    EXPECT_EQ(Read(), "[S]\nk=1\n");
    Write("[Empty]\n[Other]\nx=1\n");
    EXPECT_EQ(Section("Empty"), std::vector<std::string>{});
    EXPECT_EQ(IniEngine::WriteString(Root() / "no/such/folder.ini", "S", "k", "1"), ERROR_PATH_NOT_FOUND);
}

TEST_F(IniEngineTest, WritesReplaceTheFileWholeAndKeepItsMode) {
    Write("[S]\nk=1\n");
    ASSERT_EQ(::chmod(File().c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(File().c_str(), &before), 0);
    ASSERT_EQ(IniEngine::WriteString(File(), "S", "j", "1"), ERROR_SUCCESS);
    struct stat after {};
    ASSERT_EQ(::stat(File().c_str(), &after), 0);
    // A new file renamed over the old one: a reader holding the old one
    // never sees it half written.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Root())) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
    // A write that changes nothing leaves the file as it is.
    ASSERT_EQ(IniEngine::WriteString(File(), "S", "j", "1"), ERROR_SUCCESS);
    struct stat unchanged {};
    ASSERT_EQ(::stat(File().c_str(), &unchanged), 0);
    EXPECT_EQ(unchanged.st_ino, after.st_ino);
}

TEST_F(IniEngineTest, CopiesOverTheTarget) {
    const std::filesystem::path target = Root() / "target.ini";
    Write("[A]\nx=1\n");
    EXPECT_EQ(IniEngine::CopyFile(File(), target), ERROR_SUCCESS);
    EXPECT_EQ(support::testing::ReadFile(target), "[A]\nx=1\n");
    EXPECT_EQ(IniEngine::CopyFile(Root() / "missing.ini", target), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(support::testing::ReadFile(target), "[A]\nx=1\n");
}

// Two processes each set 200 keys of their own in one file at the same
// time: every read-modify-write must see the other's last change.
TEST_F(IniEngineTest, TwoProcessesLoseNoKey) {
    constexpr int kKeys = 200;
    std::vector<pid_t> children;
    for (const char* prefix : {"first", "second"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kKeys; ++i) {
                if (IniEngine::WriteString(File(), "Keys", prefix + std::to_string(i), "1") != ERROR_SUCCESS) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> entries = Section("Keys");
    const std::set<std::string> unique(entries.begin(), entries.end());
    EXPECT_EQ(entries.size(), 2u * kKeys);
    EXPECT_EQ(unique.size(), 2u * kKeys);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_TRUE(unique.count("first" + std::to_string(i) + "=1"));
        EXPECT_TRUE(unique.count("second" + std::to_string(i) + "=1"));
    }
}

}  // namespace
