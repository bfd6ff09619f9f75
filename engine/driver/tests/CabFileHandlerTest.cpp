/*
 * Exercises CabFileHandler on real cabinet files that each test builds in a new media folder.
 * CheckFiles is judged by its result and its log lines, ExtractFiles also by the folder it hands
 * back and by what it leaves in the temporary folder. Extraction tests force an operating system
 * type first, and TearDown takes that setting back. A recurring pattern is to list the temporary
 * folder before the call and compare afterwards, which shows files left behind. Broken input is
 * made by building a good cabinet and then changing its bytes.
 */
#include "engine/driver/CabFileHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/setupapi/tests/CabinetMaker.h"
#include "platform/win/OsInfo.h"
#include "platform/win/Paths.h"
#include "support/MachineInfo.h"
#include "support/tests/SuiteFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::setupapi::testing;
using Strings = std::vector<std::string>;

// Compression comes last and has a default, so a case that does not care about it can leave it out
// of its braces.
struct Cabinet {
    std::string name;
    std::vector<Member> members;
    Compression compression = Compression::Mszip;
};

class CabFileHandlerTest : public support::testing::SuiteTest {
protected:
    // Set in the constructor, so it is in place before GoogleTest calls SetUp.
    CabFileHandlerTest() { m_options.installBundles = false; }
    void TearDown() override {
        // The forced system type outlives a test object, so it is cleared here, before the base
        // class tears down; otherwise a later test could run under it.
        platform::SetOsTypeForTesting(std::nullopt);
        SuiteTest::TearDown();
    }

    // A fresh media folder holding `cabinets` (and a stray file that is no
    // cabinet).
    fs::path Media(const std::vector<Cabinet>& cabinets) {
        // The counter gives each call a folder of its own, so a loop that calls Media repeatedly
        // never sees the cabinets of an earlier round.
        const auto folder = Root() / ("media" + std::to_string(m_folders++));
        fs::create_directories(folder);
        WriteBytes(folder / "readme.txt", "not a cabinet");
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and
        // cannot be used in a function that returns one.
        for (const auto& cabinet : cabinets) EXPECT_TRUE(MakeCabinet(folder / cabinet.name, cabinet.members, cabinet.compression));
        return folder;
    }

    // Keeps only entries that begin with the handler's class name and cuts each at its first tab,
    // so tests compare the message without what follows it. An entry without a tab is kept whole.
    std::vector<std::string> CabLog() const {
        std::vector<std::string> lines;
        for (const auto& entry : LogEntries()) {
            if (entry.rfind("CabFileHandler::", 0) == 0) lines.push_back(entry.substr(0, entry.find('\t')));
        }
        return lines;
    }
    fs::path Temp() const { return MachineInfo::GetTempDirectory(); }
    // Compares by name only: a file whose contents changed in place would not show here, which is
    // why the extraction test reads its bystander file back as well.
    std::set<std::string> TempEntries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Temp())) names.insert(entry.path().filename().string());
        return names;
    }

    int m_folders = 0;
};

// The log holds the lines expected from a single CheckFiles call; the loop below accounts for
// making two.
struct CheckCase {
    const char* name;
    std::vector<Cabinet> cabinets;
    Strings files;
    bool found;
    Strings log;
};

TEST_F(CabFileHandlerTest, ChecksThatEveryFileLiesInACabinet) {
    const CheckCase cases[] = {
        {"a folder without cabinets fails without a log line", {}, {"a.dll"}, false, {}},
        {"names that differ only in case are found",
         {{"DRIVER.CAB", {{"PSCRIPT.DLL", "p"}, {"Jet5.Ppd", "j"}}, Compression::Stored}},
         {"pscript.dll", "JET5.PPD"}, true, {}},
        {"files spread over two cabinets, one standing in both",
         {{"a.cab", {{"a.dll", "1"}, {"common.hlp", "1"}}}, {"b.cab", {{"b.dll", "2"}, {"common.hlp", "2"}}}},
         {"a.dll", "b.dll", "common.hlp"}, true, {}},
        {"the first missing file is named",
         {{"a.cab", {{"a.dll", "a"}}}}, {"a.dll", "x.dll", "y.dll"}, false,
         {"CabFileHandler::CheckCabFiles - At least one missing driver file: x.dll"}},
        {"the empty entries that lead the list are not looked for", {{"a.cab", {{"a.dll", "a"}}}},
         {"", "", "", "a.dll"}, true, {}},
        {"no files at all", {{"a.cab", {{"a.dll", "a"}}}}, {}, false,
         {"CabFileHandler::CheckCabFiles - no known copy files"}},
        {"only empty entries", {{"a.cab", {{"a.dll", "a"}}}}, {"", "", ""}, false,
         {"CabFileHandler::CheckCabFiles - no known copy files"}},
        {"a name with shell characters is just a name", {{"a.cab", {{"a.dll&x", "a"}}}}, {"a.dll&x"}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = Media(c.cabinets);
        CabFileHandler handler;
        // With and without the final separator.
        EXPECT_EQ(handler.CheckFiles(c.files, folder.string()), c.found);
        EXPECT_EQ(handler.CheckFiles(c.files, folder.string() + "/"), c.found);
        Strings expected;
        // Each case calls CheckFiles twice, so each expected line has to appear twice.
        for (const auto& line : c.log) expected.insert(expected.end(), {line, line});
        EXPECT_EQ(CabLog(), expected);
        // Removing the log gives the next case an empty one; otherwise its comparison would
        // include the lines of this case.
        fs::remove(LogPath());
    }
}

TEST_F(CabFileHandlerTest, RefusesCabinetsThatCannotBeRead) {
    const auto folder = Media({{"b.cab", {{"a.dll", "a"}}}});
    WriteBytes(folder / "a.cab", "MSCF and then nothing of a cabinet");
    CabFileHandler handler;
    // The wanted file does lie in the readable b.cab, yet the check must fail: one unreadable
    // cabinet spoils the folder. The log must hold exactly one line, naming a.cab.
    EXPECT_FALSE(handler.CheckFiles({"a.dll"}, folder.string()));
    EXPECT_EQ(CabLog(), Strings{"CabFileHandler::CheckCabFiles - cabinet unreadable: a.cab"});
}

// A member named with a path is never matched, whatever the list asks.
TEST_F(CabFileHandlerTest, RefusesMembersNamedWithAPath) {
    for (const char* hostile : {"..\\evil.dll", "/etc/evil.d", "C:\\evil.dll", "sub\\ev.dll"}) {
        SCOPED_TRACE(hostile);
        // The cabinet is built with a harmless name of equal length, 11 letters Q for
        // "..\evil.dll", so that the rename does not change the length of the stored name.
        const std::string placeholder(std::strlen(hostile), 'Q');
        const auto folder = Media({{"h.cab", {{placeholder, "evil"}, {"good.dll", "good"}}}});
        ASSERT_TRUE(RenameMember(folder / "h.cab", placeholder, hostile));
        platform::SetOsTypeForTesting(MachineInfo::kWindows98);
        const auto tempBefore = TempEntries();
        CabFileHandler handler;
        std::string out = folder.string();
        // Asks first for the stored name with its path, then for the last part alone. Neither may
        // match, and the presence of good.dll in the same list must not turn the result into
        // success.
        EXPECT_FALSE(handler.ExtractFiles({"good.dll", hostile}, out));
        EXPECT_FALSE(handler.ExtractFiles({"good.dll", std::string(platform::FileNameOf(hostile))}, out));
        // After a failure the in-out argument must still name the media folder, so a caller is not
        // sent to a folder without files.
        EXPECT_EQ(out, folder.string());
        EXPECT_EQ(TempEntries(), tempBefore);
        const auto log = CabLog();
        EXPECT_NE(std::find(log.begin(), log.end(), "CabFileHandler::FileInCabinetCallback - member name refused: h.cab"),
                  log.end());
        EXPECT_FALSE(fs::exists(Root() / "evil.dll"));
        EXPECT_FALSE(fs::exists(folder.parent_path() / "evil.dll"));
        fs::remove(LogPath());
    }
}

TEST_F(CabFileHandlerTest, ExtractsOnWindows98IntoAPrivateFolder) {
    for (const auto compression : {Compression::Stored, Compression::Mszip}) {
        SCOPED_TRACE(compression == Compression::Stored ? "stored" : "MSZIP");
        const std::string big = Text("big", 200000);
        // b.dll lies only in the second cabinet; common.hlp in both, so the
        // first one's copy must win.
        const auto folder = Media({{"a.cab", {{"A.DLL", big}, {"common.hlp", "first"}}, compression},
                                   {"b.cab", {{"b.dll", "bee"}, {"common.hlp", "second"}}, compression}});
        // Same-named files in the shared temporary folder stay as they are.
        WriteBytes(Temp() / "b.dll", "someone else's");
        // Taken after the bystander b.dll was written, so the final comparison also demands that
        // this file is still there.
        const auto tempBefore = TempEntries();
        platform::SetOsTypeForTesting(MachineInfo::kWindows98);

        std::string out = folder.string();
        fs::path extracted;
        {
            // The handler lives in an inner block because its destruction is under test: the
            // extracted files must exist while it lives, and the folder must be gone after the
            // block.
            CabFileHandler handler;
            // The list differs from the cabinet in case and starts with an empty entry. The files
            // must come out under the spelling asked for, "a.dll" for the member "A.DLL", and the
            // empty entry must add nothing.
            ASSERT_TRUE(handler.ExtractFiles({"", "a.dll", "B.dll", "COMMON.HLP"}, out));
            ASSERT_EQ(out.back(), '/');
            // With the final separator, parent_path removes only that separator and yields the
            // extraction folder itself. Without it the result would be one level too high, hence
            // the check before.
            extracted = fs::path(out).parent_path();
            EXPECT_EQ(extracted.parent_path(), Temp().parent_path());
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(extracted)) names.insert(entry.path().filename().string());
            EXPECT_EQ(names, (std::set<std::string>{"a.dll", "B.dll", "COMMON.HLP"}));
            EXPECT_EQ(ReadBytes(extracted / "a.dll"), big);
            EXPECT_EQ(ReadBytes(extracted / "B.dll"), "bee");
            EXPECT_EQ(ReadBytes(extracted / "COMMON.HLP"), "first");

            // cabextract, the independent reader, gets the same bytes.
            const auto check = Root() / ("cabextract" + std::to_string(m_folders));
            ASSERT_TRUE(RunTool({"/usr/bin/cabextract", "-q", "-d", check.string(), (folder / "a.cab").string()}));
            EXPECT_EQ(ReadBytes(check / "A.DLL"), ReadBytes(extracted / "a.dll"));
        }
        EXPECT_FALSE(fs::exists(extracted));
        EXPECT_EQ(TempEntries(), tempBefore);
        EXPECT_EQ(ReadBytes(Temp() / "b.dll"), "someone else's");
        // The second round of the loop uses the same temporary folder, so the bystander is removed
        // before it begins.
        fs::remove(Temp() / "b.dll");
    }
}

TEST_F(CabFileHandlerTest, ExtractsOnlyOnWindows98) {
    const auto folder = Media({{"a.cab", {{"a.dll", "a"}}}});
    for (const int osType : {MachineInfo::kWindows95, MachineInfo::kWindows2000, MachineInfo::kWindowsNT4}) {
        SCOPED_TRACE(osType);
        platform::SetOsTypeForTesting(osType);
        const auto tempBefore = TempEntries();
        CabFileHandler handler;
        std::string out = folder.string();
        // On these systems the call succeeds without doing any work: the path stays the media
        // folder and the temporary folder gains nothing.
        EXPECT_TRUE(handler.ExtractFiles({"a.dll"}, out));
        EXPECT_EQ(out, folder.string());
        EXPECT_EQ(TempEntries(), tempBefore);
    }
}

TEST_F(CabFileHandlerTest, AMemberBeyondTheDriverBoundIsNotExtracted) {
    const auto folder = Media({{"a.cab", {{"a.dll", "a"}, {"huge.dll", "tiny"}}, Compression::Stored}});
    // Only the size stated for the member changes, to 4294967280 bytes, while its contents stay
    // the four letters "tiny". The refusal therefore has to come from the stated size.
    ASSERT_TRUE(SetMemberSize(folder / "a.cab", "huge.dll", 0xFFFFFFF0u));
    platform::SetOsTypeForTesting(MachineInfo::kWindows98);
    const auto tempBefore = TempEntries();
    CabFileHandler handler;
    std::string out = folder.string();
    // The list also names a.dll, which is small and present, but one oversized member fails the
    // whole call and nothing may remain of either.
    EXPECT_FALSE(handler.ExtractFiles({"a.dll", "huge.dll"}, out));
    EXPECT_EQ(out, folder.string());
    EXPECT_EQ(TempEntries(), tempBefore);
    const auto log = CabLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "CabFileHandler::ExtractFromCabinet - driver files too large: huge.dll"),
              log.end());
}

// Damaged cabinets fail the check or the extraction, or (where the damage
// misses what is read) extract whole files; never a crash, never files
// left in the temporary folder after a failure.
TEST_F(CabFileHandlerTest, DamagedCabinetsGiveErrors) {
    platform::SetOsTypeForTesting(MachineInfo::kWindows98);
    for (const auto compression : {Compression::Stored, Compression::Mszip}) {
        SCOPED_TRACE(compression == Compression::Stored ? "stored" : "MSZIP");
        const auto folder = Media({{"a.cab", {{"a.dll", Text("a", 30000)}, {"b.dll", Text("b", 5000)}}, compression}});
        const std::string bytes = ReadBytes(folder / "a.cab");
        std::vector<std::string> variants;
        // The cuts fall at 10 bytes, inside the 36-byte cabinet header, at 60, at a third of the
        // file, and 2 bytes before its end. The explicit size_t gives the braced list the single
        // type it needs.
        for (const std::size_t cut : {std::size_t{10}, std::size_t{60}, bytes.size() / 3, bytes.size() - 2}) {
            variants.push_back(bytes.substr(0, cut));
        }
        // Steps of 3 cover the start densely, where the headers lie, at 0, 3, 6 and so on up to
        // 120. From there steps of 1499 sample the rest: 1619, 3118 and onwards.
        for (std::size_t at = 0; at < bytes.size(); at += (at < 120 ? 3 : 1499)) {
            std::string flipped = bytes;
            // The XOR value is not zero, so the byte is certain to differ from the original.
            flipped[at] = static_cast<char>(flipped[at] ^ 0xA5);
            variants.push_back(std::move(flipped));
        }
        const auto tempBefore = TempEntries();
        int failed = 0;
        for (std::size_t i = 0; i < variants.size(); ++i) {
            // The index in a failure message identifies the damage: 0 to 3 are the cuts, and 4
            // onwards are the flips, so 5 is the flip at byte 3.
            SCOPED_TRACE(i);
            WriteBytes(folder / "a.cab", variants[i]);
            // A new handler for each variant, destroyed at the end of the round, so that a folder
            // from a successful extraction does not disturb the comparison with tempBefore in a
            // later round.
            CabFileHandler handler;
            std::string out = folder.string();
            if (handler.ExtractFiles({"a.dll", "b.dll"}, out)) {
                // A flip in a member's size field changes what the cabinet
                // says the member is; its headers carry no checksum.
                EXPECT_NE(out, folder.string());
                EXPECT_TRUE(fs::is_regular_file(fs::path(out) / "a.dll"));
                EXPECT_TRUE(fs::is_regular_file(fs::path(out) / "b.dll"));
            } else {
                ++failed;
                EXPECT_EQ(out, folder.string());
                EXPECT_EQ(TempEntries(), tempBefore);
            }
        }
        // Every truncation fails; the checksums catch most flips.
        EXPECT_GT(failed, static_cast<int>(variants.size()) / 2);
    }
}

}  // namespace
