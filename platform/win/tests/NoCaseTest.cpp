#include "platform/win/NoCase.h"

#include <gtest/gtest.h>

#include <map>

using namespace platform;

TEST(NoCase, ComparesAsciiWithoutCase) {
    struct Case { const char* a; const char* b; int sign; };
    const Case cases[] = {
        {"Port Name", "port name", 0},
        {"", "", 0},
        {"abc", "ABD", -1},
        {"ab", "AB ", -1},
        {"Zeta", "alpha", 1},
        {"\xC3\xA9", "\xC3\x89", 1},  // non-ASCII compares exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const int got = CompareNoCase(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.sign == 0);
    }
}

TEST(NoCase, Finds) {
    EXPECT_EQ(FindNoCase("x-QuelNode=1", "quelnode"), 2u);
    EXPECT_EQ(FindNoCase("abcabc", "ABC", 1), 3u);
    EXPECT_EQ(FindNoCase("ab", "abc"), std::string_view::npos);
    EXPECT_TRUE(StartsWithNoCase("Service:Printer", "service:"));
    EXPECT_FALSE(StartsWithNoCase("svc", "service"));
}

TEST(NoCase, OrdersMapKeys) {
    std::map<std::string, int, LessNoCase> keys{{"Printers", 1}};
    EXPECT_EQ(keys.count("PRINTERS"), 1u);
    EXPECT_TRUE(EqualsNoCase(u"Serial Number", u"SERIAL number"));
}
