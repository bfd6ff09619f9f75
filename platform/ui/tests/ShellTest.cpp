// Starting programs and opening URLs: argument vectors, working folders,
// Windows-style results, and no zombie left behind.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/testing/BuildTree.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/ui/Shell.h"
#include "platform/ui/tests/FolderWatch.h"

namespace platform::ui::testing {
namespace {

// The started program is detached, so nothing can be waited for but its
// record: the helper writes it beside and renames it into place.
std::vector<std::string> WaitForLines(const std::filesystem::path& file, std::size_t count) {
    std::vector<std::string> lines;
    WaitForFolder(file.parent_path(), [&] {
        std::ifstream in(file);
        lines.clear();
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines.size() >= count;
    }, std::chrono::seconds(20));
    return lines.size() >= count ? lines : std::vector<std::string>{};
}

using UiShell = platform::testing::MachineRootTest;

TEST_F(UiShell, LaunchPassesArgumentsUntouchedInTheGivenFolder) {
    const auto record = Root() / "record.txt";
    const auto folder = Root() / "work dir";
    std::filesystem::create_directories(folder);
    const std::string helper = platform::testing::BuildProgram("quillon_ui_test_helper").string();
    const std::intptr_t result =
        ShellExecute(nullptr, "open", helper.c_str(), ("record \"" + record.string() + "\" -restart \"a b\" $HOME;x").c_str(),
                     folder.string().c_str(), SW_SHOWNORMAL);
    EXPECT_GT(result, 32);
    const auto lines = WaitForLines(record, 4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::filesystem::canonical(folder).string());
    EXPECT_EQ(lines[1], "-restart");
    EXPECT_EQ(lines[2], "a b");
    EXPECT_EQ(lines[3], "$HOME;x") << "no shell expands anything";
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "nothing of ours is left to reap";
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(UiShell, FailuresAnswerThirtyTwoOrLess) {
    const auto plain = Root() / "plain.txt";
    std::ofstream(plain) << "x";
    const std::string helper = platform::testing::BuildProgram("quillon_ui_test_helper").string();
    struct Case {
        const char* name;
        std::string program;
        std::filesystem::path folder;
        std::intptr_t result;
    };
    const Case cases[] = {
        {"missing program", (Root() / "missing").string(), {}, SE_ERR_FNF},
        {"not executable", plain.string(), {}, SE_ERR_ACCESSDENIED},
        {"a folder", Root().string(), {}, SE_ERR_ACCESSDENIED},
        {"missing folder", helper, Root() / "nowhere", SE_ERR_PNF},
        {"unknown name in PATH", "quillon-no-such-program", {}, SE_ERR_FNF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaunchDetached(c.program, {}, c.folder), c.result);
    }
    EXPECT_EQ(ShellExecute(nullptr, "print", helper.c_str(), nullptr, nullptr, SW_SHOW), SE_ERR_NOASSOC);
}

TEST_F(UiShell, UrlsAndFilesGoToTheDesktopHandlerAsOneArgument) {
    const auto record = Root() / "opened.txt";
    const auto opener = Root() / "opener.sh";
    const std::string helper = platform::testing::BuildProgram("quillon_ui_test_helper").string();
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\nexec \"" << helper << "\" record \"" << record.string() << "\" \"$@\"\n";
    }
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    SetDesktopOpenerForTesting(opener.string());
    EXPECT_GT(ShellExecute(nullptr, "open", "http://192.0.2.7/index.html?a=1&b=2", nullptr, nullptr, SW_SHOW), 32);
    auto lines = WaitForLines(record, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "http://192.0.2.7/index.html?a=1&b=2");
    std::filesystem::remove(record);
    EXPECT_GT(OpenWithDesktop("-page.html"), 32);
    lines = WaitForLines(record, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "./-page.html") << "never read as an option of the handler";
    SetDesktopOpenerForTesting((Root() / "no-opener").string());
    EXPECT_EQ(OpenWithDesktop("http://127.0.0.1/"), SE_ERR_NOASSOC);
    SetDesktopOpenerForTesting("");
}

TEST(UiShellParameters, SplitAtBlanksWithQuotesGrouping) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"", {}},
        {"-restart", {"-restart"}},
        {"  start   now ", {"start", "now"}},
        {"\"a b\" c", {"a b", "c"}},
        {"\"\"", {""}},
        {"x\"y z\"", {"xy z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitParameters(c.text), c.parts);
    }
}

}  // namespace
}  // namespace platform::ui::testing
