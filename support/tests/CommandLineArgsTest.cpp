#include "support/CommandLineArgs.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> Parse(std::vector<const char*> argv) {
    argv.insert(argv.begin(), "program");
    CommandLineArgs args;
    args.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    return args.Parameters();
}

TEST(CommandLineArgs, FlagsAndPlainParametersAlike) {
    struct Case {
        const char* name;
        std::vector<const char*> argv;
        std::vector<std::string> parameters;
    };
    const Case cases[] = {
        {"dash", {"-o"}, {"o"}},
        {"slash", {"/o"}, {"o"}},
        {"plain", {"o"}, {"o"}},
        {"only one leading character is stripped", {"--o", "//restart"}, {"-o", "/restart"}},
        {"order kept", {"start", "-restart", "/o"}, {"start", "restart", "o"}},
        {"a lone dash is an empty flag", {"-"}, {""}},
        {"a dash inside stays", {"a-b"}, {"a-b"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(c.argv), c.parameters);
    }
}

TEST(CommandLineArgs, HasParameterComparesExactly) {
    CommandLineArgs args;
    args.ParseCommandLine("-o RESTART start");
    EXPECT_TRUE(args.HasParameter("o"));
    EXPECT_TRUE(args.HasParameter("start"));
    EXPECT_FALSE(args.HasParameter("restart"));
    EXPECT_FALSE(args.HasParameter("O"));
    EXPECT_FALSE(args.HasParameter("-o"));
    EXPECT_FALSE(args.HasParameter(""));

    CommandLineArgs empty;
    empty.ParseCommandLine("");
    EXPECT_TRUE(empty.Parameters().empty());
    EXPECT_FALSE(empty.HasParameter("o"));
}

// The indicators the parsing loop passes on, for a class that wants them.
class RecordingArgs : public CommandLineArgs {
public:
    void ParseParam(const char* param, bool flag, bool last) override {
        seen.push_back(std::string(param) + (flag ? " flag" : "") + (last ? " last" : ""));
        CommandLineArgs::ParseParam(param, flag, last);
    }
    std::vector<std::string> seen;
};

TEST(CommandLineArgs, ParseParamGetsFlagAndLastIndicators) {
    RecordingArgs args;
    args.ParseCommandLine("/o plain -restart");
    EXPECT_EQ(args.seen, (std::vector<std::string>{"o flag", "plain", "restart flag last"}));
    EXPECT_EQ(args.Parameters(), (std::vector<std::string>{"o", "plain", "restart"}));
}

TEST(CommandLineArgs, SplitsOneTextByTheWindowsRules) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"blanks and tabs separate", "a  b\tc", {"a", "b", "c"}},
        {"quotes group", R"("C:\Program Files\x" -o)", {R"(C:\Program Files\x)", "-o"}},
        {"quotes inside a word", R"(a"b c"d)", {"ab cd"}},
        {"empty quoted argument", R"(a "" b)", {"a", "", "b"}},
        {"escaped quote", R"(a\"b)", {R"(a"b)"}},
        {"two backslashes before a quote", R"(a\\"b c")", {R"(a\b c)"}},
        {"three backslashes before a quote", R"(a\\\"b)", {R"(a\"b)"}},
        {"backslashes elsewhere are literal", R"(a\\b\)", {R"(a\\b\)"}},
        {"doubled quote inside quotes", R"("a""b")", {R"(a"b)"}},
        {"unterminated quote runs to the end", R"("a b)", {"a b"}},
        {"only blanks", "   ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CommandLineArgs::SplitCommandLine(c.text), c.arguments);
    }
}

TEST(CommandLineArgs, QuotedFlagIsStillAFlag) {
    CommandLineArgs args;
    args.ParseCommandLine(R"("-restart" "/a b")");
    EXPECT_EQ(args.Parameters(), (std::vector<std::string>{"restart", "a b"}));
}

}  // namespace
