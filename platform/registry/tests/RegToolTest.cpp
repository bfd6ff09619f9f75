// The `reg` command, run as people and scripts run it, and its .reg format.

#include <fstream>
#include <iterator>

#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/registry/tool/RegFile.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ChildProcess.h"
#include "platform/win/TextCodec.h"

using namespace platform::registry::testing;
using platform::testing::ProgramResult;
using platform::testing::RunProgram;
using platform::registry::tool::ParseRegFile;
using platform::registry::tool::RegFileEntry;
using platform::registry::Bytes;
using platform::registry::DecodeUtf16Le;
using platform::registry::EncodeUtf16Le;

namespace {

constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";
constexpr const char* kDone = "The operation completed successfully.";

ProgramResult Reg(const std::vector<std::string>& arguments, std::string_view input = {}) {
    return RunProgram(platform::testing::BuildProgram("reg"), arguments, input);
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(RegistryTest, RegAddsAndQueriesEachType) {
    struct Case {
        std::vector<std::string> add;
        std::string shown;  // the value's line in "reg query KEY /v NAME"
    };
    const Case cases[] = {
        {{"/v", "Text", "/d", "Hello \"world\""}, "    Text    REG_SZ    Hello \"world\""},
        {{"/v", "NoData"}, "    NoData    REG_SZ    "},
        {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%\\x"}, "    Path    REG_EXPAND_SZ    %TEMP%\\x"},
        {{"/v", "Hex", "/t", "reg_dword", "/d", "0x2A"}, "    Hex    REG_DWORD    0x2a"},
        {{"/v", "Decimal", "/t", "REG_DWORD", "/d", "4294967295"}, "    Decimal    REG_DWORD    0xffffffff"},
        {{"/v", "Big", "/t", "REG_QWORD", "/d", "0x123456789"}, "    Big    REG_QWORD    0x123456789"},
        {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b\\0c"}, "    List    REG_MULTI_SZ    a\\0b\\0c"},
        {{"/v", "Split", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "x#y"}, "    Split    REG_MULTI_SZ    x\\0y"},
        {{"/v", "Bytes", "/t", "REG_BINARY", "/d", "00ff10Ab"}, "    Bytes    REG_BINARY    00FF10AB"},
        {{"/ve", "/d", "standard"}, "    (Default)    REG_SZ    standard"},
        {{"/v", "Gr\xC3\xBC\xC3\x9F" "e", "/d", "\xE6\x97\xA5"}, "    Gr\xC3\xBC\xC3\x9F" "e    REG_SZ    \xE6\x97\xA5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::vector<std::string> add{"add", "HKCU\\Software\\QuillonTest\\Tool"};
        add.insert(add.end(), c.add.begin(), c.add.end());
        const ProgramResult added = Reg(add);
        ASSERT_EQ(added.exitCode, 0) << added.output;
        EXPECT_EQ(added.output, std::string(kDone) + "\n");
        const bool isDefault = c.add.front() == "/ve";
        const std::string name = isDefault ? "" : c.add[1];
        const ProgramResult query = isDefault ? Reg({"query", "HKEY_CURRENT_USER\\Software\\QuillonTest\\Tool", "/ve"})
                                              : Reg({"query", "hkcu\\Software\\QuillonTest\\Tool", "/v", name});
        EXPECT_EQ(query.exitCode, 0);
        EXPECT_EQ(query.output, "\nHKEY_CURRENT_USER\\Software\\QuillonTest\\Tool\n" + c.shown + "\n");
    }
    // The tool wrote through the same store the API reads.
    ScopedKey tool;
    ASSERT_EQ(OpenKey(Key(), "Tool", tool, KEY_READ), ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof(value);
    ASSERT_EQ(RegQueryValueEx(tool.Get(), "Hex", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 42u);
}

TEST_F(RegistryTest, RegQueryListsValuesAndSubkeys) {
    ScopedKey key;
    ASSERT_EQ(CreateKey(Key(), "List\\Beta", key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), "Deep", 1), ERROR_SUCCESS);
    ASSERT_EQ(CreateKey(Key(), "List\\alpha", key), ERROR_SUCCESS);
    ASSERT_EQ(CreateKey(Key(), "List", key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.Get(), "Name", "x"), ERROR_SUCCESS);
    const std::string top = "HKEY_CURRENT_USER\\Software\\QuillonTest\\List";
    const ProgramResult flat = Reg({"query", "HKCU\\Software\\QuillonTest\\List"});
    EXPECT_EQ(flat.exitCode, 0);
    EXPECT_EQ(flat.output, "\n" + top + "\n    Name    REG_SZ    x\n\n" + top + "\\alpha\n" + top + "\\Beta\n");
    const ProgramResult deep = Reg({"query", "HKCU\\Software\\QuillonTest\\List", "/s"});
    EXPECT_EQ(deep.exitCode, 0);
    EXPECT_EQ(deep.output, "\n" + top + "\n    Name    REG_SZ    x\n\n" + top + "\\alpha\n\n" + top +
                               "\\Beta\n    Deep    REG_DWORD    0x1\n");
    const ProgramResult search = Reg({"query", "HKCU\\Software\\QuillonTest\\List", "/v", "deep", "/s"});
    EXPECT_EQ(search.exitCode, 0);
    EXPECT_EQ(search.output, "\n" + top + "\\Beta\n    Deep    REG_DWORD    0x1\n\nEnd of search: 1 match(es) found.\n");
}

TEST_F(RegistryTest, RegDeletesValuesAndWholeTrees) {
    ScopedKey key;
    ASSERT_EQ(CreateKey(Key(), "Doomed\\a\\b", key), ERROR_SUCCESS);
    ASSERT_EQ(CreateKey(Key(), "Doomed", key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), "One", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), "Two", 2), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), "Three", 3), ERROR_SUCCESS);
    const std::string doomed = "HKCU\\Software\\QuillonTest\\Doomed";
    EXPECT_EQ(Reg({"delete", doomed, "/v", "one", "/f"}).exitCode, 0);
    EXPECT_EQ(ValueNames(key.Get()), (std::vector<std::string>{"Three", "Two"}));
    // Without /f it asks; anything but yes keeps the value.
    const ProgramResult kept = Reg({"delete", doomed, "/v", "Two"}, "no");
    EXPECT_EQ(kept.exitCode, 1);
    EXPECT_TRUE(Contains(kept.output, "Delete the registry value Two (Yes/No)?")) << kept.output;
    EXPECT_TRUE(Contains(kept.output, "The operation was cancelled by the user.")) << kept.output;
    EXPECT_EQ(Reg({"delete", doomed, "/va"}, "yes").exitCode, 0);
    EXPECT_TRUE(ValueNames(key.Get()).empty());
    const ProgramResult tree = Reg({"delete", doomed, "/f"});
    EXPECT_EQ(tree.exitCode, 0) << tree.output;
    ScopedKey gone;
    EXPECT_EQ(OpenKey(Key(), "Doomed", gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Reg({"delete", doomed, "/f"}).output, std::string(kNotFound) + "\n");
}

TEST_F(RegistryTest, RegFailsWithExitCodeOne) {
    ScopedKey key;
    ASSERT_EQ(CreateKey(Key(), "Here", key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), "Number", 1), ERROR_SUCCESS);
    const std::string here = "HKCU\\Software\\QuillonTest\\Here";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, "ERROR: Invalid syntax."},
        {{"frobnicate", here}, "ERROR: Invalid syntax."},
        {{"query", "HKXX\\Software"}, "ERROR: Invalid key name."},
        {{"query", "\\\\otherpc\\HKLM\\Software"}, "ERROR: Invalid key name."},
        {{"query", "HKCU\\Software\\QuillonTest\\Missing"}, kNotFound},
        {{"query", here, "/v", "Missing"}, kNotFound},
        {{"query", here, "/v"}, "ERROR: Invalid syntax."},
        {{"query", here, "/v", "a", "/ve"}, "ERROR: Invalid syntax."},
        {{"query", here, "/bogus"}, "ERROR: Invalid syntax."},
        {{"add", here, "/v", "N", "/t", "REG_DWORD", "/d", "12abc"}, "ERROR: Invalid syntax."},
        {{"add", here, "/v", "N", "/t", "REG_DWORD", "/d", "4294967296"}, "ERROR: Invalid syntax."},
        {{"add", here, "/v", "N", "/t", "REG_BINARY", "/d", "abc"}, "ERROR: Invalid syntax."},
        {{"add", here, "/v", "N", "/t", "REG_FANCY"}, "ERROR: Invalid syntax."},
        {{"add", here, "/v", std::string(256, 'n'), "/f"}, "ERROR: The parameter is incorrect."},
        {{"delete", "HKCU", "/f"}, "ERROR: Invalid key name."},
        {{"delete", here, "/v", "Missing", "/f"}, kNotFound},
        {{"export", here}, "ERROR: Invalid syntax."},
        {{"export", here, "/proc/no/such/folder/out.reg"}, "ERROR: Error opening the file."},
        {{"import", "/proc/no/such/file.reg"}, "ERROR: Error opening the file."},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) shown += argument + " ";
        SCOPED_TRACE(shown);
        const ProgramResult result = Reg(c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output.rfind(c.message, 0), 0u) << result.output;
    }
    DWORD value = 0;
    DWORD size = sizeof(value);
    ASSERT_EQ(RegQueryValueEx(key.Get(), "Number", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
}

TEST_F(RegistryTest, RegAsksBeforeOverwriting) {
    const std::string here = "HKCU\\Software\\QuillonTest\\Ask";
    ASSERT_EQ(Reg({"add", here, "/v", "N", "/d", "first"}).exitCode, 0);
    const ProgramResult refused = Reg({"add", here, "/v", "n", "/d", "second"}, "n");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(Contains(refused.output, "Value n exists, overwrite(Yes/No)?")) << refused.output;
    EXPECT_EQ(Reg({"add", here, "/v", "n", "/d", "third"}).exitCode, 1);  // no answer at all: cancelled
    ASSERT_EQ(Reg({"add", here, "/v", "n", "/d", "fourth"}, "Yes").exitCode, 0);
    ScopedKey key;
    ASSERT_EQ(OpenKey(Key(), "Ask", key, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(key.Get(), "N"), std::string("fourth", 7));
    EXPECT_EQ(ValueNames(key.Get()), std::vector<std::string>{"N"});
}

TEST_F(RegistryTest, RegExportImportRoundTrip) {
    ScopedKey key;
    ASSERT_EQ(CreateKey(Key(), "Trip\\Empty", key), ERROR_SUCCESS);
    ASSERT_EQ(CreateKey(Key(), "Trip\\Gr\xC3\xBC\xC3\x9F" "e", key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.Get(), "Quote \"and\" \\", "C:\\Path \"x\""), ERROR_SUCCESS);
    ASSERT_EQ(CreateKey(Key(), "Trip", key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.Get(), "", "default"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), "Number", 0xCAFE), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.Get(), "Expand", "%TEMP%", REG_EXPAND_SZ), ERROR_SUCCESS);
    const std::string multi("a\0bc\0\0", 6);
    ASSERT_EQ(RegSetValueEx(key.Get(), "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()), 6),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.Get(), "NoNul", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.Get(), "Lines", "one\r\ntwo"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.Get(), u"Odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"ab"), 3), ERROR_SUCCESS);
    Bytes big(300);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
    ASSERT_EQ(RegSetValueEx(key.Get(), "Big", 0, REG_BINARY, big.data(), 300), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.Get(), "Other", 0, 0x4242, reinterpret_cast<const BYTE*>("xy"), 2), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.Get(), "Nothing", 0, REG_NONE, nullptr, 0), ERROR_SUCCESS);
    key.Reset();

    const std::string trip = "HKCU\\Software\\QuillonTest\\Trip";
    const auto first = Root() / "first.reg";
    const auto second = Root() / "second.reg";
    ASSERT_EQ(Reg({"export", trip, first.string()}).exitCode, 0);
    const std::string exported = ReadFile(first);
    ASSERT_EQ(exported.substr(0, 2), "\xFF\xFE");
    const std::string text = platform::Utf16ToUtf8(
        DecodeUtf16Le(std::span<const BYTE>(reinterpret_cast<const BYTE*>(exported.data()) + 2, exported.size() - 2)));
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\QuillonTest\\Trip]\r\n"
                         "@=\"default\"\r\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(Contains(text, "\"Number\"=dword:0000cafe\r\n")) << text;
    EXPECT_TRUE(Contains(text, "\"Quote \\\"and\\\" \\\\\"=\"C:\\\\Path \\\"x\\\"\"\r\n")) << text;
    EXPECT_TRUE(Contains(text, ",\\\r\n  ")) << "long data wraps";

    ASSERT_EQ(Reg({"delete", trip, "/f"}).exitCode, 0);
    const ProgramResult imported = Reg({"import", first.string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    ASSERT_EQ(Reg({"export", trip, second.string()}).exitCode, 0);
    EXPECT_EQ(ReadFile(second), exported);
    // Re-export over an existing file wants /y or a yes.
    EXPECT_EQ(Reg({"export", trip, second.string()}, "no").exitCode, 1);
    EXPECT_EQ(Reg({"export", trip, second.string(), "/y"}).exitCode, 0);

    ASSERT_EQ(OpenKey(Key(), "Trip", key, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(key.Get(), "NoNul"), "abc");
    EXPECT_EQ(ReadBytes(key.Get(), "Multi"), multi);
    EXPECT_EQ(ReadBytes(key.Get(), "Big"), std::string(big.begin(), big.end()));
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExW(key.Get(), u"Odd", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(SubkeyNames(key.Get()), (std::vector<std::string>{"Empty", "Gr\xC3\xBC\xC3\x9F" "e"}));
}

TEST(RegFile, ReadsWhatTheWindowsToolsWrite) {
    const std::string file =
        "REGEDIT4\r\n\r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Caf\xE9]\r\n"  // CP1252, as such files are
        "\"Name\"=\"Value\"\r\n"
        "\"Data\"=hex:01,02,\\\r\n"
        "    03\r\n"
        "\"Text\"=hex(2):41,42,00\r\n"
        "\"Gone\"=-\r\n"
        "[-HKCU\\Software\\Old]\r\n";
    std::vector<RegFileEntry> entries;
    std::string error;
    ASSERT_TRUE(ParseRegFile(file, entries, error)) << error;
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].key, "HKEY_LOCAL_MACHINE\\Software\\Caf\xC3\xA9");
    EXPECT_EQ(entries[1].data, EncodeUtf16Le(std::u16string(u"Value\0", 6)));
    EXPECT_EQ(entries[2].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(entries[3].type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(entries[3].data, EncodeUtf16Le(std::u16string(u"AB\0", 3)));  // ANSI bytes in the old form
    EXPECT_EQ(entries[4].kind, RegFileEntry::Kind::DeleteValue);
    EXPECT_EQ(entries[5].kind, RegFileEntry::Kind::DeleteKey);
    EXPECT_EQ(entries[5].line, 10);
}

TEST(RegFile, RefusesWhatItCannotRead) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    struct Case {
        const char* name;
        std::string file;
        const char* error;
    };
    const Case cases[] = {
        {"no header", "[HKEY_CURRENT_USER\\x]\n", "line 1:"},
        {"empty file", "", "line 1:"},
        {"a value before any key", header + "\"a\"=\"b\"\n", "line 3:"},
        {"an unknown root", header + "[HKEY_USERS\\x]\n", "line 3:"},
        {"an unclosed key", header + "[HKEY_CURRENT_USER\\x\n", "line 3:"},
        {"an unclosed name", header + "[HKCU\\x]\n\"a=\"b\n", "line 4:"},
        {"an unclosed string", header + "[HKCU\\x]\n\"a\"=\"b\n", "line 4:"},
        {"text after a string", header + "[HKCU\\x]\n\"a\"=\"b\" junk\n", "line 4:"},
        {"a dword of nine digits", header + "[HKCU\\x]\n\"a\"=dword:123456789\n", "line 4:"},
        {"a bad hex byte", header + "[HKCU\\x]\n\"a\"=hex:01,zz\n", "line 4:"},
        {"a hex byte of three digits", header + "[HKCU\\x]\n\"a\"=hex:100\n", "line 4:"},
        {"a bad hex type", header + "[HKCU\\x]\n\"a\"=hex(q):00\n", "line 4:"},
        {"continued past the end", header + "[HKCU\\x]\n\"a\"=hex:00,\\\n", "line 4:"},
        {"a name of 256 characters", header + "[HKCU\\x]\n\"" + std::string(256, 'n') + "\"=\"b\"\n", "line 4:"},
        {"a key name of 256 characters", header + "[HKCU\\" + std::string(256, 'k') + "]\n", "line 3:"},
        {"something else", header + "[HKCU\\x]\nhello\n", "line 4:"},
        {"binary junk", std::string("\x00\x01\x02", 3), "not a text file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RegFileEntry> entries;
        std::string error;
        EXPECT_FALSE(ParseRegFile(c.file, entries, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_TRUE(entries.empty());
    }
}

TEST_F(RegistryTest, RegImportOfABadFileChangesNothing) {
    const auto file = Root() / "bad.reg";
    {
        std::ofstream out(file, std::ios::binary);
        out << "Windows Registry Editor Version 5.00\n\n[HKCU\\Software\\QuillonTest\\Partial]\n\"a\"=\"b\"\n"
               "\"c\"=dword:nothex\n";
    }
    const ProgramResult result = Reg({"import", file.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(Contains(result.output, "ERROR: Error accessing the registry.\nline 5:")) << result.output;
    ScopedKey partial;
    EXPECT_EQ(OpenKey(Key(), "Partial", partial), ERROR_FILE_NOT_FOUND);
}
