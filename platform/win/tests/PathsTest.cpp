#include "platform/win/Paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/ScratchRoot.h"

using namespace platform;

TEST(Paths, PlainNames) {
    struct Case { std::string name; bool plain; };
    const Case cases[] = {
        {"laser4.dll", true}, {"a b.inf", true}, {"", false}, {".", false}, {"..", false},
        {"../x", false}, {"a/b", false}, {"a\\b", false}, {"c:x", false}, {std::string("a\0b", 3), false},
        {"...", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPlainName(c.name), c.plain);
    }
}

TEST(Paths, FileNameAfterEitherSeparator) {
    EXPECT_EQ(FileNameOf("C:\\Windows\\inf\\prn.inf"), "prn.inf");
    EXPECT_EQ(FileNameOf("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(FileNameOf("mixed/x\\y"), "y");
    EXPECT_EQ(FileNameOf("plain"), "plain");
    EXPECT_EQ(FileNameOf("ends\\"), "");
}

TEST(Paths, JoinsBackslashPaths) {
    EXPECT_EQ(JoinPath("/root", "System\\Quillon.log"), "/root/System/Quillon.log");
    EXPECT_EQ(JoinPath("/root", "\\x"), "/root/x");
    EXPECT_EQ(JoinPath("/root", ""), "/root");
}

TEST(Paths, FindsFilesWithoutCase) {
    platform::testing::ScratchRoot root;
    std::ofstream(root.Path() / "LookupCache.ini") << "x";
    EXPECT_EQ(FindNoCase(root.Path(), "lookupcache.INI"), root.Path() / "LookupCache.ini");
    EXPECT_TRUE(FindNoCase(root.Path(), "missing.ini").empty());
    EXPECT_TRUE(FindNoCase(root.Path(), "../etc").empty());
}
