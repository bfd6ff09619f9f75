#include <gtest/gtest.h>

#include "monitor/WString.h"

namespace velkmon {
namespace {

struct CutCase {
    const char* name;
    std::u16string text;
    std::u16string separator;
    std::u16string before, after, beforeLast, afterLast;
};

const CutCase kCutCases[] = {
    {"one separator", u"abc_def", u"_", u"abc", u"def", u"abc", u"def"},
    {"no separator", u"abcdef", u"_", u"abcdef", u"", u"abcdef", u""},
    {"two separators", u"my_host_9100", u"_", u"my", u"host_9100", u"my_host", u"9100"},
    {"separator first", u"_9100", u"_", u"", u"9100", u"", u"9100"},
    {"separator last", u"host_", u"_", u"host", u"", u"host", u""},
    {"empty text", u"", u"@", u"", u"", u"", u""},
    {"longer separator", u"lp@@host", u"@@", u"lp", u"host", u"lp", u"host"},
};

TEST(WString, CutsAtTheFirstAndTheLastSeparator) {
    for (const auto& c : kCutCases) {
        SCOPED_TRACE(c.name);
        const WString text(c.text);
        EXPECT_EQ(text.Before(c.separator).Text(), c.before);
        EXPECT_EQ(text.After(c.separator).Text(), c.after);
        EXPECT_EQ(text.BeforeLast(c.separator).Text(), c.beforeLast);
        EXPECT_EQ(text.AfterLast(c.separator).Text(), c.afterLast);
    }
}

struct TrimCase {
    const char* name;
    std::u16string text;
    std::u16string trimLeft, trim;
};

const TrimCase kTrimCases[] = {
    {"blanks both sides", u"  a b  ", u"a b  ", u"a b"},
    {"only blanks", u"   ", u"", u""},
    {"tabs are no blanks", u"\ta\t", u"\ta\t", u"\ta\t"},
    {"nothing to trim", u"abc", u"abc", u"abc"},
};

TEST(WString, TrimsSpacesOnly) {
    for (const auto& c : kTrimCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WString(c.text).TrimLeft().Text(), c.trimLeft);
        EXPECT_EQ(WString(c.text).Trim().Text(), c.trim);
    }
}

TEST(WString, ComparesExactlyAndNamesWithoutCase) {
    EXPECT_FALSE(WString(u"Printer") == WString(u"printer"));
    EXPECT_TRUE(WString(u"Printer") == WString(u"Printer"));
    EXPECT_TRUE(SameName(u"lp@Host", u"LP@host"));
    EXPECT_FALSE(SameName(u"lp@host", u"lp@host2"));
    EXPECT_EQ(WString(u"abcdef").Left(3).Text(), u"abc");
    EXPECT_EQ(WString(u"ab").Left(29).Text(), u"ab");
}

TEST(WString, ConvertsNumbersAndNarrowText) {
    EXPECT_EQ(WString::FromInteger(9100).Text(), u"9100");
    EXPECT_EQ(WString::FromInteger(-42).Text(), u"-42");
    EXPECT_EQ(WString::FromInteger(255, 16).Text(), u"ff");
    EXPECT_EQ(WString::FromInteger(INT64_MIN).Text(), u"-9223372036854775808");
    EXPECT_EQ((WString(u"job ") + 7).Text(), u"job 7");
    EXPECT_EQ(WString::FromNarrow("Gr\xc3\xbc\xc3\x9f" "e").Text(), u"Grüße");
    EXPECT_TRUE(WString::FromNarrow("bad \xff text").IsEmpty());
    EXPECT_EQ(WString(u"Grüße").Narrow(), "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_EQ(WString(u"Grüße €").Ansi(), "Gr\xfc\xdf" "e \x80");
}

TEST(WString, LoadsNothingWithoutItsOwnBundle) {
    // A null module is never the process's current bundle.
    EXPECT_TRUE(WString::LoadString(nullptr, 1).IsEmpty());
}

}  // namespace
}  // namespace velkmon
