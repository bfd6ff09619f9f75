// The test helper process: the rules the tests of every folder rely on.

#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::testing::ChildInput;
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

TEST(ChildProcess, ADaemonStartedWithoutInputKeepsItsWholeOutput) {
    auto daemon = ChildProcess::Start({kShell.string(), "-c", "echo starting; echo ready >&2; exec sleep 60"});
    ASSERT_TRUE(daemon);
    EXPECT_FALSE(daemon->WriteLine("nobody reads this")) << "its input is /dev/null";
    ASSERT_TRUE(daemon->WaitForOutput("ready", 10s)) << daemon->Output();
    EXPECT_EQ(daemon->ReadLine(), "starting");
    EXPECT_EQ(daemon->Output(), "starting\nready\n") << "a line taken stays in the transcript";
    EXPECT_FALSE(daemon->WaitForOutput("never said", 0ms));

    // Moved, it is the same child; the old object no longer owns it.
    ChildProcess moved(std::move(*daemon));
    EXPECT_FALSE(daemon->Started());
    EXPECT_EQ(moved.Signal(SIGTERM, 10s), 128 + SIGTERM);
    EXPECT_TRUE(moved.WaitForOutputEnd(10s));
    EXPECT_FALSE(moved.WaitForOutput("never said", 10s)) << "the end of its output ends the wait";

    EXPECT_FALSE(ChildProcess::Start({"/nonexistent/quillon-daemon"}));
    EXPECT_FALSE(ChildProcess::Start({}));
}

TEST(ChildProcess, ADaemonIsTerminatedWhenItsOwnerGoes) {
    // It ignores the end of its input, as daemons do; SIGTERM ends it.
    pid_t pid = -1;
    const auto began = std::chrono::steady_clock::now();
    {
        auto daemon = ChildProcess::Start({"/bin/sleep", "60"});
        ASSERT_TRUE(daemon);
        pid = daemon->Pid();
    }
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "ended by SIGTERM, not after the grace period";
}

TEST(ChildProcess, ANamespaceThatCannotBeEnteredStopsTheStart) {
    ChildProcess missing(kShell, {"-c", "exit 0"}, ChildOptions{.netNamespace = "/run/netns/quillon-none"});
    EXPECT_FALSE(missing.Started());
    EXPECT_EQ(missing.StartError().rfind("open /run/netns/quillon-none: ", 0), 0u) << missing.StartError();

    // Not a namespace at all: the child cannot enter it and says so.
    ChildProcess wrong(kShell, {"-c", "exit 0"}, ChildOptions{.netNamespace = "/dev/null"});
    EXPECT_FALSE(wrong.Started());
    EXPECT_EQ(wrong.StartError().rfind("setns: ", 0), 0u) << wrong.StartError();
}

TEST(ChildProcess, RunProgramEndsAProgramThatOutstaysItsTime) {
    const auto began = std::chrono::steady_clock::now();
    const auto result = RunProgram(kShell, {"-c", "echo begun; exec sleep 60"}, {.timeout = 300ms});
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.output, "begun\n");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);

    const auto ended = RunProgram(kShell, {"-c", "read line || echo no input; exit 5"}, {.timeout = 10s});
    EXPECT_EQ(ended.exitCode, 5);
    EXPECT_EQ(ended.output, "no input\n");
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
