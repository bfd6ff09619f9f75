/*
 * Runs SetupIterateCabinetA over cabinets made on disk and checks the notifications, the files
 * written and the last error; one further test covers the lifetime of PrivateFolder. Recorder is
 * both the callback and its log: a test sets its answers, calls Iterate, then compares what was
 * recorded. ExtractTo builds the usual answer for a member to be written, and FilesBelow shows
 * what really reached the disk. Damaged and hostile inputs are good cabinets with altered bytes.
 */
#include "platform/setupapi/Cabinet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/setupapi/tests/CabinetMaker.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/LastError.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::setupapi::testing;

// Set before a call to prove that the call itself stored a last error; it differs from
// ERROR_SUCCESS and from each error the tests expect.
constexpr DWORD kPoison = 0xDEADBEEF;

// What one iteration told the callback; `decide` answers each member.
struct Recorder {
    // Takes the member by mutable reference, since an answer may also fill in FullTargetName or
    // Win32Error. The default skips, which makes a plain Recorder a lister.
    std::function<UINT(FILE_IN_CABINET_INFO_A&)> decide = [](FILE_IN_CABINET_INFO_A&) { return FILEOP_SKIP; };
    // Returned after each extraction; anything but NO_ERROR is expected to end the iteration.
    UINT extractedAnswer = NO_ERROR;
    std::vector<UINT> notifications;
    std::vector<std::string> names;
    std::vector<DWORD> sizes;
    std::string cabinetPath, cabinetFile;
    // One entry for each extraction notice, so its indexes match those of `names` only when no
    // member is skipped.
    std::vector<UINT> extractErrors;

    // Static so that it can be passed as a plain function pointer; `context` brings back the
    // Recorder that Iterate handed over. What `param1` points to depends on the notification, so
    // the kind must be tested before the cast. Whatever is neither cabinet information nor an
    // extraction notice is read as a member.
    static UINT Callback(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR) {
        auto& self = *static_cast<Recorder*>(context);
        self.notifications.push_back(notification);
        if (notification == SPFILENOTIFY_CABINETINFO) {
            const auto& info = *reinterpret_cast<const CABINET_INFO_A*>(param1);
            // Assigning to std::string copies the text, so the record stays valid after the
            // callback has returned.
            self.cabinetPath = info.CabinetPath;
            self.cabinetFile = info.CabinetFile;
            return NO_ERROR;
        }
        if (notification == SPFILENOTIFY_FILEEXTRACTED) {
            self.extractErrors.push_back(reinterpret_cast<const FILEPATHS_A*>(param1)->Win32Error);
            return self.extractedAnswer;
        }
        auto& member = *reinterpret_cast<FILE_IN_CABINET_INFO_A*>(param1);
        self.names.emplace_back(member.NameInCabinet);
        self.sizes.push_back(member.FileSize);
        return self.decide(member);
    }
    BOOL Iterate(const fs::path& cabinet) {
        SetLastError(kPoison);
        return SetupIterateCabinetA(cabinet.c_str(), 0, &Recorder::Callback, this);
    }
};

// Answers FILEOP_DOIT with `folder`/`name` as the target.
std::function<UINT(FILE_IN_CABINET_INFO_A&)> ExtractTo(const fs::path& folder, const std::string& name) {
    // The target path is captured by value, so the answer can outlive the arguments it was built
    // from.
    return [target = (folder / name).string()](FILE_IN_CABINET_INFO_A& member) {
        std::strcpy(member.FullTargetName, target.c_str());
        return FILEOP_DOIT;
    };
}

// Lists folders as well as files, by path relative to `folder`; a set makes comparisons
// independent of the order of the directory walk.
std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

class CabinetTest : public platform::testing::MachineRootTest {
protected:
    // Uses EXPECT_TRUE because the fatal ASSERT macros of GoogleTest work only in functions
    // returning void. After a failure the path is still returned, and the test goes on.
    fs::path Make(const std::string& name, const std::vector<Member>& members, Compression compression) {
        const auto path = Root() / name;
        EXPECT_TRUE(MakeCabinet(path, members, compression));
        return path;
    }
    // May be called repeatedly: an existing folder is kept with its content.
    fs::path Out() {
        const auto out = Root() / "out";
        fs::create_directories(out);
        return out;
    }
};

struct ListCase {
    const char* name;
    Compression compression;
    std::vector<Member> members;
};

// The names are compared twice, with the input list and with cabextract's listing, so an error
// shared by maker and reader would still show. The 70000-byte member exceeds the 32768-byte limit
// of a cabinet data block and so spans several; the empty one has no data at all.
TEST_F(CabinetTest, ListsMembersInDirectoryOrderAsCabextractDoes) {
    const ListCase cases[] = {
        {"one stored file", Compression::Stored, {{"PSCRIPT.DLL", Text("p", 5000)}}},
        {"several MSZIP files, one empty", Compression::Mszip,
         {{"a.dll", Text("a", 70000)}, {"b.ppd", ""}, {"Help File.hlp", Text("h", 300)}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cabinet = Make("list" + std::to_string(n++) + ".cab", c.members, c.compression);
        Recorder recorder;
        ASSERT_TRUE(recorder.Iterate(cabinet));
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        std::vector<std::string> names;
        std::vector<DWORD> sizes;
        for (const auto& m : c.members) {
            names.push_back(m.name);
            sizes.push_back(static_cast<DWORD>(m.content.size()));
        }
        EXPECT_EQ(recorder.names, names);
        EXPECT_EQ(recorder.names, ListWithCabextract(cabinet));
        EXPECT_EQ(recorder.sizes, sizes);
        EXPECT_EQ(recorder.notifications.front(), SPFILENOTIFY_CABINETINFO);
        // The folder comes with its trailing separator, so path and file name can be joined as
        // they are.
        EXPECT_EQ(recorder.cabinetPath, Root().string() + "/");
        EXPECT_EQ(recorder.cabinetFile, cabinet.filename().string());
        // Skipping writes nothing.
        EXPECT_TRUE(FilesBelow(Out()).empty());
    }
}

// The wanted member comes second, so the data of the skipped one must be passed over correctly to
// reach it. Its 100000 bytes also cross several data blocks, and the target name differs from the
// stored one to show that the callback's choice counts.
TEST_F(CabinetTest, ExtractsOnlyToTheCallersTarget) {
    for (const auto compression : {Compression::Stored, Compression::Mszip}) {
        SCOPED_TRACE(compression == Compression::Stored ? "stored" : "MSZIP");
        const std::string content = Text("x", 100000);
        const auto cabinet = Make(compression == Compression::Stored ? "s.cab" : "z.cab",
                                  {{"skip.dll", "no"}, {"take.dll", content}}, compression);
        const auto out = Root() / (compression == Compression::Stored ? "s" : "z");
        fs::create_directories(out);
        Recorder recorder;
        recorder.decide = [&](FILE_IN_CABINET_INFO_A& member) {
            return std::string(member.NameInCabinet) == "take.dll" ? ExtractTo(out, "Chosen.DLL")(member) : FILEOP_SKIP;
        };
        ASSERT_TRUE(recorder.Iterate(cabinet));
        // Exactly one entry: a skipped member gets no extraction notice.
        EXPECT_EQ(recorder.extractErrors, std::vector<UINT>{ERROR_SUCCESS});
        EXPECT_EQ(FilesBelow(out), std::set<std::string>{"Chosen.DLL"});
        EXPECT_EQ(ReadBytes(out / "Chosen.DLL"), content);
    }
}

TEST_F(CabinetTest, RefusesWhatIsNotACabinet) {
    const auto text = Root() / "text.cab";
    // Begins with the right signature, so a check of the first four bytes alone would let it
    // through.
    WriteBytes(text, "MSCF but not really a cabinet at all");
    const auto empty = Root() / "empty.cab";
    WriteBytes(empty, "");
    struct Case {
        const char* name;
        fs::path path;
        DWORD error;
    } cases[] = {
        {"missing file", Root() / "none.cab", ERROR_FILE_NOT_FOUND},
        {"a folder", Root(), ERROR_INVALID_DATA},
        {"text", text, ERROR_INVALID_DATA},
        {"empty file", empty, ERROR_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        EXPECT_FALSE(recorder.Iterate(c.path));
        EXPECT_EQ(GetLastError(), c.error);
        // Refusal must come before the first notification, the cabinet information included.
        EXPECT_TRUE(recorder.notifications.empty());
    }
    SetLastError(kPoison);
    EXPECT_FALSE(SetupIterateCabinetA(nullptr, 0, &Recorder::Callback, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CabinetTest, CallbackAnswersStopTheIteration) {
    const auto cabinet = Make("stop.cab", {{"a.dll", "a"}, {"b.dll", "b"}}, Compression::Mszip);
    {
        SCOPED_TRACE("abort with the callback's error");
        Recorder recorder;
        recorder.decide = [](FILE_IN_CABINET_INFO_A& member) {
            // An error placed in the member structure before FILEOP_ABORT becomes the last error
            // of the whole call.
            member.Win32Error = ERROR_DISK_FULL;
            return FILEOP_ABORT;
        };
        EXPECT_FALSE(recorder.Iterate(cabinet));
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
        // The second member was never offered to the callback.
        EXPECT_EQ(recorder.names.size(), 1u);
    }
    {
        SCOPED_TRACE("abort without an error");
        Recorder recorder;
        recorder.decide = [](FILE_IN_CABINET_INFO_A&) { return FILEOP_ABORT; };
        EXPECT_FALSE(recorder.Iterate(cabinet));
        // With no error from the callback, the abort is reported as ERROR_CANCELLED.
        EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    }
    {
        SCOPED_TRACE("an error answered to the extraction");
        Recorder recorder;
        recorder.decide = ExtractTo(Out(), "x");
        // The extraction itself succeeds here; it is the answer to the notice that stops the run
        // before b.dll.
        recorder.extractedAnswer = ERROR_WRITE_FAULT;
        EXPECT_FALSE(recorder.Iterate(cabinet));
        EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
        EXPECT_EQ(recorder.names.size(), 1u);
    }
    {
        SCOPED_TRACE("extraction without a target");
        Recorder recorder;
        // FILEOP_DOIT with FullTargetName left unfilled fails the whole iteration, unlike the
        // unusable target in the next case.
        recorder.decide = [](FILE_IN_CABINET_INFO_A&) { return FILEOP_DOIT; };
        EXPECT_FALSE(recorder.Iterate(cabinet));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    {
        SCOPED_TRACE("a target in a folder that does not exist");
        Recorder recorder;
        recorder.decide = ExtractTo(Root() / "no" / "such", "x");
        EXPECT_TRUE(recorder.Iterate(cabinet));
        // A target that cannot be written is reported for that member only. Recorder answers
        // NO_ERROR, so the iteration goes on to the second member and returns TRUE.
        EXPECT_EQ(recorder.extractErrors, (std::vector<UINT>{ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND}));
    }
}

// Hostile names are reported as they stand, and writing still goes only
// where the callback says.
TEST_F(CabinetTest, HostileMemberNamesAreOnlyReported) {
    const char* hostile[] = {"..\\evil.dll", "/etc/evil.d", "C:\\evil.dll", "../../evil1"};
    int n = 0;
    for (const char* name : hostile) {
        SCOPED_TRACE(name);
        // Such names cannot be given to MakeCabinet, which first writes each member to disk under
        // its name. A run of Q of equal length is stored instead and overwritten in place, which
        // keeps the offsets in the cabinet valid.
        const std::string placeholder(std::strlen(name), 'Q');
        const auto cabinet = Make("hostile" + std::to_string(n) + ".cab", {{placeholder, "evil"}}, Compression::Mszip);
        ASSERT_TRUE(RenameMember(cabinet, placeholder, name));
        const auto out = Root() / ("h" + std::to_string(n++));
        fs::create_directories(out);
        // Taken after the cabinet and the output folder exist, so the only permitted difference
        // afterwards is safe.dll.
        const auto before = FilesBelow(Root());
        Recorder recorder;
        recorder.decide = ExtractTo(out, "safe.dll");
        ASSERT_TRUE(recorder.Iterate(cabinet));
        EXPECT_EQ(recorder.names, std::vector<std::string>{name});
        auto after = FilesBelow(Root());
        after.erase((out / "safe.dll").lexically_relative(Root()).string());
        EXPECT_EQ(after, before);
    }
}

TEST_F(CabinetTest, SizeBeyondTheBoundIsNotWritten) {
    const auto cabinet = Make("big.cab", {{"big.dll", "small really"}}, Compression::Stored);
    // The directory now claims almost 4 GiB for a member of 12 bytes. The refusal arrives through
    // the extraction notice, so the iteration still returns TRUE.
    ASSERT_TRUE(SetMemberSize(cabinet, "big.dll", 0xFFFFFFF0u));
    Recorder recorder;
    recorder.decide = ExtractTo(Out(), "big.dll");
    EXPECT_TRUE(recorder.Iterate(cabinet));
    EXPECT_EQ(recorder.extractErrors, std::vector<UINT>{ERROR_FILE_TOO_LARGE});
    EXPECT_FALSE(fs::exists(Out() / "big.dll"));
}

// Truncated and bit-flipped cabinets give errors, or members that read as
// they stand, never a crash; a failed member leaves no file behind.
TEST_F(CabinetTest, DamagedCabinetsFailCleanly) {
    for (const auto compression : {Compression::Stored, Compression::Mszip}) {
        SCOPED_TRACE(compression == Compression::Stored ? "stored" : "MSZIP");
        const auto good = Make("good.cab", {{"a.dll", Text("a", 40000)}, {"b.dll", Text("b", 9000)}}, compression);
        const std::string bytes = ReadBytes(good);
        fs::remove(good);
        std::vector<std::string> damaged;
        // Ranges from an empty file, through cuts in the header area and halfway through the file,
        // to the loss of the last byte alone.
        for (std::size_t cut : {std::size_t{0}, std::size_t{20}, std::size_t{40}, std::size_t{70}, bytes.size() / 2,
                                bytes.size() - 1}) {
            damaged.push_back(bytes.substr(0, cut));
        }
        // Each of the first 200 bytes gets its own variant, since header and directory sit at the
        // front; beyond that, steps of 997 sample the data and keep the number of variants small.
        for (std::size_t at = 0; at < bytes.size(); at += (at < 200 ? 1 : 997)) {
            std::string flipped = bytes;
            // XOR with a non-zero mask changes the byte whatever its value, so no variant equals
            // the good cabinet.
            flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
            damaged.push_back(std::move(flipped));
        }
        const auto cabinet = Root() / "bad.cab";
        const auto out = Out();
        // Counts failed iterations and failed members alike, so one variant can add more than one.
        int failures = 0;
        for (const auto& variant : damaged) {
            WriteBytes(cabinet, variant);
            Recorder recorder;
            int index = 0;
            // Targets are numbered, not named after the members, whose names may be damaged. As
            // every member is answered with FILEOP_DOIT, extraction result i belongs to file "m" +
            // i.
            recorder.decide = [&](FILE_IN_CABINET_INFO_A& member) {
                return ExtractTo(out, "m" + std::to_string(index++))(member);
            };
            if (!recorder.Iterate(cabinet)) {
                ++failures;
                EXPECT_NE(GetLastError(), ERROR_SUCCESS);
                EXPECT_NE(GetLastError(), kPoison);
            }
            for (std::size_t i = 0; i < recorder.extractErrors.size(); ++i) {
                const auto path = out / ("m" + std::to_string(i));
                if (recorder.extractErrors[i] != ERROR_SUCCESS) {
                    ++failures;
                    EXPECT_FALSE(fs::exists(path));
                } else {
                    // Compared with the size the directory reported, not the original one: a
                    // flipped size field must either fail or be matched by the file.
                    EXPECT_EQ(fs::file_size(path), recorder.sizes[i]);
                }
            }
            // Catches stray files under other names, such as leftovers of a temporary file or a
            // name taken from the cabinet.
            for (const auto& name : FilesBelow(out)) EXPECT_EQ(name.rfind('m', 0), 0u) << name;
            // Emptied for each variant, or a file from an earlier one could pass for a result of
            // the next.
            fs::remove_all(out);
            fs::create_directories(out);
        }
        // The checksums and the structure catch most of the damage.
        EXPECT_GT(failures, static_cast<int>(damaged.size()) / 2);
    }
}

// Covers creation, moving and removal of the folder. The inner scope ends the lives of the
// moved-to object and the moved-from one, after which the folder must be gone although it still
// held a file.
TEST_F(CabinetTest, PrivateFolderIsOwnAndGoesWithItsContent) {
    fs::path path;
    {
        auto folder = platform::setupapi::PrivateFolder::Create(Root(), "cab-");
        ASSERT_TRUE(folder);
        path = folder->Path();
        EXPECT_EQ(path.parent_path(), Root());
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask strips the file type bits; the rest must grant access to the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        WriteBytes(path / "x.dll", "x");
        // The same parent and prefix must still give a different folder while the first exists.
        auto other = platform::setupapi::PrivateFolder::Create(Root(), "cab-");
        ASSERT_TRUE(other);
        EXPECT_NE(other->Path(), path);
        auto moved = std::move(*folder);
        EXPECT_EQ(moved.Path(), path);
        // Moving hands over the folder without deleting it or its content.
        EXPECT_TRUE(fs::exists(path / "x.dll"));
    }
    EXPECT_FALSE(fs::exists(path));
    SetLastError(kPoison);
    // A missing parent is not created; the call gives an empty result and sets the last error.
    EXPECT_FALSE(platform::setupapi::PrivateFolder::Create(Root() / "missing", "cab-"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
