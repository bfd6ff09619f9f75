/*
 * Calls the setup API on INF files and checks the return value, the last error and what lands in
 * the caller's buffers. The fixture writes texts under Root() or opens sample files, and keeps
 * handles in m_open until TearDown closes them. A typical test opens a file, lets a find call fill
 * an INFCONTEXT, and reads fields through that context. Many checks set the last error to kPoison
 * first, so a value left over from an earlier call can't pass for an answer.
 */
#include "platform/setupapi/SetupApi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "platform/win/Errors.h"
#include "platform/win/LastError.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/OsInfo.h"
#include "platform/win/TextCodec.h"

namespace {

// No case here expects this value. Seeing ERROR_SUCCESS after it proves that a call sets the last
// error on success too, rather than leaving it alone.
constexpr DWORD kPoison = 0xDEADBEEF;
const std::filesystem::path kData = QUILLON_SETUPAPI_TEST_DATA;

class SetupApiTest : public platform::testing::MachineRootTest {
protected:
    // Runs even when an ASSERT ends a test early, so handles in m_open are still closed and an OS
    // type set by one test doesn't reach the next.
    void TearDown() override {
        for (HINF inf : m_open) SetupCloseInfFile(inf);
        platform::SetOsTypeForTesting(std::nullopt);
    }

    std::filesystem::path InfFolder() const { return platform::FolderPath(platform::Folder::Inf); }

    std::filesystem::path Write(const std::filesystem::path& path, std::string_view content) {
        // Binary mode keeps line ends and UTF-16 bytes exactly as given, and trunc replaces an
        // earlier file of the same name. The stream is closed before the caller gets the path, so
        // the file can be opened at once.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        return path;
    }
    std::filesystem::path WriteTemp(std::string_view name, std::string_view content) {
        return Write(Root() / std::string(name), content);
    }

    // A failed open is recorded but doesn't end the test, so a caller that must not go on has to
    // assert the handle itself. ReadsTheAnsiPrinterInf checks the last error after this returns;
    // nothing that changes it may come after the open.
    HINF Open(const std::filesystem::path& path) {
        UINT errorLine = 99;
        SetLastError(kPoison);
        const HINF inf = SetupOpenInfFileA(path.c_str(), nullptr, INF_STYLE_WIN4, &errorLine);
        EXPECT_NE(inf, INVALID_HANDLE_VALUE) << path << " error " << std::hex << GetLastError() << " line "
                                             << std::dec << errorLine;
        if (inf != INVALID_HANDLE_VALUE) m_open.push_back(inf);
        return inf;
    }
    HINF OpenText(std::string_view content) { return Open(WriteTemp("t.inf", content)); }

    // Index 0 is the line's key and the values start at 1. A failed call gives a marker text,
    // which can't be confused with an empty field; a value that doesn't fit in 1024 bytes with its
    // NUL comes back this way too.
    static std::string Field(const INFCONTEXT& context, DWORD index) {
        char buffer[1024] = {};
        DWORD needed = 0;
        if (!SetupGetStringFieldA(&context, index, buffer, sizeof buffer, &needed)) return "<error>";
        return buffer;
    }

    std::vector<HINF> m_open;
};

TEST_F(SetupApiTest, ReadsTheAnsiPrinterInf) {
    const HINF inf = Open(kData / "acme.inf");
    ASSERT_NE(inf, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    INFCONTEXT context{};
    ASSERT_TRUE(SetupFindFirstLineA(inf, "manufacturer", nullptr, &context));
    EXPECT_EQ(Field(context, 0), "Acme B\xC3\xBCro");  // CP1252 0xFC, then substituted in a key
    EXPECT_EQ(Field(context, 1), "Acme");

    // Model lines: quoted and substituted keys; a continued line with a
    // comment after its "\".
    ASSERT_TRUE(SetupFindFirstLineA(inf, "Acme", "acme jet 6", &context));
    EXPECT_EQ(SetupGetFieldCount(&context), 3u);
    EXPECT_EQ(Field(context, 1), "JET6");
    EXPECT_EQ(Field(context, 2), "LPTENUM\\AcmeJet_6ABCD");
    EXPECT_EQ(Field(context, 3), "AcmeJet6");
    ASSERT_TRUE(SetupFindFirstLineA(inf, "Acme", "Acme Jet 5", &context));
    EXPECT_EQ(Field(context, 2), "LPTENUM\\AcmeJet_5ABCD");

    ASSERT_TRUE(SetupFindFirstLineA(inf, "JET5", "DataFile", &context));
    EXPECT_EQ(SetupGetFieldCount(&context), 1u);
    EXPECT_EQ(Field(context, 1), "jet5,big.ppd");
    ASSERT_TRUE(SetupFindFirstLineA(inf, "JET5", "Comment", &context));
    EXPECT_EQ(Field(context, 1), "a ; is not a comment in quotes");
    EXPECT_EQ(Field(context, 2), "say \"hi\"");

    // A file list: lines without keys, empty fields kept.
    EXPECT_EQ(SetupGetLineCountA(inf, "jet5.files"), 2);
    // Line indexes start at 0, so this is the second of the two lines. It has no key, and index 0
    // then reads as an empty string instead of failing.
    ASSERT_TRUE(SetupGetLineByIndexA(inf, "JET5.Files", 1, &context));
    EXPECT_EQ(Field(context, 0), "");
    EXPECT_EQ(SetupGetFieldCount(&context), 4u);
    EXPECT_EQ(Field(context, 4), "0x20");
}

TEST_F(SetupApiTest, ReadsTheUtf16InfAndMergesItsSections) {
    const HINF inf = Open(kData / "zeta-utf16.inf");
    ASSERT_NE(inf, INVALID_HANDLE_VALUE);
    INFCONTEXT context{};
    // [Version] and the later [version] are one section.
    ASSERT_TRUE(SetupFindFirstLineA(inf, "Version", "DriverVer", &context));
    EXPECT_EQ(SetupGetLineCountA(inf, "VERSION"), 3);

    ASSERT_TRUE(SetupGetLineByIndexA(inf, "Models", 0, &context));
    const std::string model = "Zeta \xCE\xA9mega 1 \xE2\x80\x94 \xC3\x9cnicode";
    EXPECT_EQ(Field(context, 0), model);
    EXPECT_EQ(Field(context, 2), "LPTENUM\\Zeta\xC3\x85_1234");

    // The wide form counts UTF-16 units.
    DWORD needed = 0;
    ASSERT_TRUE(SetupGetStringFieldW(&context, 0, nullptr, 0, &needed));
    const std::u16string wide = platform::Utf8ToUtf16(model);
    // The name has 22 UTF-16 units but 26 bytes in UTF-8, because three of its characters take two
    // or three bytes. The expected answer is 23, with the terminator.
    EXPECT_EQ(needed, wide.size() + 1);
    // Filled with x so that the terminator has to come from the call: without it the string below
    // would be one unit longer and the comparison would fail.
    std::u16string buffer(needed, u'x');
    ASSERT_TRUE(SetupGetStringFieldW(&context, 0, buffer.data(), needed, nullptr));
    EXPECT_EQ(std::u16string(buffer.c_str()), wide);

    ASSERT_TRUE(SetupFindFirstLineW(inf, u"ZETA.FILES", nullptr, &context));
    EXPECT_EQ(Field(context, 1), "zeta\xE2\x82\xAC.dll");
    const HINF wideOpen = SetupOpenInfFileW((kData / "zeta-utf16.inf").u16string().c_str(), u"printer",
                                            INF_STYLE_WIN4, nullptr);
    ASSERT_NE(wideOpen, INVALID_HANDLE_VALUE);
    m_open.push_back(wideOpen);
}

// The calls' answers when what is asked for is missing, and the last error
// they leave on success.
TEST_F(SetupApiTest, ReportsMissingSectionsAndLines) {
    const HINF inf = OpenText("[Version]\nSignature=\"$Windows NT$\"\n[Sectionname]\nKeyname1=Field1,Field2\n\n"
                              "Keyname2=Field4\n[Empty]\n");
    // The rows share this context and depend on their order. A find that succeeds moves it, so the
    // next-match rows start from Keyname1 and the row after the last line starts from Keyname2.
    // The failed match between them has to leave it usable. The last-index row puts it on
    // Keyname2=Field4, where field 2 is one past the end.
    INFCONTEXT context{};
    struct Case {
        const char* name;
        std::function<BOOL()> call;
        BOOL result;
        DWORD error;
    };
    const Case cases[] = {
        {"first line of a missing section", [&] { return SetupFindFirstLineA(inf, "Nope", nullptr, &context); },
         FALSE, ERROR_LINE_NOT_FOUND},
        {"key in a missing section", [&] { return SetupFindFirstLineA(inf, "Nope", "Nope", &context); }, FALSE,
         ERROR_LINE_NOT_FOUND},
        {"missing key", [&] { return SetupFindFirstLineA(inf, "Sectionname", "Nope", &context); }, FALSE,
         ERROR_LINE_NOT_FOUND},
        {"first line of an empty section", [&] { return SetupFindFirstLineA(inf, "Empty", nullptr, &context); },
         FALSE, ERROR_LINE_NOT_FOUND},
        {"key found, case ignored", [&] { return SetupFindFirstLineA(inf, "SECTIONNAME", "keyname1", &context); },
         TRUE, ERROR_SUCCESS},
        {"next match missing", [&] { return SetupFindNextMatchLineA(&context, "Nope", &context); }, FALSE,
         ERROR_LINE_NOT_FOUND},
        {"next match found", [&] { return SetupFindNextMatchLineA(&context, "Keyname2", &context); }, TRUE,
         ERROR_SUCCESS},
        {"no line after the last", [&] { return SetupFindNextLine(&context, &context); }, FALSE,
         ERROR_LINE_NOT_FOUND},
        {"index in a missing section", [&] { return SetupGetLineByIndexA(inf, "Nope", 0, &context); }, FALSE,
         ERROR_LINE_NOT_FOUND},
        {"index past the end (blank line not counted)",
         [&] { return SetupGetLineByIndexA(inf, "Sectionname", 2, &context); }, FALSE, ERROR_LINE_NOT_FOUND},
        {"last index", [&] { return SetupGetLineByIndexA(inf, "Sectionname", 1, &context); }, TRUE, ERROR_SUCCESS},
        {"field past the last", [&] { return SetupGetStringFieldA(&context, 2, nullptr, 0, nullptr); }, FALSE,
         ERROR_INVALID_PARAMETER},
        {"line text of a missing key",
         [&] { return SetupGetLineTextA(nullptr, inf, "Sectionname", "Nope", nullptr, 0, nullptr); }, FALSE,
         ERROR_LINE_NOT_FOUND},
        {"a made-up handle", [&] { return SetupFindFirstLineA(reinterpret_cast<HINF>(0x42), "S", nullptr, &context); },
         FALSE, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(kPoison);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(GetLastError(), c.error) << std::hex << GetLastError();
    }
    SetLastError(kPoison);
    // Counting tells a missing section from an empty one: -1 with ERROR_SECTION_NOT_FOUND against
    // 0 with ERROR_SUCCESS. Looking for the first line, as above, answers ERROR_LINE_NOT_FOUND for
    // both.
    EXPECT_EQ(SetupGetLineCountA(inf, "Nope"), -1);
    EXPECT_EQ(GetLastError(), ERROR_SECTION_NOT_FOUND);
    EXPECT_EQ(SetupGetLineCountA(inf, "Empty"), 0);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(SetupGetLineCountA(inf, "Sectionname"), 2);
}

TEST_F(SetupApiTest, FollowsTheBufferRules) {
    const HINF inf = OpenText("[Version]\nSignature=$Chicago$\n[S]\nKey = \"a, b\" , %Name%,c\n[Strings]\n"
                              "Name=\"Zeta\"\n");
    INFCONTEXT context{};
    ASSERT_TRUE(SetupFindFirstLineA(inf, "S", "Key", &context));
    const std::string text = "a, b,Zeta,c";  // quotes gone, strings substituted

    DWORD needed = kPoison;
    // A null buffer of size 0 asks for the length and succeeds. The text has 11 characters, so 12
    // is expected with the NUL. Handle, section and key may be null here because the context
    // already names the line.
    ASSERT_TRUE(SetupGetLineTextA(&context, nullptr, nullptr, nullptr, nullptr, 0, &needed));
    EXPECT_EQ(needed, text.size() + 1);

    std::string buffer(needed, '#');
    needed = kPoison;
    SetLastError(kPoison);
    // The size passed is 11, enough for the text but not for its NUL. The call has to fail, still
    // report 12, and leave the buffer filled with #.
    EXPECT_FALSE(SetupGetLineTextA(&context, nullptr, nullptr, nullptr, buffer.data(),
                                   static_cast<DWORD>(text.size()), &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, text.size() + 1);
    EXPECT_EQ(buffer, std::string(text.size() + 1, '#'));  // nothing written

    ASSERT_TRUE(SetupGetLineTextA(nullptr, inf, "s", "KEY", buffer.data(), static_cast<DWORD>(buffer.size()),
                                  nullptr));
    EXPECT_STREQ(buffer.c_str(), text.c_str());

    std::u16string wide(text.size() + 1, u'#');
    ASSERT_TRUE(SetupGetLineTextW(nullptr, inf, u"S", u"Key", wide.data(), static_cast<DWORD>(wide.size()), nullptr));
    EXPECT_EQ(std::u16string(wide.c_str()), u"a, b,Zeta,c");
}

TEST_F(SetupApiTest, OpensBareNamesFromTheInfFolderOnly) {
    const std::string content = "[Version]\nSignature=\"$Windows NT$\"\n[S]\nwhere=inf folder\n";
    // Written with capitals and opened in lower case, which has to work on a case-sensitive file
    // system as well.
    Write(InfFolder() / "Layout.INF", content);
    const HINF inf = SetupOpenInfFileA("layout.inf", nullptr, INF_STYLE_WIN4, nullptr);
    ASSERT_NE(inf, INVALID_HANDLE_VALUE);
    m_open.push_back(inf);

    // A bare name is never taken from the current folder.
    WriteTemp("elsewhere.inf", content);
    const auto previous = std::filesystem::current_path();
    // The current folder belongs to the whole process. The checks made before it is restored use
    // EXPECT, since an ASSERT that returned early would leave later tests running in this folder.
    std::filesystem::current_path(Root());
    SetLastError(kPoison);
    EXPECT_EQ(SetupOpenInfFileA("elsewhere.inf", nullptr, INF_STYLE_WIN4, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::filesystem::current_path(previous);
}

TEST_F(SetupApiTest, RefusesFilesItCannotRead) {
    const std::string header = "[Version]\nSignature=\"$Windows NT$\"\nClass=Printer\n";
    std::filesystem::create_directory(Root() / "folder.inf");
    {
        // The block closes the stream, so the header is on disk before resize_file stretches the
        // file to one byte over the bound.
        std::ofstream big(Root() / "big.inf", std::ios::binary);
        big << header;
    }
    std::filesystem::resize_file(Root() / "big.inf", platform::setupapi::kMaxFileSize + 1);
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);

    struct Case {
        const char* name;
        std::filesystem::path path;
        const char* infClass;
        DWORD style;
        DWORD error;
        UINT line;
    };
    // Files made through WriteTemp are written while the table is initialised, so they exist
    // before the first open; good.inf is opened again after the loop. In the last row one byte
    // follows the UTF-16 mark, half a unit, so no text and no signature is left to read.
    const Case cases[] = {
        {"missing file", Root() / "missing.inf", nullptr, INF_STYLE_WIN4, ERROR_FILE_NOT_FOUND, 0},
        {"a folder", Root() / "folder.inf", nullptr, INF_STYLE_WIN4, ERROR_ACCESS_DENIED, 0},
        {"past the size bound", Root() / "big.inf", nullptr, INF_STYLE_WIN4, ERROR_FILE_TOO_LARGE, 0},
        {"no signature", WriteTemp("nosig.inf", "[Version]\nClass=Printer\n"), nullptr, INF_STYLE_WIN4,
         ERROR_WRONG_INF_STYLE, 0},
        {"an unknown signature", WriteTemp("badsig.inf", "[Version]\nSignature=\"$Linux$\"\n"), nullptr,
         INF_STYLE_WIN4, ERROR_WRONG_INF_STYLE, 0},
        {"old style asked for", WriteTemp("good.inf", header), nullptr, INF_STYLE_OLDNT, ERROR_WRONG_INF_STYLE, 0},
        {"another class", WriteTemp("good.inf", header), "Net", INF_STYLE_WIN4, ERROR_CLASS_MISMATCH, 0},
        {"binary noise", WriteTemp("noise.inf", noise), nullptr, INF_STYLE_WIN4, ERROR_GENERAL_SYNTAX, 1},
        {"cut inside a section name", WriteTemp("cut.inf", header + "[Manufac"), nullptr, INF_STYLE_WIN4,
         ERROR_BAD_SECTION_NAME_LINE, 4},
        {"UTF-16 cut after its mark", WriteTemp("cut16.inf", "\xFF\xFE["), nullptr, INF_STYLE_WIN4,
         ERROR_WRONG_INF_STYLE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UINT errorLine = 99;
        SetLastError(kPoison);
        EXPECT_EQ(SetupOpenInfFileA(c.path.c_str(), c.infClass, c.style, &errorLine), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << std::hex << GetLastError();
        EXPECT_EQ(errorLine, c.line);
    }
    // The right class opens.
    const HINF inf = SetupOpenInfFileA((Root() / "good.inf").c_str(), "printer", INF_STYLE_WIN4, nullptr);
    EXPECT_NE(inf, INVALID_HANDLE_VALUE);
    SetupCloseInfFile(inf);
}

TEST_F(SetupApiTest, AppendsTheLayoutFile) {
    // Must happen before the append, which is given no file name: the name then comes from the
    // LayoutFile entry, and the file is looked up in the INF folder.
    std::filesystem::copy_file(kData / "acmelay.inf", InfFolder() / "acmelay.inf");
    const HINF inf = Open(kData / "acme.inf");
    ASSERT_NE(inf, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetupGetLineCountA(inf, "SourceDisksNames"), -1);
    ASSERT_TRUE(SetupOpenAppendInfFileA(nullptr, inf, nullptr));
    EXPECT_EQ(SetupGetLineCountA(inf, "SourceDisksNames"), 2);
    // Both files' [Version] lines are one section; each file keeps its own strings.
    EXPECT_EQ(SetupGetLineCountA(inf, "Version"), 6);
    char text[256];
    ASSERT_TRUE(SetupGetSourceInfoA(inf, 1, SRCINFO_DESCRIPTION, text, sizeof text, nullptr));
    EXPECT_STREQ(text, "Acme driver disk (x86)");
    INFCONTEXT context{};
    ASSERT_TRUE(SetupFindFirstLineA(inf, "Manufacturer", nullptr, &context));
    EXPECT_EQ(Field(context, 0), "Acme B\xC3\xBCro");
}

TEST_F(SetupApiTest, RefusesALayoutFileNamedWithAPath) {
    // Each name carries something a bare file name lacks: a parent folder, an absolute path, a
    // subfolder or a drive letter. ERROR_INVALID_NAME rather than ERROR_FILE_NOT_FOUND shows that
    // the name itself was refused.
    for (const char* name : {"..\\acmelay.inf", "/etc/passwd", "sub/acmelay.inf", "c:acmelay.inf"}) {
        SCOPED_TRACE(name);
        const HINF inf = OpenText(std::string("[Version]\nSignature=\"$Windows NT$\"\nLayoutFile=\"") + name + "\"\n");
        SetLastError(kPoison);
        EXPECT_FALSE(SetupOpenAppendInfFileA(nullptr, inf, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
    const HINF inf = OpenText("[Version]\nSignature=\"$Windows NT$\"\n");
    EXPECT_FALSE(SetupOpenAppendInfFileA(nullptr, inf, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);
}

TEST_F(SetupApiTest, FindsSourceDisksAndFiles) {
    // Two files take part: layout lists the disks and their files, while inf holds the file list
    // whose lines are passed as context. The lookup runs in layout even though the context belongs
    // to inf.
    const HINF layout = Open(kData / "acmelay.inf");
    ASSERT_NE(layout, INVALID_HANDLE_VALUE);
    const HINF inf = OpenText("[Version]\nSignature=\"$Windows NT$\"\n[Files]\njet5ui.dll\n"
                              "target.dll,jet5res.dll\nother.dll\n");
    struct Case {
        const char* name;
        DWORD line;  // in [Files], or ~0u to look up by name
        const char* fileName;
        BOOL result;
        UINT id;
        const char* subDir;
        DWORD error;
    };
    // A line such as target.dll,jet5res.dll names the source file in its second field, and that is
    // the name looked up. With a single field, as in jet5ui.dll, that field is used instead.
    const Case cases[] = {
        {"the x86 list wins", 0, nullptr, TRUE, 1, "x86ui", ERROR_SUCCESS},
        {"the source name is the second field", 1, nullptr, TRUE, 1, "", ERROR_SUCCESS},
        {"a file on no disk", 2, nullptr, FALSE, 0, "", ERROR_LINE_NOT_FOUND},
        {"by name, case ignored", ~0u, "JET5.DLL", TRUE, 1, "", ERROR_SUCCESS},
        {"by name, missing", ~0u, "none.dll", FALSE, 0, "", ERROR_LINE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        INFCONTEXT context{};
        if (c.line != ~0u) {
            ASSERT_TRUE(SetupGetLineByIndexA(inf, "Files", c.line, &context));
        }
        // The starting values 77 and "untouched" make a skipped output visible, above all where an
        // empty subfolder is expected: the call has to write the empty string. After a failure
        // neither is checked.
        UINT id = 77;
        char subDir[64] = "untouched";
        SetLastError(kPoison);
        EXPECT_EQ(SetupGetSourceFileLocationA(layout, c.line != ~0u ? &context : nullptr, c.fileName, &id, subDir,
                                              sizeof subDir, nullptr),
                  c.result);
        EXPECT_EQ(GetLastError(), c.error) << std::hex << GetLastError();
        if (c.result) {
            EXPECT_EQ(id, c.id);
            EXPECT_STREQ(subDir, c.subDir);
        }
    }

    struct InfoCase {
        UINT id;
        UINT kind;
        BOOL result;
        const char* text;
        DWORD error;
    };
    const InfoCase infoCases[] = {
        {1, SRCINFO_PATH, TRUE, "\\i386", ERROR_SUCCESS},  // [SourceDisksNames.x86] first
        {1, SRCINFO_TAGFILE, TRUE, "x86.tag", ERROR_SUCCESS},
        {2, SRCINFO_DESCRIPTION, TRUE, "Second disk", ERROR_SUCCESS},
        {2, SRCINFO_PATH, TRUE, "", ERROR_SUCCESS},  // missing fields are empty
        {2, SRCINFO_TAGFILE, TRUE, "disk2.tag", ERROR_SUCCESS},
        {3, SRCINFO_PATH, FALSE, "", ERROR_LINE_NOT_FOUND},
        {1, 9, FALSE, "", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : infoCases) {
        SCOPED_TRACE(testing::Message() << "disk " << c.id << " kind " << c.kind);
        DWORD needed = 0;
        SetLastError(kPoison);
        // Asks for the size first. Failing rows already fail here, so the read below runs for the
        // others, with a buffer of exactly the reported size, NUL included.
        const BOOL sized = SetupGetSourceInfoA(layout, c.id, c.kind, nullptr, 0, &needed);
        EXPECT_EQ(sized, c.result);
        EXPECT_EQ(GetLastError(), c.error) << std::hex << GetLastError();
        if (!sized) continue;
        std::string text(needed, '#');
        ASSERT_TRUE(SetupGetSourceInfoA(layout, c.id, c.kind, text.data(), needed, nullptr));
        EXPECT_STREQ(text.c_str(), c.text);
    }
}

// The wide calls count UTF-16 units and find the same lines.
TEST_F(SetupApiTest, WideCallsMatchTheNarrowOnes) {
    const HINF inf = OpenText("[Version]\nSignature=\"$Windows NT$\"\n[SourceDisksNames]\n1=\"Disque \xC3\xA9t\xC3\xA9\","
                              "tag,,\\pilotes\xE2\x82\xAC\n[SourceDisksFiles]\n\xC3\xA9.dll=1,sous\n[F]\n\xC3\xA9.dll\n");
    EXPECT_EQ(SetupGetLineCountW(inf, u"f"), 1);
    INFCONTEXT context{};
    ASSERT_TRUE(SetupGetLineByIndexW(inf, u"F", 0, &context));
    UINT id = 0;
    DWORD needed = 0;
    ASSERT_TRUE(SetupGetSourceFileLocationW(inf, &context, nullptr, &id, nullptr, 0, &needed));
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(needed, 5u);
    ASSERT_TRUE(SetupGetSourceFileLocationW(inf, nullptr, u"\u00E9.DLL", &id, nullptr, 0, &needed));
    ASSERT_TRUE(SetupGetSourceInfoW(inf, 1, SRCINFO_DESCRIPTION, nullptr, 0, &needed));
    EXPECT_EQ(needed, 11u);  // "Disque \u00E9t\u00E9" in UTF-16 units, with the NUL
    // The path is 9 UTF-16 units and needs 10 with its NUL, though in UTF-8 it is 11 bytes. A size
    // of 9 is one too small, and 10 is accepted.
    std::u16string path(10, u'#');
    SetLastError(kPoison);
    EXPECT_FALSE(SetupGetSourceInfoW(inf, 1, SRCINFO_PATH, path.data(), 9, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 10u);
    ASSERT_TRUE(SetupGetSourceInfoW(inf, 1, SRCINFO_PATH, path.data(), 10, nullptr));
    EXPECT_EQ(std::u16string(path.c_str()), u"\\pilotes\u20AC");
}

TEST_F(SetupApiTest, RefusesSourcePathsThatLeaveTheSource) {
    // Disk 1 has a climbing path in its fourth field, disk 2 a climbing tag file name. Disk 3 is
    // the control: \drivers starts with a backslash and is still accepted. In the file list, a.dll
    // climbs out, b.dll names a drive, and c.dll has a disk id that isn't a number; the same error
    // covers them.
    const HINF inf = OpenText("[Version]\nSignature=\"$Windows NT$\"\n[SourceDisksNames]\n1=d,tag,,\\..\\..\\etc\n"
                              "2=d,..\\tag\n3=d,tag,,\\drivers\n[SourceDisksFiles]\na.dll=3,..\\..\\x\nb.dll=3,c:\\x\n"
                              "c.dll=disk\n");
    char text[64];
    UINT id = 0;
    for (UINT disk : {1u, 2u}) {
        SetLastError(kPoison);
        EXPECT_FALSE(SetupGetSourceInfoA(inf, disk, disk == 1 ? SRCINFO_PATH : SRCINFO_TAGFILE, text, sizeof text,
                                         nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
    EXPECT_TRUE(SetupGetSourceInfoA(inf, 3, SRCINFO_PATH, text, sizeof text, nullptr));
    for (const char* file : {"a.dll", "b.dll", "c.dll"}) {
        SetLastError(kPoison);
        EXPECT_FALSE(SetupGetSourceFileLocationA(inf, nullptr, file, &id, text, sizeof text, nullptr)) << file;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << file;
    }
}

TEST_F(SetupApiTest, ChoosesTheDecoratedSection) {
    const HINF inf = OpenText("[Version]\nSignature=\"$Windows NT$\"\n[A]\n[A.NT]\n[A.Win]\n[B.NTx86]\n[B.NT]\n"
                              "[C]\n");
    struct Case {
        int osType;
        const char* section;
        const char* chosen;
        const char* extension;
    };
    // The order of preference shows in the first two rows: .NTx86 is taken before .NT, and .NT
    // when there is no .NTx86. A section with no matching variant, or one that doesn't exist,
    // gives its own name back and still succeeds. The caller's spelling is kept, so a becomes
    // a.NT.
    const Case cases[] = {
        {3, "A", "A.NT", ".NT"},   {3, "B", "B.NTx86", ".NTx86"}, {0, "a", "a.NT", ".NT"},
        {2, "A", "A.Win", ".Win"}, {1, "B", "B", nullptr},        {3, "C", "C", nullptr},
        {4, "A", "A", nullptr},    {3, "Missing", "Missing", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << " on " << c.osType);
        platform::SetOsTypeForTesting(c.osType);
        char buffer[64];
        // Starts as a valid pointer, so a null afterwards was set by the call to say that no
        // extension was used.
        char* extension = buffer;
        ASSERT_TRUE(SetupDiGetActualSectionToInstallA(inf, c.section, buffer, sizeof buffer, nullptr, &extension));
        EXPECT_STREQ(buffer, c.chosen);
        if (c.extension == nullptr) {
            EXPECT_EQ(extension, nullptr);
        } else {
            ASSERT_NE(extension, nullptr);
            EXPECT_STREQ(extension, c.extension);
        }
    }
}

TEST_F(SetupApiTest, ClosedHandlesAndTheirContextsAreRefused) {
    const HINF inf = SetupOpenInfFileA((kData / "acme.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    ASSERT_NE(inf, INVALID_HANDLE_VALUE);
    INFCONTEXT context{};
    ASSERT_TRUE(SetupFindFirstLineA(inf, "JET5", nullptr, &context));
    SetupCloseInfFile(inf);
    SetupCloseInfFile(inf);  // a second close is harmless
    SetLastError(kPoison);
    EXPECT_FALSE(SetupGetStringFieldA(&context, 1, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetupGetLineCountA(inf, "JET5"), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // An old context given a live handle passes the handle check, so the line number has to be
    // checked on its own: 1000 is past the end and yields ERROR_INVALID_PARAMETER.
    INFCONTEXT forged = context;
    const HINF other = Open(kData / "acme.inf");
    forged.Inf = other;
    forged.Line = 1000;
    EXPECT_FALSE(SetupGetStringFieldA(&forged, 1, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Readers on one handle while another thread appends to it.
TEST_F(SetupApiTest, ReadsWhileAnotherThreadAppends) {
    const HINF inf = OpenText("[Version]\nSignature=\"$Windows NT$\"\n[S]\nk=v\n");
    const auto extra = WriteTemp("extra.inf", "[Version]\nSignature=\"$Windows NT$\"\n[S]\nk2=v2\n[T]\nx=1\n");
    // std::jthread joins in its destructor. If an ASSERT below returns early, the thread still
    // finishes before inf and extra, declared earlier, go out of scope.
    std::jthread appender([&] {
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(SetupOpenAppendInfFileA(extra.c_str(), inf, nullptr));
    });
    for (int i = 0; i < 500; ++i) {
        INFCONTEXT context{};
        // An append may land between the find and the field read, so a context has to stay valid
        // while its file grows. The appended k2 is a different key and doesn't match k.
        ASSERT_TRUE(SetupFindFirstLineA(inf, "S", "k", &context));
        EXPECT_EQ(Field(context, 1), "v");
    }
    appender.join();
    // One line from the first text and one from each of the 50 appends. The join has to come
    // first, or the count could be taken too early.
    EXPECT_EQ(SetupGetLineCountA(inf, "S"), 51);
}

}  // namespace
