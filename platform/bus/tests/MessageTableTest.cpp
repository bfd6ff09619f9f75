#include "platform/bus/MessageTable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/bus/Bus.h"
#include "platform/bus/tests/BusTestSupport.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/MachineRoot.h"

namespace platform::bus {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::StartHelper;

std::filesystem::path TablePath() { return testing::BusFolderPath() / "messages.table"; }

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Reads "id NAME N" lines from a helper into `ids`.
void CollectIds(ChildProcess& child, std::size_t count, std::map<std::string, UINT>& ids) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto line = child.WaitForLine("id ", 30s);
        ASSERT_TRUE(line) << "helper gave no id";
        const auto space = line->rfind(' ');
        ids[line->substr(0, space)] = static_cast<UINT>(std::stoul(line->substr(space + 1)));
    }
}

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<std::pair<UINT, std::string>> entries;
    std::vector<std::size_t> refused;
};

TEST(BusMessageTableParse, KeepsValidLinesAndRefusesTheRest) {
    const ParseCase cases[] = {
        {"one line", "C001 QuillonStartCoralt\n", {{0xC001, "QuillonStartCoralt"}}, {}},
        {"spaces belong to the name", "C000 Launch Quillon Options Dlg\n", {{0xC000, "Launch Quillon Options Dlg"}}, {}},
        {"highest id", "FFFF Last\n", {{0xFFFF, "Last"}}, {}},
        {"below the range", "BFFF Low\n", {}, {1}},
        {"lower-case hex", "c001 Lower\n", {}, {1}},
        {"three digits", "C01 Short\n", {}, {1}},
        {"no separator", "C001Name\n", {}, {1}},
        {"empty name", "C001 \n", {}, {1}},
        {"control character in the name", "C001 Tab\there\n", {}, {1}},
        {"carriage return", "C001 Name\r\n", {}, {1}},
        {"empty line", "\nC002 After\n", {{0xC002, "After"}}, {1}},
        {"last line cut short", "C001 Whole\nC002 Cut", {{0xC001, "Whole"}}, {2}},
        {"repeated id keeps the first", "C001 First\nC001 Second\n", {{0xC001, "First"}}, {2}},
        {"repeated name in other case keeps the first", "C001 Name\nC002 NAME\n", {{0xC001, "Name"}}, {2}},
        {"binary garbage between good lines", "C001 A\n\xff\xfe\x01garbage\nC002 B\n", {{0xC001, "A"}, {0xC002, "B"}}, {2}},
        {"name of 255 bytes", "C001 " + std::string(255, 'n') + "\n", {{0xC001, std::string(255, 'n')}}, {}},
        {"name of 256 bytes", "C001 " + std::string(256, 'n') + "\n", {}, {1}},
        {"NUL inside", std::string("C001 A\0B\n", 9), {}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> refused;
        const auto entries = MessageTable::Parse(c.text, &refused);
        std::vector<std::pair<UINT, std::string>> got;
        for (const auto& entry : entries) got.emplace_back(entry.id, entry.name);
        EXPECT_EQ(got, c.entries);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(BusMessageTableParse, NextIdFollowsTheHighestThenFillsGaps) {
    EXPECT_EQ(MessageTable::NextId({}), 0xC000u);
    EXPECT_EQ(MessageTable::NextId({{0xC000, "a"}, {0xC005, "b"}}), 0xC006u);
    EXPECT_EQ(MessageTable::NextId({{0xFFFF, "top"}, {0xC000, "a"}}), 0xC001u);
    std::vector<MessageTableEntry> full;
    for (UINT id = kFirstMessageId; id <= kLastMessageId; ++id) full.push_back({id, std::to_string(id)});
    EXPECT_EQ(MessageTable::NextId(full), 0u);
}

class BusRegisterWindowMessageTest : public platform::testing::MachineRootTest {};

TEST_F(BusRegisterWindowMessageTest, SameNameAnyCaseSameIdOtherNamesDiffer) {
    const UINT start = RegisterWindowMessage("QuillonStartCoralt");
    ASSERT_NE(start, 0u);
    EXPECT_GE(start, 0xC000u);
    EXPECT_LE(start, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessage("quillonstartcoralt"), start);
    EXPECT_EQ(RegisterWindowMessage("QUILLONSTARTCORALT"), start);
    const UINT quit = RegisterWindowMessage("QuillonQuitCoralt");
    ASSERT_NE(quit, 0u);
    EXPECT_NE(quit, start);
    EXPECT_NE(RegisterWindowMessage("Launch Quillon Options Dlg"), quit);
    // The first spelling is the one kept.
    EXPECT_NE(ReadFile(TablePath()).find(" QuillonStartCoralt\n"), std::string::npos);
}

TEST_F(BusRegisterWindowMessageTest, RefusesInvalidNames) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"256 bytes", std::string(256, 'x')},
        {"newline", "two\nlines"},
        {"escape character", "a\x1b" "b"},
    };
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(RegisterWindowMessage(c.text.c_str()), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_NE(RegisterWindowMessage(std::string(255, 'x').c_str()), 0u);
}

TEST_F(BusRegisterWindowMessageTest, DamagedTableKeepsItsValidLinesAndGrowsSafely) {
    WriteFile(TablePath(), "C010 Kept\ngarbage line\n\xff\xff\xff\nC011 Also Kept\nC012 kept\nD000 Cut sh");
    testing::LogCapture log;
    EXPECT_EQ(RegisterWindowMessage("KEPT"), 0xC010u);
    EXPECT_EQ(RegisterWindowMessage("also kept"), 0xC011u);
    EXPECT_TRUE(log.Contains("refused line 2 of")) << log.All();
    EXPECT_TRUE(log.Contains("refused line 6 of")) << log.All();

    // The repeated name on line 5 holds no id, and the cut-short line goes
    // before the new name is appended: ended by a newline it would read as
    // a valid line of its own.
    const UINT fresh = RegisterWindowMessage("Cut short");
    EXPECT_EQ(fresh, 0xC012u);
    std::vector<std::size_t> refused;
    const std::string table = ReadFile(TablePath());
    const auto entries = MessageTable::Parse(table, &refused);
    ASSERT_EQ(entries.size(), 3u) << table;
    EXPECT_EQ(entries[2].name, "Cut short");
    EXPECT_EQ(entries[2].id, fresh);
    EXPECT_EQ(refused, (std::vector<std::size_t>{2, 3, 5}));
}

TEST_F(BusRegisterWindowMessageTest, TableThatIsNoFileIsAnErrorNotACrash) {
    std::filesystem::create_directories(TablePath());
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessage("Anything"), 0u);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);

    std::filesystem::remove(TablePath());
    WriteFile(Root() / "elsewhere", "C000 Planted\n");
    std::filesystem::create_symlink(Root() / "elsewhere", TablePath());
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessage("Planted"), 0u) << "a link must not be followed";
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

TEST_F(BusRegisterWindowMessageTest, TableIsSharedByEveryUser) {
    ASSERT_NE(RegisterWindowMessage("First"), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(TablePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    ASSERT_EQ(::stat(testing::BusFolderPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 01777u);
}

TEST_F(BusRegisterWindowMessageTest, AnotherProcessGetsTheSameIds) {
    const UINT start = RegisterWindowMessage("QuillonStartCoralt");
    ASSERT_NE(start, 0u);
    auto child = StartHelper({"register", "quillonSTARTcoralt", "QuillonStopOstrel"});
    ASSERT_TRUE(child);
    std::map<std::string, UINT> ids;
    CollectIds(*child, 2, ids);
    EXPECT_EQ(ids["quillonSTARTcoralt"], start);
    // Registered first by the other process: this one finds it.
    EXPECT_EQ(RegisterWindowMessage("QUILLONSTOPOSTREL"), ids["QuillonStopOstrel"]);
    EXPECT_NE(ids["QuillonStopOstrel"], start);
}

TEST_F(BusRegisterWindowMessageTest, ConcurrentFirstRegistrationsAgree) {
    std::vector<std::string> arguments{"register", "--wait"};
    for (int i = 0; i < 20; ++i) arguments.push_back("Race" + std::to_string(i));
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 8; ++i) {
        children.push_back(StartHelper(arguments));
        ASSERT_TRUE(children.back());
    }
    for (auto& child : children) ASSERT_TRUE(child->WriteLine("go"));
    std::vector<std::map<std::string, UINT>> results(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) CollectIds(*children[i], 20, results[i]);
    std::set<UINT> distinct;
    for (const auto& [name, id] : results[0]) distinct.insert(id);
    EXPECT_EQ(distinct.size(), 20u) << "different names share an id";
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << "process " << i;

    std::vector<std::size_t> refused;
    const auto entries = MessageTable::Parse(ReadFile(TablePath()), &refused);
    EXPECT_EQ(entries.size(), 20u) << "each name is written once";
    EXPECT_TRUE(refused.empty());
}

}  // namespace
}  // namespace platform::bus
