// The test helper process: the rules the tests of every folder rely on.

#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::testing::ChildOptions;
using platform::testing::ChildProcess;
using platform::testing::ErrorOutput;
using platform::testing::RunProgram;

const std::filesystem::path kShell = "/bin/sh";

TEST(ChildProcess, TalksLineByLineUntilItsInputEnds) {
    ChildProcess child("/bin/cat", {});
    ASSERT_TRUE(child.Started()) << child.StartError();
    EXPECT_TRUE(child.StartError().empty());
    EXPECT_EQ(child.Ask("first"), "first");
    ASSERT_TRUE(child.WriteLine("ready 42"));
    EXPECT_EQ(child.WaitForLine("ready ", 10s), "42");
    EXPECT_EQ(child.ReadLine(0ms), std::nullopt) << "nothing more was sent";
    EXPECT_FALSE(child.AtEnd());
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(child.ReadLine(), std::nullopt);
    EXPECT_TRUE(child.AtEnd());
}

TEST(ChildProcess, AProgramThatCannotStartSaysWhy) {
    ChildProcess child("/nonexistent/quillon-helper", {});
    EXPECT_FALSE(child.Started());
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(child.StartError().rfind("execv: ", 0), 0u) << child.StartError();
    EXPECT_EQ(child.Wait(0ms), std::nullopt);
    EXPECT_FALSE(child.WriteLine("anything"));
    EXPECT_EQ(RunProgram("/nonexistent/quillon-helper", {}).exitCode, -1);
}

TEST(ChildProcess, ExitCodesAndSignals) {
    ChildProcess exits(kShell, {"-c", "exit 3"});
    EXPECT_EQ(exits.Wait(), 3);
    EXPECT_EQ(exits.Wait(0ms), 3) << "the code is kept";

    ChildProcess killed("/bin/cat", {});
    ASSERT_TRUE(killed.Started());
    killed.Kill();
    EXPECT_FALSE(killed.Running()) << "Kill reaps";
    EXPECT_EQ(killed.Wait(0ms), 128 + SIGKILL);
    // Would raise SIGPIPE in this process were its input a pipe.
    EXPECT_FALSE(killed.WriteLine("to nobody"));
}

TEST(ChildProcess, WaitKeepsWhatTheChildWroteMeanwhile) {
    // Far more than a pipe holds: the child ends only if Wait drains it.
    ChildProcess chatty(kShell, {"-c", "i=0; while [ $i -lt 20000 ]; do echo line $i; i=$((i+1)); done; echo last"});
    ASSERT_TRUE(chatty.Started());
    EXPECT_EQ(chatty.Wait(60s), 0);
    EXPECT_EQ(chatty.ReadLine(), "line 0");
    const std::string rest = chatty.ReadAll(10s);
    EXPECT_TRUE(rest.ends_with("line 19999\nlast\n")) << rest.substr(rest.size() > 40 ? rest.size() - 40 : 0);
}

TEST(ChildProcess, RunProgramCapturesErrorOutputAndFeedsItsInput) {
    const auto result = RunProgram(kShell, {"-c", "read line; echo \"got $line\"; echo oops >&2; exit 4"}, "text");
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.output, "got text\noops\n");

    ChildProcess apart(kShell, {"-c", "echo kept >&2; echo out"}, ChildOptions{.errors = ErrorOutput::Inherit});
    EXPECT_EQ(apart.ReadLine(), "out") << "stderr stays the test's own";
}

TEST(ChildProcess, SwitchesUserAndGroupBeforeExec) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user; CI runs as root";
    ChildProcess child(kShell, {"-c", "id -u; id -g; id -G"}, ChildOptions{.userId = 65534, .groupId = 65534});
    ASSERT_TRUE(child.Started()) << child.StartError();
    EXPECT_EQ(child.ReadLine(), "65534");
    EXPECT_EQ(child.ReadLine(), "65534");
    EXPECT_EQ(child.ReadLine(), "65534") << "no supplementary group of root's is kept";
    EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
