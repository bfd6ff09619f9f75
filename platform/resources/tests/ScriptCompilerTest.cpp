#include "platform/resources/compiler/ScriptCompiler.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/resources/ResourceBlob.h"
#include "platform/resources/tests/BundleTestSupport.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ScratchRoot.h"

using namespace platform::resources;
using platform::resources::testing::ReadBytes;
using platform::resources::testing::TestDataFolder;

namespace {

using Files = std::map<std::string, std::string>;

std::string Png(const char* name) {
    const auto bytes = ReadBytes(TestDataFolder() / name);
    return {bytes.begin(), bytes.end()};
}
std::string TinyPng() { return Png("tiny-16.png"); }

// Compiles "main.rcs" from files held in memory.
platform::Result<CompiledScript, ScriptError> CompileFiles(const Files& files) {
    return CompileScript("main.rcs", [&files](const std::filesystem::path& path) -> std::optional<std::string> {
        const auto it = files.find(path.string());
        if (it == files.end()) return std::nullopt;
        return it->second;
    });
}

struct BadScript {
    const char* name;
    Files files;
    std::string error;
};

const std::string kLanguage = "language \"English\" 1033\n";

std::string Nested(int depth) {
    std::string menu = "menu 5 {\n";
    for (int i = 0; i < depth; ++i) menu += "popup \"p\" {\n";
    menu += "item 1 \"x\"\n";
    for (int i = 0; i <= depth; ++i) menu += "}\n";
    return menu;
}

TEST(ScriptCompiler, BadScriptsNameFileLineAndFault) {
    const BadScript cases[] = {
        {"unknown statement", {{"main.rcs", kLanguage + "strng {\n"}}, "main.rcs:2: unknown statement 'strng'"},
        {"block left open", {{"main.rcs", kLanguage + "strings {\n1 \"a\"\n"}}, "main.rcs:2: block is not closed in this file"},
        {"close without block", {{"main.rcs", kLanguage + "}\n"}}, "main.rcs:2: '}' without an open block"},
        {"string twice", {{"main.rcs", kLanguage + "strings {\n5 \"a\"\n5 \"b\"\n}\n"}},
         "main.rcs:4: string 5 is already defined at main.rcs:3"},
        {"string twice across an include",
         {{"main.rcs", kLanguage + "include \"shared.rcs\"\nstrings {\n5 \"x\"\n}\n"},
          {"shared.rcs", "strings {\n5 \"VELK\"\n}\n"}},
         "main.rcs:4: string 5 is already defined at shared.rcs:2"},
        {"dialog twice", {{"main.rcs", kLanguage + "dialog 100 {\nrect 0 0 1 1\n}\ndialog 100 {\n"}},
         "main.rcs:5: dialog 100 is already defined at main.rcs:2"},
        {"unknown escape", {{"main.rcs", kLanguage + "strings {\n1 \"a\\q\"\n}\n"}}, "main.rcs:3: unknown escape \\q"},
        {"text not closed", {{"main.rcs", kLanguage + "strings {\n1 \"abc\n}\n"}}, "main.rcs:3: text is not closed by \""},
        {"raw tab in quotes", {{"main.rcs", kLanguage + "strings {\n1 \"a\tb\"\n}\n"}},
         "main.rcs:3: control character inside quotes (write \\t, \\n or \\r)"},
        {"NUL escape", {{"main.rcs", kLanguage + "strings {\n1 \"\\u0000\"\n}\n"}},
         "main.rcs:3: \\u0000: texts cannot hold NUL"},
        {"surrogate escape", {{"main.rcs", kLanguage + "strings {\n1 \"\\uD800\"\n}\n"}},
         "main.rcs:3: escape names no character"},
        {"short escape", {{"main.rcs", kLanguage + "strings {\n1 \"\\u12\"\n}\n"}}, "main.rcs:3: \\u needs 4 hex digits"},
        {"invalid UTF-8", {{"main.rcs", kLanguage + "strings {\n1 \"\xC3\x28\"\n}\n"}}, "main.rcs:3: line is not valid UTF-8"},
        {"string id too large", {{"main.rcs", kLanguage + "strings {\n70000 \"a\"\n}\n"}},
         "main.rcs:3: string id 70000 is out of range (0 to 65535)"},
        {"unknown id name", {{"main.rcs", kLanguage + "strings {\nIDS_NOPE \"a\"\n}\n"}},
         "main.rcs:3: unknown name 'IDS_NOPE'"},
        {"text name where an id belongs", {{"main.rcs", kLanguage + "text T \"x\"\nstrings {\nT \"a\"\n}\n"}},
         "main.rcs:4: 'T' is a text, not a number"},
        {"reference to a string not yet defined", {{"main.rcs", kLanguage + "strings {\n1 @2\n2 \"b\"\n}\n"}},
         "main.rcs:3: string 2 is not defined here (define strings before what refers to them)"},
        {"text name refers to a string", {{"main.rcs", kLanguage + "text X @5\n"}},
         "main.rcs:2: a text name cannot refer to a string with '@'"},
        {"reserved word as a text name", {{"main.rcs", kLanguage + "text default \"x\"\n"}},
         "main.rcs:2: 'default' is a reserved word"},
        {"name in the id header twice",
         {{"main.rcs", kLanguage + "ids \"ids.h\"\n"},
          {"ids.h", "#pragma once\ninline constexpr UINT A = 1;\ninline constexpr UINT A = 2;\n"}},
         "ids.h:3: name 'A' is already defined at ids.h:2"},
        {"text name clashing with an id",
         {{"main.rcs", kLanguage + "ids \"ids.h\"\ntext A \"x\"\n"}, {"ids.h", "inline constexpr UINT A = 1;\n"}},
         "main.rcs:3: name 'A' is already defined at ids.h:1"},
        {"id header line the compiler cannot see", {{"main.rcs", kLanguage + "ids \"ids.h\"\n"}, {"ids.h", "#define X 5\n"}},
         "ids.h:1: expected 'inline constexpr UINT NAME = number;'"},
        {"id header value out of range",
         {{"main.rcs", kLanguage + "ids \"ids.h\"\n"}, {"ids.h", "inline constexpr UINT X = 65536;\n"}},
         "ids.h:1: value 65536 is out of range (-1 to 65535)"},
        {"missing include", {{"main.rcs", kLanguage + "include \"missing.rcs\"\n"}}, "main.rcs:2: cannot read missing.rcs"},
        {"include cycle", {{"main.rcs", kLanguage + "include \"a.rcs\"\n"}, {"a.rcs", "include \"main.rcs\"\n"}},
         "a.rcs:1: include cycle: main.rcs includes itself"},
        {"absolute include", {{"main.rcs", kLanguage + "include \"/etc/passwd\"\n"}},
         "main.rcs:2: a file name must be relative to this file"},
        {"no language", {{"main.rcs", "strings {\n1 \"a\"\n}\n"}}, "main.rcs: no language statement"},
        {"language twice", {{"main.rcs", kLanguage + kLanguage}}, "main.rcs:2: language is already given at main.rcs:1"},
        {"dialog without rect", {{"main.rcs", kLanguage + "dialog 100 {\ncaption \"x\"\n}\n"}},
         "main.rcs:2: dialog 100 has no rect"},
        {"dialog id 0", {{"main.rcs", kLanguage + "dialog 0 {\n"}}, "main.rcs:2: dialog id 0 is out of range (1 to 65535)"},
        {"size out of range", {{"main.rcs", kLanguage + "dialog 1 {\nrect 0 0 40000 10\n}\n"}},
         "main.rcs:3: width 40000 is out of range (0 to 32767)"},
        {"font size 0", {{"main.rcs", kLanguage + "dialog 1 {\nfont \"Sans\" 0\n}\n"}},
         "main.rcs:3: font size 0 is out of range (1 to 72)"},
        {"unknown control class", {{"main.rcs", kLanguage + "dialog 1 {\ncontrol 5 slider \"\" 0 0 1 1\n}\n"}},
         "main.rcs:3: unknown control class 'slider'"},
        {"style not for this class", {{"main.rcs", kLanguage + "dialog 1 {\ncontrol 5 button \"x\" 0 0 1 1 number\n}\n"}},
         "main.rcs:3: style 'number' does not apply to a button"},
        {"control id twice",
         {{"main.rcs", kLanguage + "dialog 1 {\nrect 0 0 9 9\ncontrol 5 static \"a\" 0 0 1 1\ncontrol 5 edit \"\" 0 0 1 1\n}\n"}},
         "main.rcs:5: control 5 is already in this dialog (line 4)"},
        {"image on a button", {{"main.rcs", kLanguage + "dialog 1 {\ncontrol 5 button image 128 0 0 1 1\n}\n"}},
         "main.rcs:3: only icon controls show an image"},
        {"control without its rectangle", {{"main.rcs", kLanguage + "dialog 1 {\ncontrol 5 button \"x\" 0 0\n}\n"}},
         "main.rcs:3: expected width at the end of the line"},
        {"menu nested too deep", {{"main.rcs", kLanguage + Nested(8)}}, "main.rcs:10: menu items nested deeper than 8 levels"},
        {"unknown menu flag", {{"main.rcs", kLanguage + "menu 5 {\nitem 7 \"x\" bold\n}\n"}},
         "main.rcs:3: unknown menu flag 'bold'"},
        {"pop-up without its brace", {{"main.rcs", kLanguage + "menu 5 {\npopup \"x\"\n}\n"}},
         "main.rcs:3: expected '{' at the end of the line"},
        {"icon that is not a PNG", {{"main.rcs", kLanguage + "icon 5 \"main.rcs\"\n"}}, "main.rcs:2: main.rcs is not a PNG file"},
        {"icon with two images of one size",
         {{"main.rcs", kLanguage + "icon 5 \"tiny.png\" \"tiny.png\"\n"}, {"tiny.png", TinyPng()}},
         "main.rcs:2: tiny.png: the icon has an image of this size already"},
        {"bitmap with two images",
         {{"main.rcs", kLanguage + "bitmap 5 \"tiny.png\" \"tiny2.png\"\n"}, {"tiny.png", TinyPng()},
          {"tiny2.png", Png("tiny-32.png")}},
         "main.rcs:2: a bitmap has exactly one image"},
        {"version field twice", {{"main.rcs", kLanguage + "version {\n\"A\" \"1\"\n\"A\" \"2\"\n}\n"}},
         "main.rcs:4: version field \"A\" is already given at main.rcs:3"},
        {"text too long", {{"main.rcs", kLanguage + "strings {\n1 \"" + std::string(65536, 'x') + "\"\n}\n"}},
         "main.rcs:3: text is longer than 65535 bytes"},
        {"trailing token", {{"main.rcs", kLanguage + "strings {\n1 \"a\" 5\n}\n"}}, "main.rcs:3: unexpected 5"},
        {"bad number", {{"main.rcs", kLanguage + "strings {\n0x1G \"a\"\n}\n"}}, "main.rcs:3: bad number 0x1G"},
        {"stray character", {{"main.rcs", kLanguage + "strings {\n1 \"a\" | 2\n}\n"}}, "main.rcs:3: unexpected character '|'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = CompileFiles(c.files);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().ToString(), c.error);
    }
}

struct TextCase {
    const char* name;
    std::string script;  // the text after the id
    std::string text;
};

TEST(ScriptCompiler, TextsDecodeEscapesAndJoinPieces) {
    const TextCase cases[] = {
        {"backslash", R"("a\\b")", "a\\b"},
        {"quote", R"("say \"hi\"")", "say \"hi\""},
        {"line end, tab, return", R"("1\n2\t3\r")", "1\n2\t3\r"},
        {"four-digit code point", R"("caf\u00E9")", "caf\xC3\xA9"},
        {"eight-digit code point", R"("\U0001F5A8")", "\xF0\x9F\x96\xA8"},
        {"UTF-8 written as is", "\"日本語\"", "日本語"},
        {"pieces joined", R"("a" "b"  "c")", "abc"},
        {"text name and literal", R"(KEY "\\settings")", "Software\\Velk\\settings"},
        {"reference to an earlier string", "@1 \"!\"", "first!"},
        {"empty", R"("")", ""},
        {"hash inside quotes is no comment", R"("#1" # a comment)", "#1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Files files = {{"main.rcs", kLanguage + "text KEY \"Software\\\\Velk\"\nstrings {\n1 \"first\"\n2 " +
                                              c.script + "\n}\n"}};
        auto result = CompileFiles(files);
        ASSERT_TRUE(result) << result.error().ToString();
        EXPECT_EQ(result->resources.strings.at(2), c.text);
    }
}

TEST(ScriptCompiler, DeepestMenuCompiles) {
    auto result = CompileFiles({{"main.rcs", kLanguage + Nested(7)}});
    ASSERT_TRUE(result) << result.error().ToString();
    const MenuItem* item = &result->resources.menus.at(5).items.at(0);
    int depth = 1;
    while (!item->children.empty()) {
        item = &item->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, 8);
    EXPECT_EQ(item->text, "x");
}

TEST(ScriptCompiler, IdHeaderIsReadOnceWhoeverNamesIt) {
    const Files files = {
        {"main.rcs", kLanguage + "ids \"ids.h\"\ninclude \"sub/shared.rcs\"\nstrings {\nIDS_B \"b\"\n}\n"},
        {"sub/shared.rcs", "ids \"../ids.h\"\nstrings {\nIDS_A \"a\"\n}\n"},
        {"ids.h", "#pragma once\n#include \"platform/win/Types.h\"\n\n// ids\ninline constexpr UINT IDS_A = 7; // a\n"
                  "constexpr UINT IDS_B = 0x10;\ninline constexpr int IDC_NONE = -1;\n"},
    };
    auto result = CompileFiles(files);
    ASSERT_TRUE(result) << result.error().ToString();
    EXPECT_EQ(result->resources.strings, (std::map<UINT, std::string>{{7, "a"}, {16, "b"}}));
    EXPECT_EQ(result->inputs, (std::vector<std::filesystem::path>{"main.rcs", "ids.h", "sub/shared.rcs"}));
}

TEST(ScriptCompiler, SampleNamesEveryInputAndSurvivesTheBlob) {
    auto compiled = CompileScript(TestDataFolder() / "sample.rcs");
    ASSERT_TRUE(compiled) << compiled.error().ToString();
    std::vector<std::string> inputs;
    for (const auto& path : compiled->inputs) inputs.push_back(path.filename().string());
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(inputs, (std::vector<std::string>{"sample-ids.h", "sample.rcs", "tiny-16.png", "tiny-16.png", "tiny-32.png"}));

    auto blob = EncodeResourceBlob(compiled->resources);
    ASSERT_TRUE(blob) << blob.error();
    auto decoded = DecodeResourceBlob(*blob);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, compiled->resources);
}

TEST(ScriptCompiler, EncoderRefusesWhatTheLoaderWould) {
    ResourceSet set;
    set.strings[1] = std::string("a\0b", 3);
    auto blob = EncodeResourceBlob(set);
    ASSERT_FALSE(blob);
    EXPECT_EQ(blob.error(), "string 1 holds a NUL character");
}

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Rescomp, WritesBlobAndDepfileOrReportsTheFault) {
    platform::testing::ScratchRoot root;
    const auto rescomp = platform::testing::BuildProgram("rescomp");
    const auto folder = root.Path();
    {
        std::ofstream(folder / "good.rcs") << kLanguage << "strings {\n1 \"one\"\n}\n";
        std::ofstream(folder / "bad.rcs") << kLanguage << "strings {\n1 \"one\"\n1 \"again\"\n}\n";
    }
    const std::string out = (folder / "out.res").string();
    ASSERT_EQ(RunCommand(rescomp.string() + " -o " + out + " --depfile " + out + ".d " + (folder / "good.rcs").string()), 0);
    auto decoded = DecodeResourceBlob(ReadBytes(out));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->strings.at(1), "one");
    const auto depfile = ReadBytes(out + ".d");
    EXPECT_EQ(std::string(depfile.begin(), depfile.end()), out + ": " + (folder / "good.rcs").string() + "\n");

    const std::string errors = (folder / "errors.txt").string();
    const std::string failed = (folder / "failed.res").string();
    EXPECT_EQ(RunCommand(rescomp.string() + " -o " + failed + " " + (folder / "bad.rcs").string() + " 2>" + errors), 1);
    const auto message = ReadBytes(errors);
    EXPECT_EQ(std::string(message.begin(), message.end()),
              (folder / "bad.rcs").string() + ":4: string 1 is already defined at " + (folder / "bad.rcs").string() + ":3\n");
    EXPECT_FALSE(std::filesystem::exists(failed));
}

}  // namespace
