#include "support/Util.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "platform/win/OsInfo.h"
#include "support/FileException.h"
#include "support/tests/SuiteFixture.h"

namespace {

using support::testing::SuiteTest;

struct EncodeCase {
    const char* name;
    std::string text;
    std::string encoded;
};

TEST(UtilUrl, EncodesAllButLettersDigitsAndStar) {
    const EncodeCase cases[] = {
        {"blank", "Laser 4", "Laser%204"},
        {"dot and dash are escaped too", "a.b-c", "a%2eb%2dc"},
        {"high byte in lower-case hex", "\xE9", "%e9"},
        {"star stays a wildcard", "HP*", "HP*"},
        {"plus and percent", "+%", "%2b%25"},
        {"NUL byte", std::string("a\0b", 3), "a%00b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Util::URLEncode(c.text), c.encoded);
    }
}

TEST(UtilUrl, Decodes) {
    const EncodeCase cases[] = {
        {"escape", "%e9", "\xE9"},
        {"upper-case escape", "%E9", "\xE9"},
        {"plus is a blank", "a+b", "a b"},
        {"percent at the end is dropped", "100%", "100"},
        {"percent before the last character is dropped", "ab%4", "ab4"},
        {"not hexadecimal: kept as it is", "%zz1", "%zz1"},
        {"one hexadecimal digit only: kept", "%4g", "%4g"},
        {"escaped NUL", "a%00b", std::string("a\0b", 3)},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Util::URLDecode(c.text), c.encoded);
    }
}

TEST(UtilUrl, DecodeOfEncodeGivesEveryByteBack) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(Util::URLDecode(Util::URLEncode(one)), one) << "byte " << byte;
        all += one;
    }
    EXPECT_EQ(Util::URLDecode(Util::URLEncode(all)), all);
}

TEST(UtilTokenize, DropsEmptyRunsAndAppends) {
    std::vector<std::string> parts{"kept"};
    Util::Tokenize(parts, "//drv//Win2000/x/", "/");
    EXPECT_EQ(parts, (std::vector<std::string>{"kept", "drv", "Win2000", "x"}));
    parts.clear();
    Util::Tokenize(parts, "a,b;;c", ",;");
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c"}));
    parts.clear();
    Util::Tokenize(parts, ",,,", ",");
    EXPECT_TRUE(parts.empty());
}

class UtilDriverPath : public SuiteTest {
protected:
    void SetUp() override {
        SuiteTest::SetUp();
        LoadLanguageModule();
    }
};

TEST_F(UtilDriverPath, SplitsAndDecodesThreeOrFourParts) {
    struct Case {
        const char* name;
        const char* path;
        const char* environment;
        const char* driver;
        const char* file;
    };
    const Case cases[] = {
        {"file list", "/drv/Win2000/Laser%204/", "Win2000", "Laser 4", "untouched"},
        {"one file", "/drv/Win2000/Laser%204/laser4.dll", "Win2000", "Laser 4", "laser4.dll"},
        {"doubled and missing slashes", "drv//WinNT4///Generic", "WinNT4", "Generic", "untouched"},
        {"first part not compared", "/x/Win95/a%2fb/", "Win95", "a/b", "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string environment;
        std::string driver;
        std::string file = "untouched";
        Util::ParseDriverPath(c.path, environment, driver, file);
        EXPECT_EQ(environment, c.environment);
        EXPECT_EQ(driver, c.driver);
        EXPECT_EQ(file, c.file);
    }
}

TEST_F(UtilDriverPath, WrongFormatLogsTwoLinesAndThrowsBadPath) {
    const char* const paths[] = {"/drv/Win2000/", "/drv/a/b/c/d", "", "/drv/Win2000/a%00b/"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        std::filesystem::remove(LogPath());
        std::string environment = "e";
        std::string driver = "d";
        std::string file = "f";
        try {
            Util::ParseDriverPath(path, environment, driver, file);
            ADD_FAILURE() << "no exception";
        } catch (const FileException& exception) {
            EXPECT_EQ(exception.GetCause(), FileException::Cause::BadPath);
            EXPECT_EQ(exception.GetOsError(), -1);
        }
        EXPECT_EQ(environment, "e");
        EXPECT_EQ(driver, "d");
        EXPECT_EQ(file, "f");
        EXPECT_EQ(LogEntries(), (std::vector<std::string>{
                                    "Util::ParseDriverPath - Not correct format of driver path:\t0",
                                    std::string(path) + "\t0"}));
    }
}

TEST_F(UtilDriverPath, ParsesServiceUrl) {
    std::string host;
    WORD port = 7;
    std::string environment;
    std::string driver;
    Util::ParseDriverServiceURL("service:printer-driver.velk:http://10.1.2.3:1090/drv/WinNT4/Generic/", host, port,
                                environment, driver);
    EXPECT_EQ(host, "10.1.2.3");
    EXPECT_EQ(port, 1090);
    EXPECT_EQ(environment, "WinNT4");
    EXPECT_EQ(driver, "Generic");

    // A port that is no port does not wrap into another one.
    Util::ParseDriverServiceURL("service:printer-driver.velk:http://h:70000/drv/Win2000/Laser%204/", host, port,
                                environment, driver);
    EXPECT_EQ(host, "h");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(driver, "Laser 4");
}

TEST(UtilServiceType, StripsTypeAndColonWithoutComparing) {
    EXPECT_EQ(Util::StripServiceType("service:printer-driver.velk:http://h/drv/a/b/"), "http://h/drv/a/b/");
    EXPECT_EQ(Util::StripServiceType("service:printer-driver.XXXX:rest"), "rest");
    EXPECT_EQ(Util::StripServiceType("service:printer-driver.velk:"), "");
    EXPECT_EQ(Util::StripServiceType("service:short"), "");
    EXPECT_EQ(Util::StripServiceType(""), "");
}

TEST(UtilParseUrl, SplitsSchemeHostPortRest) {
    struct Case {
        const char* name;
        const char* url;
        std::optional<std::string> scheme;  // nothing: nothing is set
        std::string host;
        int port;
        std::string rest;
    };
    const Case cases[] = {
        {"all parts", "http://10.1.2.3:1090/drv/x/", "http", "10.1.2.3", 1090, "/drv/x/"},
        {"no port keeps the preset", "http://host/drv/", "http", "host", -5, "/drv/"},
        {"colon without digits keeps the preset", "http://host:/x", "http", "host", -5, "/x"},
        {"highest port", "http://h:65535/", "http", "h", 65535, "/"},
        {"above the highest port keeps the preset", "http://h:65536/", "http", "h", -5, "/"},
        {"endless digits do not overflow", "http://h:99999999999999999999999/p", "http", "h", -5, "/p"},
        {"nothing after the host", "ftp://h", "ftp", "h", -5, ""},
        {"no scheme separator", "host:80/x", std::nullopt, "", -5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string scheme = "unset";
        std::string host = "unset";
        int port = -5;
        std::string rest = "unset";
        Util::ParseURL(c.url, scheme, host, port, rest);
        if (!c.scheme) {
            EXPECT_EQ(scheme, "unset");
            EXPECT_EQ(host, "unset");
            EXPECT_EQ(rest, "unset");
            EXPECT_EQ(port, -5);
            continue;
        }
        EXPECT_EQ(scheme, *c.scheme);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(UtilBuild, FillsTemplatesWithEscapedValues) {
    EXPECT_EQ(Util::BuildSearchFilter("Laser 4", "Win2000", "*"),
              "(&(name=Laser%204)(environment=Win2000)(printer-make-model=*))");
    EXPECT_EQ(Util::BuildDriverServiceURL("10.1.2.3", 1090, "Win2000", "Laser 4"),
              "service:printer-driver.velk:http://10.1.2.3:1090/drv/Win2000/Laser%204/");
    EXPECT_EQ(Util::BuildAttributeList("a%s", "b", "MFG:X;"),
              "(name=a%25s),(environment=b),(printer-make-model=MFG%3aX%3b)");
}

TEST(UtilEnvironment, FollowsTheOperatingSystemClass) {
    const std::pair<int, const char*> cases[] = {
        {0, "WinNT4"}, {1, "Win95"}, {2, "Win98"}, {3, "Win2000"}, {4, "Unkown"},
    };
    for (const auto& [osType, environment] : cases) {
        SCOPED_TRACE(osType);
        platform::SetOsTypeForTesting(osType);
        EXPECT_EQ(Util::GetEnvironment(), environment);
    }
    platform::SetOsTypeForTesting(std::nullopt);
    EXPECT_EQ(Util::GetEnvironment(), "Win2000");
    EXPECT_EQ(Util::EnvironmentOf(-1), "Unkown");
}

TEST(UtilSplitIPAddress, GivesFourNumbers) {
    struct Case {
        const char* text;
        int parts[4];
    };
    const Case cases[] = {
        {"192.168.0.1", {192, 168, 0, 1}},
        {"10.0", {10, 0, 0, 0}},
        {"10.5", {10, 0, 0, 5}},
        {"", {0, 0, 0, 0}},
        {"a.b.c.d", {0, 0, 0, 0}},
        {"1x.2.3.4y", {1, 2, 3, 4}},
        {"99999999999999.1.2.3", {INT_MAX, 1, 2, 3}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int parts[4] = {-1, -1, -1, -1};
        Util::SplitIPAddress(c.text, parts[0], parts[1], parts[2], parts[3]);
        EXPECT_EQ(std::vector<int>(parts, parts + 4), std::vector<int>(c.parts, c.parts + 4));
    }
}

}  // namespace
