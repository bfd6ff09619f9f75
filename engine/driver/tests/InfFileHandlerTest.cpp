/*
 * Runs the INF reader against real files in a media folder that is filled afresh for each test.
 * The tests choose the system type where section names depend on it, call the handler, and compare
 * return values, output arguments and log lines. Low-level reads work on the pair of handles from
 * OpenInfFiles, which goes back through CloseInfFiles, while GetFileList and GetSourceInfo take a
 * path and a section name. The closing test feeds damaged files through those two calls.
 */
#include "engine/driver/InfFileHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/MachineRoot.h"
#include "platform/win/OsInfo.h"
#include "support/MachineInfo.h"
#include "support/tests/SuiteFixture.h"

namespace {

// Source of the sample INFs. Tests work on copies of them, so files written or replaced during a
// test leave this folder alone.
const std::filesystem::path kData = QUILLON_INF_TEST_DATA;

using Strings = std::vector<std::string>;

class InfFileHandlerTest : public support::testing::SuiteTest {
protected:
    // Set in the constructor so that the option is already in place when SuiteTest::SetUp runs.
    InfFileHandlerTest() { m_options.installBundles = false; }

    void SetUp() override {
        // The base set-up has to come first, because Root() is used right after it.
        SuiteTest::SetUp();
        m_media = Root() / "media";
        std::filesystem::create_directories(m_media);
        // The copy is flat: a subfolder among the test data would make copy_file throw and fail
        // every test of this fixture.
        for (const auto& entry : std::filesystem::directory_iterator(kData)) {
            std::filesystem::copy_file(entry.path(), m_media / entry.path().filename());
        }
    }

    std::string Media(std::string_view name) const { return (m_media / std::string(name)).string(); }
    std::filesystem::path InfFolder() const { return platform::FolderPath(platform::Folder::Inf); }

    // The body follows directly after the [Version] header, so keys placed before its first
    // bracketed name belong to [Version]. The LayoutFile rows rely on this. Binary mode keeps the
    // \r\n pairs as written, and the stream is closed by its destructor before the caller receives
    // the path.
    std::string WriteInf(std::string_view name, std::string_view body) const {
        const auto path = m_media / std::string(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "[Version]\r\nSignature=\"$Windows NT$\"\r\n" << body;
        return path.string();
    }

    InfFileHandler m_handler;
    std::filesystem::path m_media;
};

// The system type selects the decorated section names: 0 and 3 try the NT forms, 2 tries ".Win",
// and 4 uses the plain section alone. The last three fields are the expected output names.
struct FileListCase {
    const char* name;
    const char* section;
    int osType;
    Strings files;
    const char* driver;
    const char* config;
    const char* data;
};

TEST_F(InfFileHandlerTest, ListsTheFilesOfAnInstallSection) {
    // Names that the INF does not give fall back in steps. Without a driver file and a data
    // section, driver, configuration and data all become the section name; with only a driver
    // file, the configuration follows the driver, as in ONLYDRV. Decorated lookup goes key by key:
    // for DECO on system 3 the files come from the NT section, but the data file it lacks is taken
    // from the plain one, giving "plain.ppd".
    const FileListCase cases[] = {
        {"single file, then a file-list section; the data section's values", "JET5", 3,
         {"jet5.dll", "jet5ui.dll", "jet5res.dll", "jet5hlp.hlp"}, "jet5.dll", "jet5ui.dll", "jet5.ppd"},
        {"one single file: no empty entries follow", "ONE", 3, {"one.dll"}, "ONE", "ONE", "ONE"},
        {"only a driver file: the configuration file is the driver", "ONLYDRV", 3, {"x.dll"}, "x.dll", "x.dll",
         "ONLYDRV"},
        {"@a.dll then Files1", "TWOFILES", 3, {"a.dll", "b.dll", "c.dll"}, "TWOFILES", "TWOFILES", "TWOFILES"},
        {"single files first, empty values and missing lists skipped", "SECTIONFIRST", 3,
         {"a.dll", "b.dll", "c.dll", "jet5ui.dll", "jet5res.dll", "jet5hlp.hlp"}, "SECTIONFIRST", "SECTIONFIRST",
         "SECTIONFIRST"},
        {"a list section that does not exist adds nothing", "MISSINGLIST", 3, {}, "MISSINGLIST", "MISSINGLIST",
         "MISSINGLIST"},
        {"empty DataFile falls back to the data section", "EMPTYDATA", 3, {"e.dll"}, "EMPTYDATA", "EMPTYDATA",
         "e.ppd"},
        {"NT: [S.NTx86] wins, keys it lacks come from [S]", "DECO", 3, {"nt.dll"}, "nt.dll", "nt.dll", "plain.ppd"},
        {"NT 4 decorates the same way", "DECO", 0, {"nt.dll"}, "nt.dll", "nt.dll", "plain.ppd"},
        {"Windows 98: [S.Win] wins", "DECO", 2, {"win.dll"}, "win.drv", "win.drv", "plain.ppd"},
        {"unknown system: the plain section alone", "DECO", 4, {"plain.dll"}, "plain.dll", "plain.dll", "plain.ppd"},
        {"a section that exists only decorated", "NTONLY", 3, {"ntonly.dll"}, "NTONLY", "NTONLY", "NTONLY"},
    };
    // The same rows run on both files, so the two must give identical answers for each section
    // listed.
    for (const char* inf : {"printer.inf", "printer-utf16.inf"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(inf) + ": " + c.name);
            // The type must be set before the call, since GetFileList is not told the system and
            // the expected sections depend on it.
            platform::SetOsTypeForTesting(c.osType);
            // The old values show that the outputs are really replaced. For MISSINGLIST the call
            // succeeds with no files at all, so "stale" would be noticed if the list were not
            // cleared first.
            Strings files{"stale"};
            std::string driver = "?";
            std::string config = "?";
            std::string data = "?";
            ASSERT_TRUE(m_handler.GetFileList(files, driver, config, data, Media(inf), c.section));
            EXPECT_EQ(files, c.files);
            EXPECT_EQ(driver, c.driver);
            EXPECT_EQ(config, c.config);
            EXPECT_EQ(data, c.data);
        }
    }
}

// On refusal the file list is emptied, but driver, config and data keep the caller's values.
// Callers therefore must not read those three as results after a false return.
TEST_F(InfFileHandlerTest, RefusesInstallSectionsItCannotUse) {
    struct Case {
        const char* name;
        std::string inf;
        const char* section;
        const char* logLine;
    };
    const Case cases[] = {
        {"vendor set-up program, although CopyFiles is there", Media("printer.inf"), "VENDOR",
         "DriverEnumeration::GetFileList - do not support vendor setup"},
        {"vendor installer", Media("printer.inf"), "VENDOR2",
         "DriverEnumeration::GetFileList - do not support vendor setup"},
        {"no CopyFiles", Media("printer.inf"), "NOCOPY", "DriverEnumeration::GetFileList - no 'copy files'"},
        {"no such section", Media("printer.inf"), "NOWHERE", "DriverEnumeration::GetFileList - no 'copy files'"},
        {"a file named with a path", Media("printer.inf"), "EVIL", "DriverEnumeration::GetFileList - file name refused"},
        {"a driver file named with a path", Media("printer.inf"), "EVILDRIVER",
         "DriverEnumeration::GetFileList - file name refused"},
        {"no INF", Media("missing.inf"), "JET5", "DriverEnumeration::GetFileList - no inf handles"},
        {"empty path", "", "JET5", "DriverEnumeration::GetFileList - no inf handles"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Strings files{"stale"};
        std::string driver = "kept";
        std::string config = "kept";
        std::string data = "kept";
        EXPECT_FALSE(m_handler.GetFileList(files, driver, config, data, c.inf, c.section));
        EXPECT_TRUE(files.empty());
        // Joining the three strings checks in one comparison that none of them was touched.
        EXPECT_EQ(driver + config + data, "keptkeptkept");
        EXPECT_TRUE(Logged(c.logLine));
    }
    // A section without DataSection says so and goes on.
    EXPECT_TRUE(Logged("DriverEnumeration::GetFileList - no data section"));
}

TEST_F(InfFileHandlerTest, ChoosesTheLayoutFile) {
    // Only drvlay.inf is put into the INF folder here. The media folder holds all the sample
    // files, so a LayoutFile that exists beside the INF, such as printer-utf16.inf, must still
    // fail to open.
    std::filesystem::copy_file(kData / "drvlay.inf", InfFolder() / "drvlay.inf");
    // ownLayout has a meaning only when opens is true; the loop leaves a failed row before reading
    // it.
    struct Case {
        const char* name;
        std::string inf;
        bool opens;
        bool ownLayout;
    };
    // A source disk list in the INF, plain or .x86, makes the INF its own layout, even if
    // LayoutFile names a file that does not exist. Without such a list, the named layout must open
    // from the INF folder, or the whole call fails. Names that carry a path are turned down.
    const Case cases[] = {
        {"own source disks, no LayoutFile", Media("printer.inf"), true, true},
        {"x86 list only: own layout although a missing LayoutFile is named",
         WriteInf("x86only.inf", "LayoutFile=nothere.inf\r\n[SourceDisksNames.x86]\r\n1=d,t\r\n"), true, true},
        {"LayoutFile names the INF itself, in another case",
         WriteInf("self.inf", "LayoutFile=SELF.INF\r\n[SourceDisksNames]\r\n1=d,t\r\n"), true, true},
        {"LayoutFile from the INF folder", Media("withlayout.inf"), true, false},
        {"neither list: the LayoutFile is still opened", WriteInf("nolists.inf", "LayoutFile=drvlay.inf\r\n"), true,
         false},
        {"missing layout file", WriteInf("nolayout.inf", "LayoutFile=nothere.inf\r\n"), false, false},
        {"a layout next to the INF is not taken from there",
         WriteInf("beside.inf", "LayoutFile=printer-utf16.inf\r\n"), false, false},
        {"layout named with a path", WriteInf("climb.inf", "LayoutFile=..\\media\\printer.inf\r\n"), false, false},
        {"layout named with an absolute path", WriteInf("abs.inf", "LayoutFile=\"/etc/passwd\"\r\n"), false, false},
        {"missing INF", Media("nothere.inf"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Null is neither a successful result nor INVALID_HANDLE_VALUE, so the checks below show
        // that both handles are written on failure too.
        HINF inf = nullptr;
        HINF layout = nullptr;
        ASSERT_EQ(m_handler.OpenInfFiles(c.inf, inf, layout), c.opens);
        if (!c.opens) {
            EXPECT_EQ(inf, INVALID_HANDLE_VALUE);
            EXPECT_EQ(layout, INVALID_HANDLE_VALUE);
            continue;
        }
        EXPECT_NE(inf, INVALID_HANDLE_VALUE);
        // An INF that is its own layout comes back as the same handle twice, so CloseInfFiles has
        // to accept a pair of equal handles.
        EXPECT_EQ(inf == layout, c.ownLayout);
        if (!c.ownLayout) {
            EXPECT_EQ(SetupGetLineCountA(layout, "SourceDisksNames.x86"), 1);
        }
        // SetupGetLineCountA also gives -1 for a section it cannot find. That is why [Version] is
        // asked for afterwards: WriteInf puts it into each file it makes, so there -1 points to
        // the closed handle.
        m_handler.CloseInfFiles(inf, layout);
        // Both are closed.
        EXPECT_EQ(SetupGetLineCountA(inf, "Version"), -1);
        EXPECT_EQ(SetupGetLineCountA(layout, "Version"), -1);
    }
    EXPECT_TRUE(Logged("InfFileHandler::OpenInfFiles - layout file name refused"));
}

// GetSourceInfo looks up the source disk through the first file of the first file-list section in
// CopyFiles; single "@" files are passed over. For SECTIONFIRST the answer is therefore
// "\\second", whatever single files precede the list. When there is no list section, or its file
// is on no disk, the answer is an empty string.
TEST_F(InfFileHandlerTest, FindsTheSourceDiskOfASection) {
    std::filesystem::copy_file(kData / "drvlay.inf", InfFolder() / "drvlay.inf");
    struct Case {
        const char* name;
        std::string inf;
        const char* section;
        int osType;
        std::string path;
        std::string tagFile;
        const char* logLine;
    };
    const Case cases[] = {
        {"first file of the first file-list section", Media("printer.inf"), "JET5", 3, "\\drivers", "acme.tag",
         nullptr},
        {"the first list section, whatever single files come before", Media("printer.inf"), "SECTIONFIRST", 3,
         "\\second", "second.tag", nullptr},
        {"single files only: no file-list section", Media("printer.inf"), "ONE", 3, "", "",
         "DriverEnumeration::GetSourceInfo - no context"},
        {"CopyFiles only in [S.NTx86]", Media("printer-utf16.inf"), "NTONLY", 3, "\\second", "second.tag", nullptr},
        {"from the layout file, not the INF's own list", Media("withlayout.inf"), "ZETA", 3, "\\i386", "zeta.tag",
         nullptr},
        {"single file on no source disk", Media("printer.inf"), "ONLYDRV", 3, "", "",
         "DriverEnumeration::GetSourceInfo - no context"},
        {"file-list section that does not exist", Media("printer.inf"), "MISSINGLIST", 3, "", "",
         "DriverEnumeration::GetSourceInfo - no context"},
        {"no CopyFiles", Media("printer.inf"), "NOCOPY", 3, "", "", "DriverEnumeration::GetSourceInfo - no 'copy files'"},
        {"no INF", Media("nothere.inf"), "JET5", 3, "", "", "DriverEnumeration::GetSourceInfo - no handles"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SetOsTypeForTesting(c.osType);
        // The third argument picks which field of the disk entry is returned. Both are asked for,
        // since a failure must leave both empty.
        EXPECT_EQ(m_handler.GetSourceInfo(c.inf, c.section, InfFileHandler::kSourcePath), c.path);
        EXPECT_EQ(m_handler.GetSourceInfo(c.inf, c.section, InfFileHandler::kSourceTagFile), c.tagFile);
        // A null logLine marks a row that succeeds, so no message is looked for.
        if (c.logLine != nullptr) {
            EXPECT_TRUE(Logged(c.logLine));
        }
    }
}

TEST_F(InfFileHandlerTest, RefusesASourcePathThatLeavesTheSource) {
    const std::string inf = WriteInf("climbing.inf",
                                     "[S]\r\nCopyFiles=@a.dll\r\n[SourceDisksNames]\r\n1=d,..\\tag,,\\..\\..\\etc\r\n"
                                     "[SourceDisksFiles]\r\na.dll=1\r\n");
    EXPECT_EQ(m_handler.GetSourceInfo(inf, "S", InfFileHandler::kSourcePath), "");
    EXPECT_EQ(m_handler.GetSourceInfo(inf, "S", InfFileHandler::kSourceTagFile), "");
}

TEST_F(InfFileHandlerTest, ReadsKeysAndSections) {
    HINF inf = nullptr;
    HINF layout = nullptr;
    ASSERT_TRUE(m_handler.OpenInfFiles(Media("printer.inf"), inf, layout));
    // Selects the NT names, so that the Decorate::Yes reads below try [Acme.NTx86] before [Acme].
    platform::SetOsTypeForTesting(MachineInfo::kWindows2000);

    Strings values{"kept"};
    ASSERT_TRUE(m_handler.GetKeyValues(inf, "JET5", "DriverFile", values, InfFileHandler::Decorate::Yes));
    EXPECT_EQ(values, (Strings{"jet5.dll", ""}));  // one value is padded to two
    // The key is found although its case differs from the file, and the values come back raw, with
    // the "@" of a single file still on them.
    ASSERT_TRUE(m_handler.GetKeyValues(inf, "JET5", "copyfiles", values, InfFileHandler::Decorate::No));
    EXPECT_EQ(values, (Strings{"@jet5.dll", "JET5.Files"}));
    ASSERT_TRUE(m_handler.GetKeyValues(inf, "VENDOR", "VendorSetup", values, InfFileHandler::Decorate::No));
    EXPECT_EQ(values, (Strings{"vsetup.dll", "VendorEntry"}));
    // A key that is present but empty succeeds with two empty strings, which sets it apart from a
    // missing key, where the call returns false.
    ASSERT_TRUE(m_handler.GetKeyValues(inf, "EMPTYDATA", "DataFile", values, InfFileHandler::Decorate::No));
    EXPECT_EQ(values, (Strings{"", ""}));
    // Unlike GetFileList, a failed GetKeyValues leaves the caller's vector as it was.
    // GetSectionEntries is held to the same rule further down.
    values = {"kept"};
    EXPECT_FALSE(m_handler.GetKeyValues(inf, "JET5", "Nope", values, InfFileHandler::Decorate::Yes));
    EXPECT_FALSE(m_handler.GetKeyValues(inf, "Nowhere", "Nope", values, InfFileHandler::Decorate::Yes));
    EXPECT_EQ(values, Strings{"kept"});

    Strings entries{"kept"};
    // The entries are returned unfiltered, including an empty one at the end that GetFileList
    // leaves out of its own result for JET5.
    ASSERT_TRUE(m_handler.GetSectionEntries(inf, "JET5.Files", entries, InfFileHandler::Decorate::No));
    EXPECT_EQ(entries, (Strings{"jet5ui.dll", "jet5res.dll", "jet5hlp.hlp", ""}));
    // The first existing variant alone: [Acme.NTx86] has one model.
    ASSERT_TRUE(m_handler.GetSectionEntries(inf, "Acme", entries, InfFileHandler::Decorate::Yes));
    EXPECT_EQ(entries, Strings{"JET5"});
    // Without decoration [Acme] itself is read, which lists two models instead of the one in the
    // NT variant.
    ASSERT_TRUE(m_handler.GetSectionEntries(inf, "Acme", entries, InfFileHandler::Decorate::No));
    EXPECT_EQ(entries, (Strings{"JET5", "ONE"}));
    entries = {"kept"};
    EXPECT_FALSE(m_handler.GetSectionEntries(inf, "Nowhere", entries, InfFileHandler::Decorate::Yes));
    EXPECT_EQ(entries, Strings{"kept"});

    INFCONTEXT context{};
    // Line indexes start at 0, so success for 1 and failure for 2 mean that [Files1] has exactly
    // two lines.
    EXPECT_TRUE(m_handler.GetLineByIndex(context, inf, "Files1", 1));
    EXPECT_FALSE(m_handler.GetLineByIndex(context, inf, "Files1", 2));
    // Closed before the same two variables are reused, as the next open would overwrite the
    // handles and lose them.
    m_handler.CloseInfFiles(inf, layout);

    // A quoted comma belongs to its value.
    ASSERT_TRUE(m_handler.OpenInfFiles(WriteInf("quoted.inf", "[Q]\r\nDataFile=\"a,b.ppd\", x\r\n\"c,d.dll\"\r\n"),
                                       inf, layout));
    // The comma in quotes does not split the value, so this line has two values and needs no
    // padding.
    ASSERT_TRUE(m_handler.GetKeyValues(inf, "Q", "DataFile", values, InfFileHandler::Decorate::No));
    EXPECT_EQ(values, (Strings{"a,b.ppd", "x"}));
    // One entry is taken per line, namely its first value: "x" is dropped from the first line, and
    // the key name DataFile does not appear either.
    ASSERT_TRUE(m_handler.GetSectionEntries(inf, "Q", entries, InfFileHandler::Decorate::No));
    EXPECT_EQ(entries, (Strings{"a,b.ppd", "c,d.dll"}));
    m_handler.CloseInfFiles(inf, layout);
}

TEST_F(InfFileHandlerTest, DecoratesSectionNamesPerSystem) {
    // Names are listed from the most specific to the plain one, which is the order in which
    // sections are tried. Passing 4 as systemType leaves the choice to the current system, while 2
    // forces the ".Win" names even though the system is 3. With Decorate::No just the plain name
    // remains.
    struct Case {
        int osType;
        InfFileHandler::Decorate decorate;
        int systemType;
        Strings names;
    };
    using D = InfFileHandler::Decorate;
    const Case cases[] = {
        {3, D::Yes, 4, {"S.NTx86", "S.NT", "S"}}, {0, D::Yes, 4, {"S.NTx86", "S.NT", "S"}},
        {1, D::Yes, 4, {"S.Win", "S"}},          {2, D::Yes, 4, {"S.Win", "S"}},
        {4, D::Yes, 4, {"S"}},                   {3, D::No, 4, {"S"}},
        {3, D::Yes, 2, {"S.Win", "S"}},  // an explicit type wins over this system's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "system " << c.osType << " asked " << c.systemType);
        platform::SetOsTypeForTesting(c.osType);
        // The old entry must vanish, because the call replaces the vector and does not append to
        // it.
        Strings names{"stale"};
        m_handler.GetDecoratedSectionNames("S", names, c.decorate, c.systemType);
        EXPECT_EQ(names, c.names);
    }
}

// Damaged INFs fail cleanly through every entry point.
TEST_F(InfFileHandlerTest, HostileInfsFailWithoutHarm) {
    std::string huge = "[Version]\r\nSignature=\"$Windows NT$\"\r\n[S]\r\nCopyFiles=" + std::string(200000, 'a') + "\r\n";
    const std::string cases[] = {
        WriteInf("cut.inf", "[S]\r\nCopyFiles=@a.dll,\"Files"),
        WriteInf("selfref.inf", "[S]\r\nCopyFiles=%Loop%\r\n[Strings]\r\nLoop=%Loop%\r\n"),
        [&] {
            // The temporary stream is destroyed at the end of its statement, so the file is
            // complete before the lambda returns its path.
            const auto path = m_media / "huge.inf";
            std::ofstream(path, std::ios::binary) << huge;
            return path.string();
        }(),
        [&] {
            const auto path = m_media / "noise.inf";
            std::ofstream out(path, std::ios::binary);
            // The bytes are the same on each run: 7, 138, 13 and so on. Since 131 is odd, all 256
            // byte values occur before the pattern repeats.
            for (int i = 0; i < 5000; ++i) out.put(static_cast<char>((i * 131 + 7) % 256));
            return path.string();
        }(),
    };
    for (const auto& inf : cases) {
        SCOPED_TRACE(inf);
        // Return values are ignored in this loop, which only requires that both calls come back
        // for each file. The results that matter are checked below.
        Strings files;
        std::string driver;
        std::string config;
        std::string data;
        // The cut and self-referencing files open; what they give is odd but bounded.
        (void)m_handler.GetFileList(files, driver, config, data, inf, "S");
        (void)m_handler.GetSourceInfo(inf, "S", InfFileHandler::kSourcePath);
    }
    Strings files;
    std::string driver;
    std::string config;
    std::string data;
    // The indexes follow the order of the table above: 2 is the file with a value of 200,000
    // characters and 3 is the noise, and both are refused. File 1 succeeds with no files, just as
    // a missing list section does elsewhere.
    EXPECT_FALSE(m_handler.GetFileList(files, driver, config, data, cases[2], "S"));
    EXPECT_FALSE(m_handler.GetFileList(files, driver, config, data, cases[3], "S"));
    ASSERT_TRUE(m_handler.GetFileList(files, driver, config, data, cases[1], "S"));
    EXPECT_TRUE(files.empty());  // "%Loop%" stays a (missing) section name
}

}  // namespace
