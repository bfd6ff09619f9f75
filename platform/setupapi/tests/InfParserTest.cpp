/*
 * Runs short INF texts through ParseInfText and compares the resulting sections, or the error code
 * and line number, with values written out in tables. LinesOf turns a parsed section into Expected
 * values, so a whole section is compared in one step, with its fields as the parser stores them,
 * before %name% is expanded. Substitution and byte decoding have tables of their own. The noise
 * test chains them: DecodeInfBytes feeds ParseInfText, whose fields go to Substitute.
 */
#include "platform/setupapi/InfParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/setupapi/SetupApi.h"

namespace platform::setupapi {
namespace {

// One line of a parsed section, for comparison: key (or nullopt), fields.
struct Expected {
    std::optional<std::string> key;
    std::vector<std::string> fields;
};

// A missing section gives the same empty vector as a section without lines. A test that has to
// tell the two apart calls FindSection itself, as the merging test does.
std::vector<Expected> LinesOf(const InfData& data, std::string_view section) {
    std::vector<Expected> out;
    const InfSection* found = data.FindSection(section);
    if (found == nullptr) return out;
    for (const auto& line : found->lines) {
        out.push_back({line.hasKey ? std::optional(line.key) : std::nullopt, line.fields});
    }
    return out;
}

bool operator==(const Expected& a, const Expected& b) { return a.key == b.key && a.fields == b.fields; }

// Google Test calls this when a comparison fails. The brackets keep empty fields countable: the
// line Key=,a prints as key 'Key' fields [] [a].
std::ostream& operator<<(std::ostream& out, const Expected& line) {
    out << (line.key ? "key '" + *line.key + "'" : std::string("no key")) << " fields";
    for (const auto& field : line.fields) out << " [" << field << "]";
    return out;
}

struct LineCase {
    const char* name;
    const char* body;  // the lines of section [S]
    std::vector<Expected> lines;
};

// After the equals sign there is one field more than there are separating commas: Key=,a,, has
// three commas and gives four fields. Nothing after the sign is the exception and gives none,
// while Key="" gives one empty field. In the last row the continuation has nothing to join, but
// the comma before it still opens a second, empty field.
const LineCase kLineCases[] = {
    {"key and values, blanks trimmed", "  Key  =  a , b  ,c\n", {{"Key", {"a", "b", "c"}}}},
    {"no key", "a.dll, b.dll\n", {{std::nullopt, {"a.dll", "b.dll"}}}},
    {"key with nothing after the equals sign has no fields", "Key=\nOther =   \n",
     {{"Key", {}}, {"Other", {}}}},
    {"empty fields between commas are kept", "Key=,a,,\n", {{"Key", {"", "a", "", ""}}}},
    {"quoted comma, semicolon and equals sign stay in the field", "Key=\"a,b;c=d\", e\n",
     {{"Key", {"a,b;c=d", "e"}}}},
    {"doubled quote is one quote", "Key=\"say \"\"hi\"\"\"\n", {{"Key", {"say \"hi\""}}}},
    {"quoted blanks are kept, unquoted ones trimmed", "Key=  \"  x  \"  \n", {{"Key", {"  x  "}}}},
    {"inner blanks are kept", "Key=Acme Jet  5\n", {{"Key", {"Acme Jet  5"}}}},
    {"empty quoted field is a field", "Key=\"\"\n", {{"Key", {""}}}},
    {"quoted key", "\"Acme, Jet\"=JET\n", {{"Acme, Jet", {"JET"}}}},
    {"comment after values", "Key=a ; b, c\n", {{"Key", {"a"}}}},
    {"comment lines and blank lines are not lines", "; note\n\n   \n\t; indented note\nKey=a\n",
     {{"Key", {"a"}}}},
    {"continuation joins lines", "Key=a,\\\n   b,\\\n c\n", {{"Key", {"a", "b", "c"}}}},
    {"continuation before a comment", "Key=a, \\  ; more below\n b\n", {{"Key", {"a", "b"}}}},
    {"backslash inside a value is literal", "Key=LPTENUM\\Acme_1234,\\drivers\\x\n",
     {{"Key", {"LPTENUM\\Acme_1234", "\\drivers\\x"}}}},
    {"an equals sign after a comma is text", "HKR,,a=b\n", {{std::nullopt, {"HKR", "", "a=b"}}}},
    {"a second equals sign is text", "Key=a=b\n", {{"Key", {"a=b"}}}},
    {"open quote ends with its line", "Key=\"abc\nNext=1\n", {{"Key", {"abc"}}, {"Next", {"1"}}}},
    {"carriage returns alone end lines", "A=1\rB=2\r\nC=3", {{"A", {"1"}}, {"B", {"2"}}, {"C", {"3"}}}},
    {"continuation at the end of the file", "Key=a,\\", {{"Key", {"a", ""}}}},
};

TEST(InfParser, ReadsLines) {
    for (const auto& c : kLineCases) {
        SCOPED_TRACE(c.name);
        InfData data;
        const std::string text = std::string("[S]\n") + c.body;
        const auto error = ParseInfText(text, data);
        ASSERT_FALSE(error) << std::hex << error->code;
        EXPECT_EQ(LinesOf(data, "S"), c.lines);
    }
}

TEST(InfParser, MergesSectionsWithoutRegardToCase) {
    InfData data;
    ASSERT_FALSE(ParseInfText("[Files]\na.dll\n[Other]\nx=1\n[FILES]\nb.dll\n[ files ]\nc.dll\n[Empty]\n", data));
    const InfSection* files = data.FindSection("fIlEs");
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->lines.size(), 3u);
    EXPECT_EQ(files->lines[2].fields[0], "c.dll");
    EXPECT_EQ(files->name, "Files");  // the first spelling is kept
    const InfSection* empty = data.FindSection("empty");
    ASSERT_NE(empty, nullptr);  // an empty section exists
    EXPECT_TRUE(empty->lines.empty());
    EXPECT_EQ(data.FindSection("Missing"), nullptr);
}

struct ErrorCase {
    const char* name;
    std::string text;
    DWORD code;
    UINT line;
};

TEST(InfParser, RefusesMalformedText) {
    const ErrorCase cases[] = {
        {"a line before the first section", "; header\nKey=1\n[S]\n", ERROR_EXPECTED_SECTION_NAME, 2},
        {"section without closing bracket", "[S]\na=1\n[Broken\nb=2\n", ERROR_BAD_SECTION_NAME_LINE, 3},
        {"empty section name", "[  ]\n", ERROR_BAD_SECTION_NAME_LINE, 1},
        {"section name one too long", "[" + std::string(kMaxSectionNameLength + 1, 's') + "]\n",
         ERROR_SECTION_NAME_TOO_LONG, 1},
        {"NUL in the text", std::string("[S]\nKey=a\0b\n", 12), ERROR_GENERAL_SYNTAX, 2},
        {"line past the length bound", "[S]\nKey=" + std::string(kMaxLineLength + 1, 'x') + "\n", ERROR_GENERAL_SYNTAX,
         2},
        {"continued line past the length bound", "[S]\nKey=" + [] {
             std::string lines;
             while (lines.size() <= kMaxLineLength) lines += std::string(1000, 'y') + ",\\\n";
             return lines;
         }() + "z\n", ERROR_GENERAL_SYNTAX, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InfData data;
        // Gives data one section and one string table first, so the two sizes checked at the end
        // show whether the failed parse left anything behind.
        ASSERT_FALSE(ParseInfText("[Kept]\nk=v\n", data));
        const auto error = ParseInfText(c.text, data);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code) << std::hex << error->code;
        EXPECT_EQ(error->line, c.line);
        // A failed file leaves what was read before it alone.
        EXPECT_EQ(data.sections.size(), 1u);
        EXPECT_EQ(data.strings.size(), 1u);
    }
}

TEST(InfParser, LongestSectionNameAndLineAreAccepted) {
    InfData data;
    const std::string name(kMaxSectionNameLength, 's');
    const std::string text = "[" + name + "]\nKey=" + std::string(kMaxLineLength - 8, 'x') + "\n";
    ASSERT_FALSE(ParseInfText(text, data));
    EXPECT_NE(data.FindSection(name), nullptr);
}

TEST(InfParser, BoundsTheFieldsOfAFile) {
    InfData data;
    std::string text = "[S]\n";
    // 999 commas make 1000 fields in 1001 bytes. The loop below stops after kMaxFieldsPerFile /
    // 1000 + 2 such lines, so the total passes the limit by more than 1000 fields even where the
    // division rounds down.
    const std::string line = std::string("a") + std::string(999, ',') + "\n";  // 1000 fields
    while (text.size() < (kMaxFieldsPerFile / 1000 + 2) * line.size()) text += line;
    const auto error = ParseInfText(text, data);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ERROR_NOT_ENOUGH_MEMORY);
}

struct SubstituteCase {
    const char* name;
    const char* raw;
    std::optional<std::string> expanded;
};

TEST(InfParser, SubstitutesStrings) {
    InfData data;
    ASSERT_FALSE(ParseInfText("[S]\nk=v\n[strings]\nAcme=\"Acme, Inc.\"\nSelf=%Self%\nLoopA=%LoopB%\n"
                              "LoopB=%LoopA%\nPct=100%%\nBig=" + std::string(40000, 'b') + "\nBare = a, b\n",
                              data));
    const InfLine& line = data.FindSection("S")->lines[0];
    // Substitution is a single pass over the raw text. %LoopA% yields the value %LoopB% and stops
    // there, and the doubled percent in the value of Pct isn't halved. Big holds 40000 characters,
    // so seven of them would make 280000, which is over the bound.
    const SubstituteCase cases[] = {
        {"plain text", "abc", "abc"},
        {"a known key, case ignored", "%ACME% Jet", "Acme, Inc. Jet"},
        {"doubled percent is one", "50%% off", "50% off"},
        {"unknown key stays", "%Nobody%", "%Nobody%"},
        {"lone percent stays", "a%b", "a%b"},
        {"a value is not expanded again", "%Self%", "%Self%"},
        {"mutual references do not loop", "%LoopA%", "%LoopB%"},
        {"a value's percent signs stay as written", "%Pct%", "100%%"},
        {"an unquoted value keeps its commas", "%Bare%", "a,b"},
        {"expansion past the bound is refused", "%Big%%Big%%Big%%Big%%Big%%Big%%Big%", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(data.Substitute(line, c.raw), c.expanded);
    }
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string text;
};

TEST(InfParser, DecodesTheEncodings) {
    // Rows with NUL bytes pass their length, which the constructor would otherwise take from the
    // first NUL. Some literals are split after \xFE because the letter a would count as another
    // hex digit. In the ANSI row the bytes FC and 80 are not valid UTF-8, so they are read as code
    // page 1252: u umlaut and the euro sign.
    const DecodeCase cases[] = {
        {"UTF-16 LE with its mark", std::string("\xFF\xFE[\0S\0]\0\xA9\0", 10), "[S]\xC2\xA9"},
        {"UTF-16 cut in the middle of a unit", std::string("\xFF\xFE" "a\0b", 5), "a"},
        {"UTF-16 with a lone surrogate", std::string("\xFF\xFE\x00\xD8" "a\0", 6), "\xEF\xBF\xBD" "a"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF[S]\xC3\xBC", "[S]\xC3\xBC"},
        {"UTF-8 without mark", "[S]\xC3\xBC", "[S]\xC3\xBC"},
        {"ANSI", "[S]\xFC\x80", "[S]\xC3\xBC\xE2\x82\xAC"},
        {"Ctrl-Z ends the text", "[S]\r\na=1\r\n\x1A garbage", "[S]\r\na=1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeInfBytes(c.bytes), c.text);
    }
}

// Random bytes and damaged copies of a real-shaped INF: each must parse or
// fail with an error, never read out of bounds (the sanitizers watch).
TEST(InfParser, SurvivesNoiseAndDamage) {
    const std::string good =
        "[Version]\r\nSignature=\"$Windows NT$\"\r\n[S]\r\nKey=\"a,b\",%x%,\\\r\n c ; note\r\n"
        "[Strings]\r\nx=\"%x%\"\r\n";
    // A fixed seed repeats the same 2000 inputs on each run, so a failing round can be reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        // Even rounds make up to 299 random bytes, and half of those rounds add a UTF-16 mark so
        // that this decoder sees noise too. Odd rounds damage the good text.
        if (round % 2 == 0) {
            bytes.resize(random() % 300);
            for (auto& b : bytes) b = static_cast<char>(random() % 256);
            if (round % 4 == 0) bytes.insert(0, "\xFF\xFE");
        } else {
            bytes = good.substr(0, random() % (good.size() + 1));
            for (int flips = 0; flips < 3 && !bytes.empty(); ++flips) {
                // The literal has 12 characters plus its terminating NUL, so % 13 stays within it
                // and can pick that NUL as well.
                bytes[random() % bytes.size()] = "[]\"\\;,=%\r\n\0x"[random() % 13];
            }
        }
        InfData data;
        const std::string text = DecodeInfBytes(bytes);
        if (!ParseInfText(text, data)) {
            for (const auto& section : data.sections) {
                for (const auto& line : section.lines) {
                    for (const auto& field : line.fields) (void)data.Substitute(line, field);
                }
            }
        }
    }
}

TEST(ConfinedPath, AcceptsOnlyPathsInsideTheSource) {
    // One leading separator is allowed, two are not. A .. counts when it is a whole path
    // component, so ..foo and a..b pass while a\.. fails; both kinds of slash separate components.
    const std::pair<const char*, bool> cases[] = {
        {"", true},           {"\\", true},           {"\\i386", true},       {"drivers\\w32x86", true},
        {"a/b", true},        {"..", false},          {"\\..\\x", false},     {"a\\..", false},
        {"a/../b", false},    {"c:\\x", false},       {"\\\\server\\share", false}, {"//server", false},
        {"..foo", true},      {"a..b\\c", true},
    };
    for (const auto& [path, confined] : cases) {
        EXPECT_EQ(IsConfinedRelativePath(path), confined) << path;
    }
}

}  // namespace
}  // namespace platform::setupapi
