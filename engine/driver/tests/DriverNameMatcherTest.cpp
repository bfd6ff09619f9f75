/*
 * Table-driven checks of how a driver name is compared with a model name once the maker has been
 * taken out of both. The exact and similar verdicts share one table, so that a row fixes both
 * answers for the same three strings. The normalisation step is checked through the strings it
 * rewrites in place, and the derivation of the maker's short form is checked on its own. The last
 * tests cover untouched caller strings and very long names.
 */
#include "engine/driver/DriverNameMatcher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The two verdicts are separate answers and neither implies the other: the first row is exact but
// not similar, and a series suffix is similar but not exact. The inputs are std::string so that a
// row can hold a NUL byte, which needs the explicit length (12 in the last row).
struct MatchCase {
    const char* name;
    std::string driver;
    std::string model;
    std::string manufacturer;
    bool exact;
    bool similar;
};

// Worked row: "AB Writer 40 Series XL" with maker "Alpha-Beta" loses its blanks, its capitals and
// the short form "ab", leaving "writer40seriesxl". The model becomes "writer40", which is
// contained but not equal, so the pair is similar only. Containment counts in both directions, as
// the row with the longer model shows. Without the maker in the driver name, similar is false and
// exact needs names equal apart from case.
const MatchCase kMatchCases[] = {
    {"letter case only: exact whatever the maker", "AB WRITER 40", "ab writer 40", "Zeta", true, false},
    {"maker and short form removed: series suffix is similar", "AB Writer 40 Series XL", "AB Writer 40", "Alpha-Beta",
     false, true},
    {"same model apart from blanks", "ABWriter40", "AB Writer 40", "Alpha-Beta", true, true},
    {"full maker name in the driver", "Alpha-Beta Writer 40", "AB Writer 40", "Alpha-Beta", true, true},
    {"maker spelt with blanks and capitals", "ALPHA-BETA Writer 40", "Writer 40", "Alpha - Beta", true, true},
    {"hyphen where the model has a blank", "AB Writer-40", "AB Writer 40", "Alpha-Beta", false, false},
    {"tabs are not blanks", "AB\tWriter 40", "AB Writer 40", "Alpha-Beta", false, true},
    {"driver without the maker", "Writer 40 Series", "Writer 40", "Alpha-Beta", false, false},
    {"driver without the maker but equal to the model", "writer 40", "Writer 40", "Alpha-Beta", true, false},
    {"other maker's driver", "Zeta Writer 40", "Writer 40", "Alpha-Beta", false, false},
    {"model longer than the driver name", "AB Writer", "AB Writer 40 Series", "Alpha-Beta", false, true},
    {"language suffix", "Alpha-Beta Writer 40 PS", "Writer 40", "Alpha-Beta", false, true},
    {"different model", "AB Writer 50", "AB Writer 40", "Alpha-Beta", false, false},
    {"dash ends the maker: short form is its first letter", "K Jet 5", "Jet 5", "Kappa-", true, true},
    {"maker without dash has no short form", "KJ Jet 5", "Jet 5", "Kappa", false, false},
    {"empty maker: blanks and case only", "Writer40", "writer 40", "", true, true},
    {"empty maker: suffix is similar", "Writer 40 Series", "Writer 40", "", false, true},
    {"empty model: every driver of the maker is similar", "Alpha-Beta Writer", "", "Alpha-Beta", false, true},
    {"model equal to the maker", "Alpha-Beta Writer 40", "ALPHA-BETA", "Alpha-Beta", false, true},
    {"driver named just like the maker", "Alpha-Beta", "AB Writer 40", "Alpha-Beta", false, true},
    {"maker only a dash", "- Jet", "Jet", "-", true, true},
    {"blanks only", "   ", "  ", " ", true, true},
    {"multibyte maker: short form of whole characters", "\xC3\x86\xC3\x96 Jet 5", "Jet 5", "\xC3\x86rb-\xC3\x96l", true,
     true},
    {"non-ASCII letters keep their case", "\xC3\x86rb Jet", "\xC3\xA6rb jet", "", false, false},
    {"truncated multibyte maker", "\xC3 Jet", "Jet", "\xC3-", true, true},
    {"embedded NUL is one more byte", std::string("AB\0Writer 40", 12), "AB Writer 40", "Alpha-Beta", false, true},
};

TEST(DriverNameMatcher, ExactAndSimilar) {
    const DriverNameMatcher matcher;
    for (const MatchCase& c : kMatchCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matcher.IsExactMatch(c.driver, c.model, c.manufacturer), c.exact);
        EXPECT_EQ(matcher.IsSimilarMatch(c.driver, c.model, c.manufacturer), c.similar);
    }
}

struct NormalizeCase {
    const char* name;
    std::string driver, model, manufacturer;
    bool result;
    std::string driverAfter, modelAfter, manufacturerAfter;
};

// Order matters in the second row: "alpha-betaabjet" first loses "alpha-beta", then "ab", and ends
// as "jet". When the driver lacks the maker the result is false, yet blanks and case are already
// changed, and the model keeps its "ab". An empty maker succeeds, and so does a model that ends up
// empty.
const NormalizeCase kNormalizeCases[] = {
    {"maker and short form removed from both", "AB Writer 40 Series XL", "AB Writer 40", "Alpha-Beta", true,
     "writer40seriesxl", "writer40", "alpha-beta"},
    {"maker removed, then its short form", "Alpha-Beta AB Jet", "Alpha-Beta Jet", "Alpha-Beta", true, "jet", "jet",
     "alpha-beta"},
    {"every occurrence removed", "AB Jet AB", "AB AB", "Alpha-Beta", true, "jet", "", "alpha-beta"},
    {"failure leaves blanks removed and case folded", "Writer 40", "AB Writer 40", "Alpha-Beta", false, "writer40",
     "abwriter40", "alpha-beta"},
    {"empty maker removes nothing", "AB Jet", "A B", "", true, "abjet", "ab", ""},
    {"tab kept", "A\tB", "A B", "", true, "a\tb", "ab", ""},
};

TEST(DriverNameMatcher, Normalize) {
    const DriverNameMatcher matcher;
    for (const NormalizeCase& c : kNormalizeCases) {
        SCOPED_TRACE(c.name);
        // Normalize rewrites its arguments, so each row works on copies of the constant table.
        std::string driver = c.driver;
        std::string model = c.model;
        std::string manufacturer = c.manufacturer;
        EXPECT_EQ(matcher.Normalize(driver, model, manufacturer), c.result);
        EXPECT_EQ(driver, c.driverAfter);
        EXPECT_EQ(model, c.modelAfter);
        EXPECT_EQ(manufacturer, c.manufacturerAfter);
    }
}

TEST(DriverNameMatcher, ShortForm) {
    // Inputs are already in lower case. The short form joins the first character with the one
    // after the first dash, and counts whole UTF-8 characters; a cut-off sequence gives just its
    // lead byte. With "-beta" the dash itself is the first character, hence "-b". The last result
    // spells "b" as \x62 because a hex escape would otherwise swallow the letter.
    const struct {
        const char* name;
        std::string manufacturer;
        std::string shortForm;
    } cases[] = {
        {"first letters around the dash", "alpha-beta", "ab"},
        {"only the first dash counts", "a-b-c", "ab"},
        {"dash at the end", "kappa-", "k"},
        {"dash at the start", "-beta", "-b"},
        {"dash alone", "-", "-"},
        {"no dash", "alpha", ""},
        {"empty", "", ""},
        {"two-byte characters", "\xC3\xA6rb-\xC3\xB8l", "\xC3\xA6\xC3\xB8"},
        {"three-byte character after the dash", "a-\xE2\x82\xAC", "a\xE2\x82\xAC"},
        {"lead byte cut off by the dash", "\xC3-", "\xC3"},
        {"lead byte cut off by the end", "a-\xE2\x82", "a\xE2"},
        {"stray continuation byte", "\x86-b", "\x86\x62"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DriverNameMatcher::ShortForm(c.manufacturer), c.shortForm);
    }
}

TEST(DriverNameMatcher, CallersStringsStayAsTheyWere) {
    const DriverNameMatcher matcher;
    const std::string driver = "AB Writer 40";
    const std::string model = "AB Writer 40 Series";
    const std::string manufacturer = "Alpha-Beta";
    // After normalisation "writer40" lies inside "writer40series", so the pair is similar but not
    // exact.
    EXPECT_TRUE(matcher.IsSimilarMatch(driver, model, manufacturer));
    EXPECT_FALSE(matcher.IsExactMatch(driver, model, manufacturer));
    EXPECT_EQ(driver, "AB Writer 40");
    EXPECT_EQ(model, "AB Writer 40 Series");
    EXPECT_EQ(manufacturer, "Alpha-Beta");
}

TEST(DriverNameMatcher, VeryLongNames) {
    const DriverNameMatcher matcher;
    std::string repeated;
    // This makes 600,000 bytes, where erasing one short form at a time from the front would take
    // quadratic time.
    for (int i = 0; i < 200'000; ++i) repeated += "AB ";
    // Every short form goes in one pass; what is left is the model.
    EXPECT_TRUE(matcher.IsExactMatch(repeated + "Writer 40", "Writer 40", "Alpha-Beta"));

    const std::string filler(1 << 20, 'x');
    EXPECT_TRUE(matcher.IsSimilarMatch("Alpha-Beta " + filler + " Writer 40", "Writer 40", "Alpha-Beta"));
    EXPECT_FALSE(matcher.IsExactMatch("Alpha-Beta " + filler, "Writer 40", "Alpha-Beta"));
    // Here the model is the long side: its "ab" is removed from the middle, and the driver's
    // remaining "writer" is found between the two fillers.
    EXPECT_TRUE(matcher.IsSimilarMatch("AB Writer", filler + "abwriter" + filler, "Alpha-Beta"));
    // A maker as long as the name, and one longer.
    EXPECT_TRUE(matcher.IsSimilarMatch(filler, "", filler));
    // A maker one character longer than the driver name cannot occur in it, so even an empty model
    // does not make the pair similar.
    EXPECT_FALSE(matcher.IsSimilarMatch(filler, "", filler + "y"));
}

}  // namespace
