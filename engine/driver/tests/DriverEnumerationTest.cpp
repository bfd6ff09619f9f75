/*
 * Tests the path from a printer's manufacturer and model to a driver in an INF file. PnPId builds
 * the hardware id, DriverEnumeration walks the INF library and reads single INFs, and
 * INFDriverSearch matches what the walk reports by id or by name. The fixture gives each test an
 * INF folder; a test copies its INFs there before it initialises an enumeration, while calls that
 * take an INF path can read the fixtures in place. The select-device dialog is replaced by a hook
 * that returns a prepared choice, and the system type can be overridden to reach the branches for
 * other systems.
 */
#include "engine/driver/DriverEnumeration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/driver/INFDriverSearch.h"
#include "engine/driver/PnPId.h"
#include "platform/setupapi/SourceFiles.h"
#include "platform/win/LastError.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/OsInfo.h"
#include "support/tests/SuiteFixture.h"

namespace {

// Set by a macro from outside the source. Tests either copy INFs from here into the library or
// pass their full paths, and they write only below the machine root.
const std::filesystem::path kData = QUILLON_INF_TEST_DATA;

using Strings = std::vector<std::string>;
using platform::setupapi::SelectDeviceChoice;
using platform::setupapi::SelectDeviceRequest;

// One driver as the walk reports it.
struct Driver {
    std::string description;
    std::string hardwareId;
    // The file name alone; WalkAll takes the folder off, so that expected lists do not depend on
    // where the machine root lies.
    std::string infName;
    std::string section;
    bool operator==(const Driver&) const = default;
};

// Lets a failed comparison of driver lists print readable entries.
std::ostream& operator<<(std::ostream& out, const Driver& d) {
    return out << "{" << d.description << ", " << d.hardwareId << ", " << d.infName << ", " << d.section << "}";
}

class DriverEnumerationTest : public support::testing::SuiteTest {
protected:
    DriverEnumerationTest() { m_options.installBundles = false; }

    void SetUp() override {
        SuiteTest::SetUp();
        // Install relies on this folder, because copy_file creates no directories.
        std::filesystem::create_directories(InfFolder());
    }
    // Hooks set by the tests capture local variables by reference, so none may stay in place once
    // its test has ended.
    void TearDown() override {
        platform::setupapi::SetSelectDeviceHook({});
        SuiteTest::TearDown();
    }

    static std::filesystem::path InfFolder() { return platform::FolderPath(platform::Folder::Inf); }

    // Puts fixture INFs into the machine's INF library.
    static void Install(std::initializer_list<const char*> names) {
        // Overwriting lets a test install a fixture again; without that option copy_file fails on
        // an existing target.
        for (const char* name : names) {
            std::filesystem::copy_file(kData / name, InfFolder() / name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }

    static void InstallLibrary() {
        Install({"enum-acme.inf", "enum-beta.inf", "enum-network.inf", "enum-hostile.inf", "enum-nosig.inf"});
    }

    // Every driver of a walk, narrow or wide, and the index it ended with.
    static std::vector<Driver> WalkAll(DriverEnumeration& enumeration, bool wide, int& endIndex) {
        std::vector<Driver> drivers;
        // The caller advances the index after each driver. The call that ends the walk changes it
        // itself, to kEndOfList when the list is exhausted.
        int index = 0;
        for (;;) {
            Driver d;
            std::string inf;
            const bool got = wide ? enumeration.GetNextDriverW(index, d.description, d.hardwareId, inf, d.section)
                                  : enumeration.GetNextDriver(index, d.description, d.hardwareId, inf, d.section);
            if (!got) break;
            d.infName = std::filesystem::path(inf).filename().string();
            // The walk reports full paths. The folder is checked here, because the comparison of
            // drivers sees only the file name.
            EXPECT_EQ(std::filesystem::path(inf).parent_path(), InfFolder());
            drivers.push_back(d);
            ++index;
        }
        // The index is not advanced after the failing call, so the value that call left is what
        // the test receives.
        endIndex = index;
        return drivers;
    }
};

// What the library of fixtures offers on this system, in order: file
// names sorted, then [Manufacturer] and models order. The network INF is
// of another class, the INF without signature does not open, and the
// hostile INF's broken lines are left out.
const std::vector<Driver> kLibrary = {
    {"Acme Laser 9", "LPTENUM\\ACMELASER_96C65", "enum-acme.inf", "LASER9"},
    {"Acme Jet 5", "LPTENUM\\AcmeJet_5ABCD", "enum-acme.inf", "JET5"},
    {"Acme Laser 9 Series", "LPTENUM\\ACMELASER_9_SERIES0000", "enum-acme.inf", "LASER9S"},
    {"Acme Legacy", "LEGACY_SECTION_B", "enum-acme.inf", "LEGACY"},
    {"Acme Laser 9", "LPTENUM\\Nothing0000", "enum-acme.inf", "SECOND_HIT"},
    {"BW Forty", "\\BETAWRITER_409677", "enum-beta.inf", "BW40"},
    {"Hostile Good", "LPTENUM\\HostileGood0000", "enum-hostile.inf", "GOOD"},
};

// An id is LPTENUM, a backslash, at most 20 characters of manufacturer and model with blanks as
// underscores, and four hex digits of check value. For "ACME" and "LASER 9" the check is taken
// over "ACMELASER 9" and gives 6C65, so the id ends in ACMELASER_96C65. The final 9 of the model
// and the check value run together without a separator.
TEST(PnPIdTest, BuildsTheParallelPortId) {
    const struct {
        const char* name;
        const char* manufacturer;
        const char* model;
        const char* id;
    } cases[] = {
        {"check value of the standard text", "", "123456789", "LPTENUM\\123456789BB3D"},
        {"blank kept for the check value, made _ in the id", "ACME", "LASER 9", "LPTENUM\\ACMELASER_96C65"},
        {"case is part of the check value", "Acme", "Laser 9", "LPTENUM\\AcmeLaser_97273"},
        {"empty names", "", "", "LPTENUM\\0000"},
        {"over 20 characters: the text is cut, the check covers all", "Alpha-Beta Corporation", " Writer 40 XL",
         "LPTENUM\\Alpha-Beta_Corporati1638"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PnPId().Build(c.manufacturer, c.model), c.id);
    }
    // Four digits come out in each case, with leading and inner zeros kept; an id could not be
    // split or compared reliably if the width varied.
    EXPECT_EQ(PnPId::HexWord(0), "0000");
    EXPECT_EQ(PnPId::HexWord(0xBB3D), "BB3D");
    EXPECT_EQ(PnPId::HexWord(0xF00F), "F00F");
    EXPECT_EQ(PnPId::HexDigit(9), '9');
    EXPECT_EQ(PnPId::HexDigit(10), 'A');
    EXPECT_EQ(PnPId::HexDigit(15), 'F');
}

TEST(PnPIdTest, CutsWhereTheEnumeratorCountsCharactersOfItsCodePage) {
    // 19 ASCII characters and an "é": one character in the code page, two
    // bytes in UTF-8; the cut keeps it whole.
    const std::string id = PnPId().Build("Acme", "PrinterModel123\xC3\xA9XYZ");
    // The prefix takes 8 bytes. The 20 characters kept are 19 of one byte and one of two, so 21
    // bytes; the four check digits follow directly and "XYZ" is gone from the text.
    EXPECT_EQ(id.substr(0, 8 + 21), "LPTENUM\\AcmePrinterModel123\xC3\xA9");
    EXPECT_EQ(id.size(), 8u + 21u + 4u);
}

TEST_F(DriverEnumerationTest, WalksTheLibraryNarrowAndWide) {
    InstallLibrary();
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        // Each pass needs a new object, because one enumeration can be initialised only once.
        DriverEnumeration enumeration;
        ASSERT_TRUE(wide ? enumeration.InitDriverEnumerationW() : enumeration.InitDriverEnumeration());
        int end = 0;
        // Both forms must report the same list, down to the order and the UTF-8 text.
        EXPECT_EQ(WalkAll(enumeration, wide, end), kLibrary);
        EXPECT_EQ(end, DriverEnumeration::kEndOfList);

        // Initialised once, in one form: the other form and a second
        // initialisation fail, the other form's walk reads nothing.
        EXPECT_FALSE(enumeration.InitDriverEnumeration());
        EXPECT_FALSE(enumeration.InitDriverEnumerationW());
        int index = 0;
        std::string a = "?", b = "?", c = "?", d = "?";
        EXPECT_FALSE(wide ? enumeration.GetNextDriver(index, a, b, c, d) : enumeration.GetNextDriverW(index, a, b, c, d));
        // The index stays at 0 instead of becoming kEndOfList, which lets a caller tell a walk in
        // the wrong form from one that reached its end.
        EXPECT_EQ(index, 0);
        EXPECT_EQ(a, "?");
    }
}

// The same INF contributes only "BW Forty" to kLibrary. With system type 1 another models section
// is read, and "Beta Plain Only" is the single driver.
TEST_F(DriverEnumerationTest, ReadsTheModelsSectionsThatThisSystemUses) {
    Install({"enum-beta.inf"});
    // The type is set before the initialisation, so the driver list is built for that system.
    platform::SetOsTypeForTesting(1);  // Windows 95: no NT decoration
    DriverEnumeration enumeration;
    ASSERT_TRUE(enumeration.InitDriverEnumeration());
    int end = 0;
    EXPECT_EQ(WalkAll(enumeration, false, end),
              (std::vector<Driver>{{"Beta Plain Only", "LPTENUM\\BetaPlain0000", "enum-beta.inf", "BETAPLAIN"}}));
}

TEST_F(DriverEnumerationTest, AnEmptyOrMissingLibraryHasNoDrivers) {
    for (const bool removeFolder : {false, true}) {
        SCOPED_TRACE(removeFolder ? "no INF folder" : "empty INF folder");
        // SetUp made the folder, so the second pass has to remove it to test a library that does
        // not exist.
        if (removeFolder) std::filesystem::remove_all(InfFolder());
        DriverEnumeration enumeration;
        ASSERT_TRUE(enumeration.InitDriverEnumeration());
        int end = 0;
        EXPECT_TRUE(WalkAll(enumeration, false, end).empty());
        // Initialising succeeds without any INF; the first step of the walk then reports the
        // normal end.
        EXPECT_EQ(end, DriverEnumeration::kEndOfList);

        INFDriverSearch search;
        // The preset values show that an unsuccessful search writes nothing to its outputs.
        std::string inf = "keep", section = "keep";
        Strings names;
        EXPECT_FALSE(search.SelectDriver32("LASER 9", "ACME", DriverMatch::Exact, inf, section, names));
        EXPECT_FALSE(search.SelectDriver32("LASER 9", "ACME", DriverMatch::Similar, inf, section, names));
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(inf, "keep");
        // Reaching the end of the list is the usual way out of a search without a match, so it
        // must not be logged as an error.
        EXPECT_FALSE(Logged("INFDriverSearch::SelectDriver32 - GetNextDriver failed"));
    }
}

// Covers the usual SetupAPI pattern, in which a first call without a buffer fails but reports the
// size, and then GetDetailedDriverData, which returns the filled record or null.
TEST_F(DriverEnumerationTest, DetailRecordsFollowTheTwoCallProtocol) {
    Install({"enum-hostile.inf"});
    DriverEnumeration enumeration;
    ASSERT_TRUE(enumeration.InitDriverEnumeration());
    // The test builds its own set; GetDetailedDriverData works on the set it is given, not only on
    // the one the enumeration holds.
    const HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PRINTER, nullptr);
    ASSERT_TRUE(SetupDiBuildDriverInfoList(set, nullptr, SPDIT_CLASSDRIVER));
    SP_DRVINFO_DATA_A record{};
    // SetupAPI checks cbSize to learn which layout the caller uses, so it must be filled in before
    // the call.
    record.cbSize = sizeof record;
    ASSERT_TRUE(SetupDiEnumDriverInfoA(set, nullptr, SPDIT_CLASSDRIVER, 0, &record));

    // The size counts the fixed part up to HardwareID and then the strings with their terminators:
    // 23 + 1 bytes for the hardware id, 14 + 1 for the compatible id and 1 for the empty string
    // that closes the list.
    DWORD needed = 0;
    EXPECT_FALSE(SetupDiGetDriverInfoDetailA(set, nullptr, &record, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // "LPTENUM\HostileGood0000", "HOSTILE_COMPAT", the closing empty string.
    EXPECT_EQ(needed, offsetof(SP_DRVINFO_DETAIL_DATA_A, HardwareID) + 24 + 15 + 1);

    const auto detail = enumeration.GetDetailedDriverData(set, record);
    ASSERT_NE(detail, nullptr);
    EXPECT_STREQ(detail->HardwareID, "LPTENUM\\HostileGood0000");
    // The compatible ids start CompatIDsOffset characters after the hardware id, which is just
    // behind its terminator.
    EXPECT_STREQ(detail->HardwareID + detail->CompatIDsOffset, "HOSTILE_COMPAT");
    EXPECT_STREQ(detail->DrvDescription, "Hostile Good");

    // A record that names no driver of the set is refused and logged.
    SP_DRVINFO_DATA_A stale = record;
    // Only this field differs from the good record, so the driver is looked up by it and equal
    // names do not help.
    stale.Reserved = 99;
    EXPECT_EQ(enumeration.GetDetailedDriverData(set, stale), nullptr);
    EXPECT_TRUE(Logged("DriverEnumeration::GetDetailedDriverData - SetupDiGetDriverInfoDetail failed"));
    // The set was created here, so it is also released here.
    SetupDiDestroyDeviceInfoList(set);
}

// Exact compares the driver's id, ignoring case, with the id built from manufacturer and model,
// either in full or from the backslash on. The name decides when the driver has no id. Similar
// looks at the name alone, so a driver with the right id but another name is no match.
TEST(INFDriverSearchTest, MatchesByHardwareIdOrByName) {
    const struct {
        const char* name;
        const char* hardwareId;
        const char* description;
        const char* manufacturer;
        const char* model;
        DriverMatch match;
        bool matches;
    } cases[] = {
        {"the PnP id", "LPTENUM\\ACMELASER_96C65", "Other", "ACME", "LASER 9", DriverMatch::Exact, true},
        {"the PnP id in another case", "lptenum\\acmelaser_96c65", "Other", "ACME", "LASER 9", DriverMatch::Exact,
         true},
        {"without LPTENUM, backslash kept", "\\AcmeLaser_96C65", "Other", "ACME", "LASER 9", DriverMatch::Exact,
         true},
        {"without LPTENUM and backslash", "ACMELASER_96C65", "Other", "ACME", "LASER 9", DriverMatch::Exact, false},
        {"another check value", "LPTENUM\\ACMELASER_90000", "Other", "ACME", "LASER 9", DriverMatch::Exact, false},
        {"no id, the name matches exactly", "", "Acme Laser 9", "Acme", "Laser 9", DriverMatch::Exact, true},
        {"the name only similar", "", "Acme Laser 9 Series", "Acme", "Laser 9", DriverMatch::Exact, false},
        {"similar by name", "", "Acme Laser 9 Series", "Acme", "Laser 9", DriverMatch::Similar, true},
        {"similar ignores the PnP id", "LPTENUM\\ACMELASER_96C65", "Other", "ACME", "LASER 9", DriverMatch::Similar,
         false},
    };
    const INFDriverSearch search;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search.IsMatchingDriver(c.hardwareId, c.description, c.manufacturer, c.model, c.match), c.matches);
    }
}

// Duplicates are recognised by exact spelling, so names that differ only in case are both kept.
TEST(INFDriverSearchTest, AddsEachNameOnce) {
    Strings names;
    INFDriverSearch::AddDriverName(names, "Acme Jet");
    INFDriverSearch::AddDriverName(names, "Acme Jet");
    INFDriverSearch::AddDriverName(names, "ACME JET");
    EXPECT_EQ(names, (Strings{"Acme Jet", "ACME JET"}));
}

// Exact stops at the first hit and gives its INF and section. Similar walks on to the end, leaves
// both empty and still answers true, unlike ComputerSearch::SelectDriver. "Acme Laser 9" occurs
// twice in kLibrary, under LASER9 and SECOND_HIT, but is listed once.
TEST_F(DriverEnumerationTest, FindsTheDriversOfAModel) {
    InstallLibrary();
    const struct {
        const char* name;
        const char* model;
        const char* manufacturer;
        DriverMatch match;
        bool found;
        const char* infName;
        const char* section;
        Strings names;
    } cases[] = {
        {"exact by PnP id: the first match ends the walk", "LASER 9", "ACME", DriverMatch::Exact, true,
         "enum-acme.inf", "LASER9", {"Acme Laser 9"}},
        {"exact by the id without LPTENUM", "Writer 40", "Beta", DriverMatch::Exact, true, "enum-beta.inf", "BW40",
         {"BW Forty"}},
        {"exact by name", "Jet 5", "Acme", DriverMatch::Exact, true, "enum-acme.inf", "JET5", {"Acme Jet 5"}},
        {"similar collects every match once, gives no INF", "Laser 9", "Acme", DriverMatch::Similar, true, "", "",
         {"Acme Laser 9", "Acme Laser 9 Series"}},
        {"unknown model: nothing, no error", "Zeppelin", "Acme", DriverMatch::Exact, false, "", "", {}},
    };
    for (const bool wide : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(wide ? "wide: " : "narrow: ") + c.name);
            INFDriverSearch search;
            std::string inf, section;
            Strings names;
            const bool found = wide ? search.SelectDriver32W(c.model, c.manufacturer, c.match, inf, section, names)
                                    : search.SelectDriver32(c.model, c.manufacturer, c.match, inf, section, names);
            EXPECT_EQ(found, c.found);
            // An empty path has an empty file name, so the same check covers the cases that give
            // no INF.
            EXPECT_EQ(std::filesystem::path(inf).filename().string(), c.infName);
            EXPECT_EQ(section, c.section);
            EXPECT_EQ(names, c.names);
        }
    }
    // Checked after both forms have run: neither the full walk of Similar nor the unknown model
    // may leave an error line.
    EXPECT_FALSE(Logged("INFDriverSearch::SelectDriver32 - GetNextDriver failed"));
}

// The section is looked up in the one INF named by the caller, so neither an installed library nor
// an initialised enumeration is needed. Descriptions are compared without regard to case, and the
// first entry wins: "Acme Laser 9" gives LASER9, not SECOND_HIT.
TEST_F(DriverEnumerationTest, FindsTheInstallSectionOfADriver) {
    const std::string acme = (kData / "enum-acme.inf").string();
    const struct {
        const char* name;
        std::string inf;
        const char* description;
        bool found;
        const char* section;
        const char* log;
    } cases[] = {
        {"a key from [Strings], first models section", acme, "Acme Jet 5", true, "JET5", nullptr},
        {"second models section", acme, "acme laser 9 series", true, "LASER9S", nullptr},
        {"the first hit wins", acme, "Acme Laser 9", true, "LASER9", nullptr},
        {"unknown driver", acme, "Acme Zeppelin", false, "", nullptr},
        {"no [Manufacturer]", (kData / "printer-utf16.inf").string(), "Acme Jet 5", true, "JET5", nullptr},
        {"no such INF", (kData / "missing.inf").string(), "Acme Jet 5", false, "",
         "DriverEnumeration::GetInstallSection - No inf file handles"},
        {"an INF without [Manufacturer]", (kData / "drvlay.inf").string(), "x", false, "",
         "DriverEnumeration::GetInstallSection - no MFG list"},
    };
    DriverEnumeration enumeration;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike the search above, a failed lookup empties its output, so a caller cannot go on
        // with an old section name.
        std::string section = "stale";
        EXPECT_EQ(enumeration.GetInstallSection(c.inf, c.description, section), c.found);
        EXPECT_EQ(section, c.section);
        // Cases without a log text make no statement about the log.
        if (c.log != nullptr) {
            EXPECT_TRUE(Logged(c.log));
        }
    }
    // The log also has to name the INF that could not be opened.
    EXPECT_TRUE(Logged((kData / "missing.inf").string()));
}

// Every operation that opens an INF (with its layout) closes both again,
// whether it succeeds, refuses the INF or fails half-way.
TEST_F(DriverEnumerationTest, ClosesEveryInfItOpens) {
    // One case uses an INF whose layout comes from the INF folder, so a layout file has to be
    // there.
    std::filesystem::copy_file(kData / "drvlay.inf", InfFolder() / "drvlay.inf");
    const auto climb = Root() / "climb.inf";
    // This INF names its layout with a path that leads out of its folder, which tests the way out
    // after the INF itself has been opened.
    support::testing::WriteFile(climb, "[Version]\r\nSignature=\"$Windows NT$\"\r\nLayoutFile=..\\x.inf\r\n");
    const struct {
        const char* name;
        std::string inf;
        const char* section;
    } cases[] = {
        {"a driver with its files", (kData / "printer.inf").string(), "JET5"},
        {"single files only", (kData / "printer.inf").string(), "ONE"},
        {"vendor set-up refused", (kData / "printer.inf").string(), "VENDOR"},
        {"no CopyFiles", (kData / "printer.inf").string(), "NOCOPY"},
        {"a file named with a path", (kData / "printer.inf").string(), "EVIL"},
        {"a missing section", (kData / "printer.inf").string(), "NOWHERE"},
        {"with a layout from the INF folder", (kData / "withlayout.inf").string(), "ZETA"},
        {"a layout named with a path", climb.string(), "S"},
        {"hostile lines", (kData / "enum-hostile.inf").string(), "GOOD"},
        {"a missing INF", (kData / "missing.inf").string(), "S"},
    };
    // Later counts are compared with this one and not with zero, so handles that were open
    // beforehand do not matter.
    const std::size_t before = platform::setupapi::OpenInfHandleCount();
    DriverEnumeration enumeration;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Strings files;
        std::string driver;
        std::string config;
        std::string data;
        // The results are ignored on purpose, since many of these calls are meant to fail; only
        // the number of open handles counts.
        std::ignore = enumeration.GetFileList(files, driver, config, data, c.inf, c.section);
        std::ignore = enumeration.GetSourcePath(c.inf, c.section);
        std::ignore = enumeration.GetSourceTagFile(c.inf, c.section);
        std::string section;
        std::ignore = enumeration.GetInstallSection(c.inf, "Acme Jet 5", section);
        // Compared after each case, so that a handle left open is reported under the case that
        // caused it.
        EXPECT_EQ(platform::setupapi::OpenInfHandleCount(), before);
    }
    // The class-driver list reads the whole library, hostile INFs included.
    InstallLibrary();
    DriverEnumeration walk;
    ASSERT_TRUE(walk.InitDriverEnumeration());
    // The enumeration still exists at this point, so holding a driver list must not keep any INF
    // open.
    EXPECT_EQ(platform::setupapi::OpenInfHandleCount(), before);
}

// Both values are relative to the installation source, so the leading separator is taken off. A
// section that does not exist gives an empty text.
TEST_F(DriverEnumerationTest, GivesSourcePathAndTagFileWithoutTheRoot) {
    DriverEnumeration enumeration;
    const std::string acme = (kData / "enum-acme.inf").string();
    EXPECT_EQ(enumeration.GetSourcePath(acme, "LASER9"), "drivers\\acme");
    EXPECT_EQ(enumeration.GetSourceTagFile(acme, "LASER9"), "acme.tag");
    EXPECT_EQ(enumeration.GetSourcePath(acme, "NOWHERE"), "");

    // The root written with "/" is the root too: kept, the text would be an
    // absolute path once joined to the installation source.
    const auto slashed = Root() / "slashed.inf";
    // The lookup goes from section S to the copy list FILES, from there to s.dll, to disk 1 and to
    // that disk's entry. The path "/drivers/s" becomes "drivers/s", so only the leading slash is
    // removed and the inner one stays as written.
    support::testing::WriteFile(slashed,
                                "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
                                "[S]\r\nCopyFiles=FILES\r\n[FILES]\r\ns.dll\r\n"
                                "[SourceDisksNames]\r\n1 = \"Disk\", /s.tag,, /drivers/s\r\n"
                                "[SourceDisksFiles]\r\ns.dll = 1\r\n");
    EXPECT_EQ(enumeration.GetSourcePath(slashed.string(), "S"), "drivers/s");
    EXPECT_EQ(enumeration.GetSourceTagFile(slashed.string(), "S"), "s.tag");
}

// FindFiles asks for a file under its own name, while CheckFiles also accepts a compressed copy
// with the last letter of the extension replaced. Both ignore case and refuse folders and names
// that contain a path.
TEST_F(DriverEnumerationTest, ChecksThatADriversFilesAreThere) {
    const auto folder = Root() / "disk";
    std::filesystem::create_directories(folder);
    support::testing::WriteFile(folder / "plain.dll", "MZ");
    support::testing::WriteFile(folder / "UPPER.DLL", "MZ");
    // The length is given explicitly because the data contains zero bytes, at which a plain
    // literal would end.
    support::testing::WriteFile(folder / "packed.dl_", std::string("SZDD\x88\xF0\x27\x33\x41\x00\x10\x00\x00\x00", 14));
    support::testing::WriteFile(folder / "dollar.dl$", "x");
    std::filesystem::create_directories(folder / "adir.dll");
    std::filesystem::create_directories(Root() / "outside");
    // This file really exists, so the refusals below are caused by the path in the name and not by
    // a missing file.
    support::testing::WriteFile(Root() / "outside" / "secret.dll", "x");
    const std::string dir = folder.string();

    DriverEnumeration enumeration;
    EXPECT_TRUE(enumeration.FindFiles("plain.dll", dir));
    EXPECT_TRUE(enumeration.FindFiles("upper.dll", dir));
    EXPECT_FALSE(enumeration.FindFiles("packed.dll", dir));
    EXPECT_FALSE(enumeration.FindFiles("adir.dll", dir));
    EXPECT_FALSE(enumeration.FindFiles("../outside/secret.dll", dir));

    // The empty entry is skipped as long as another name is present; a list of empty entries alone
    // fails like an empty list.
    EXPECT_TRUE(enumeration.CheckFiles({"plain.dll", "upper.dll", "packed.dll", "dollar.dll", ""}, dir));

    const struct {
        const char* name;
        Strings files;
        std::string log;
    } failures[] = {
        {"empty list", {}, "DriverEnumeration::CheckFiles - no driver files"},
        {"empty entries only", {"", ""}, "DriverEnumeration::CheckFiles - no driver files"},
        {"the first missing file, with its full path", {"plain.dll", "gone1.dll", "gone2.dll"},
         "DriverEnumeration::CheckFiles - file " + dir + "/gone1.dll not found"},
        {"a folder is no file", {"adir.dll"}, "DriverEnumeration::CheckFiles - file " + dir + "/adir.dll not found"},
        {"a name with a path", {"../outside/secret.dll"},
         "DriverEnumeration::CheckFiles - file " + dir + "/../outside/secret.dll not found"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(enumeration.CheckFiles(c.files, dir));
        EXPECT_TRUE(Logged(c.log));
    }
    // The check stops at the first missing file, so the second one must not appear in the log.
    EXPECT_FALSE(Logged("DriverEnumeration::CheckFiles - file " + dir + "/gone2.dll not found"));

    UINT compression = 99;
    DWORD source = 0, target = 0;
    // The plain name is passed although only packed.dl_ exists. The source size of 14 is that of
    // the file on disk, and the target size of 16 is what its header announces.
    ASSERT_TRUE(SetupGetFileCompressionInfoExA((dir + "/packed.dll").c_str(), nullptr, 0, nullptr, &source, &target,
                                               &compression));
    EXPECT_EQ(compression, FILE_COMPRESSION_WINLZA);
    EXPECT_EQ(source, 14u);
    EXPECT_EQ(target, 16u);
}

// The hook plays the user: it sees the request and returns an index into the driver list, a disk
// folder with an index into that folder's list, or nothing for a cancelled dialog.
TEST_F(DriverEnumerationTest, SelectsADriverThroughTheDialog) {
    InstallLibrary();
    const auto disk = Root() / "vendor disk";
    std::filesystem::create_directories(disk);
    // The copy gets another name, so the path in the result proves that the disk's INF was used
    // and not the one in the library.
    std::filesystem::copy_file(kData / "enum-beta.inf", disk / "oem.inf");

    const struct {
        const char* name;
        std::optional<SelectDeviceChoice> choice;
        bool selected;
        const char* description;
        std::string infPath;
        const char* section;
        std::string folder;
    } cases[] = {
        {"a library driver", SelectDeviceChoice{{}, 1}, true, "Acme Jet 5", (InfFolder() / "enum-acme.inf").string(),
         "JET5", ""},
        {"a driver from a disk", SelectDeviceChoice{disk, 0}, true, "BW Forty", (disk / "oem.inf").string(), "BW40",
         disk.string()},
        {"cancelled", std::nullopt, false, "", "", "", ""},
        {"a choice beyond the list", SelectDeviceChoice{{}, 99}, false, "", "", "", ""},
        {"a disk without printer INFs", SelectDeviceChoice{Root() / "nothing", 0}, false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t offered = 0;
        DWORD flags = 0;
        // The hook captures this round's variables by reference, so it is set anew in each round.
        platform::setupapi::SetSelectDeviceHook([&](const SelectDeviceRequest& request) {
            offered = request.drivers->size();
            flags = request.flags;
            return c.choice;
        });
        DriverEnumeration enumeration;
        ASSERT_TRUE(enumeration.InitDriverEnumeration());
        // The placeholders show whether SelectDevice wrote anything; after a failure the
        // description must be unchanged.
        std::string description = "?", inf = "?", section = "?", folder = "?";
        EXPECT_EQ(enumeration.SelectDevice("Add Printer", "Choose a driver", "Models", description, inf, section,
                                           folder),
                  c.selected);
        // The dialog is offered the whole library even when the user goes on to choose a disk,
        // since that choice is made only inside it.
        EXPECT_EQ(offered, kLibrary.size());
        // Only these two flags are required; the mask leaves room for others in the request.
        EXPECT_EQ(flags & (DI_SHOWOEM | DI_USECI_SELECTSTRINGS), DI_SHOWOEM | DI_USECI_SELECTSTRINGS);
        if (c.selected) {
            EXPECT_EQ(description, c.description);
            EXPECT_EQ(inf, c.infPath);
            EXPECT_EQ(section, c.section);
            EXPECT_EQ(folder, c.folder);
        } else {
            EXPECT_EQ(description, "?");
        }
    }
}

TEST_F(DriverEnumerationTest, SelectDeviceNeedsAnInitialisedSetAndADialog) {
    InstallLibrary();
    // Set by the hook and never reset, so the blocks that expect no dialog have to come before the
    // one that opens it.
    bool shown = false;
    std::string title;
    platform::setupapi::SetSelectDeviceHook([&](const SelectDeviceRequest& request) {
        shown = true;
        title = request.title;
        return std::optional<SelectDeviceChoice>(SelectDeviceChoice{{}, 0});
    });
    std::string d, i, s, f;
    {
        SCOPED_TRACE("not initialised");
        DriverEnumeration enumeration;
        EXPECT_FALSE(enumeration.SelectDevice("t", "i", "l", d, i, s, f));
        EXPECT_FALSE(shown);
    }
    {
        SCOPED_TRACE("Windows 95: no install flags, no dialog");
        // The override stays in force until it is set again, so each later block sets the type it
        // needs.
        platform::SetOsTypeForTesting(1);
        DriverEnumeration enumeration;
        ASSERT_TRUE(enumeration.InitDriverEnumeration());
        EXPECT_FALSE(enumeration.SelectDevice("t", "i", "l", d, i, s, f));
        EXPECT_FALSE(shown);
        // GetDriverPath empties its output even when it fails, so an old folder cannot be taken
        // for a new one.
        f = "stale";
        EXPECT_FALSE(enumeration.GetDriverPath(nullptr, f));
        EXPECT_EQ(f, "");
        EXPECT_FALSE(enumeration.AddInstallFlags(nullptr, DI_SHOWOEM));
    }
    {
        SCOPED_TRACE("NT 4: the dialog gets the caller's strings, cut to their fields");
        platform::SetOsTypeForTesting(0);
        DriverEnumeration enumeration;
        ASSERT_TRUE(enumeration.InitDriverEnumeration());
        // 57 ASCII characters and a two-byte character across the cut.
        const std::string longTitle = std::string(57, 'T') + "\xC3\xA9" + "tail";
        EXPECT_TRUE(enumeration.SelectDevice(longTitle, "i", "l", d, i, s, f));
        EXPECT_TRUE(shown);
        // The cut falls inside the two-byte character, so the whole character is dropped; half of
        // it would be invalid UTF-8.
        EXPECT_EQ(title, std::string(57, 'T'));
        // The hook chose index 0, which is the first entry of kLibrary.
        EXPECT_EQ(d, "Acme Laser 9");
    }
    {
        SCOPED_TRACE("no dialog available");
        // An empty value ends the override. With the set initialised, only the missing hook is
        // left to make SelectDevice fail.
        platform::SetOsTypeForTesting(std::nullopt);
        platform::setupapi::SetSelectDeviceHook({});
        DriverEnumeration enumeration;
        ASSERT_TRUE(enumeration.InitDriverEnumeration());
        EXPECT_FALSE(enumeration.SelectDevice("t", "i", "l", d, i, s, f));
    }
}

}  // namespace
