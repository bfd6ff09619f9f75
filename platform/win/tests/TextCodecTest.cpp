#include "platform/win/TextCodec.h"

#include <gtest/gtest.h>

using namespace platform;

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

const Utf8Case kUtf8Cases[] = {
    {"empty", "", u""},
    {"ascii", "Laser 4", u"Laser 4"},
    {"two bytes", "Caf\xC3\xA9", u"Caf\u00E9"},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
    {"four bytes to a surrogate pair", "\xF0\x9F\x96\xA8", u"\U0001F5A8"},
    {"lone continuation byte", "a\x80" "b", u"a\uFFFDb"},
    {"truncated sequence at the end", "a\xE2\x82", u"a\uFFFD\uFFFD"},
    {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
};

TEST(TextCodec, Utf8ToUtf16) {
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(TextCodec, Utf16RoundTripsWellFormedText) {
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        if (!IsValidUtf8(c.utf8)) continue;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(TextCodec, LoneSurrogatesBecomeReplacement) {
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'\xDC00', u'a'}), "\xEF\xBF\xBD" "a");
}

TEST(TextCodec, ValidatesUtf8) {
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("\xEF\xBF\xBD"));  // U+FFFD itself
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));
    EXPECT_FALSE(IsValidUtf8("a\xE2\x82"));
}

struct AnsiCase {
    const char* name;
    std::u16string text;
    std::string ansi;
};

const AnsiCase kAnsiCases[] = {
    {"ascii", u"Key 1", "Key 1"},
    {"latin-1", u"\u00E9\u00FF", "\xE9\xFF"},
    {"euro sign", u"\u20AC", "\x80"},
    {"curly quotes", u"\u201Cq\u201D", "\x93q\x94"},
    {"unmappable becomes ?", u"\u0101\u65E5", "??"},
    {"surrogate pair is one ?", u"\U0001F5A8", "?"},
};

TEST(TextCodec, Cp1252Encodes) {
    for (const auto& c : kAnsiCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16ToAnsi(c.text), c.ansi);
        EXPECT_EQ(Utf8ToAnsi(Utf16ToUtf8(c.text)), c.ansi);
    }
}

TEST(TextCodec, EveryCp1252ByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(one)), one) << "byte " << b;
        EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(one)), one) << "byte " << b;
    }
}
