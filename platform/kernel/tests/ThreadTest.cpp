#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/UniqueHandle.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using platform::UniqueHandle;
using KernelThreadTest = platform::testing::MachineRootTest;

DWORD ReturnParameter(void* parameter) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter)); }

TEST_F(KernelThreadTest, ExitCodesComeBack) {
    const struct {
        const char* name;
        DWORD code;
    } cases[] = {{"zero", 0}, {"one", 1}, {"an error number", ERROR_ACCESS_DENIED}, {"all bits", 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD id = 0;
        UniqueHandle thread(CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<void*>(std::uintptr_t{c.code}),
                                         0, &id));
        ASSERT_TRUE(thread);
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, GetCurrentThreadId());
        ASSERT_EQ(WaitForSingleObject(thread.Get(), 10000), WAIT_OBJECT_0);
        DWORD code = 12345;
        EXPECT_TRUE(GetExitCodeThread(thread.Get(), &code));
        EXPECT_EQ(code, c.code);
    }
}

struct Gate {
    UniqueHandle open{CreateEvent(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<DWORD> seenId{0};
};

DWORD WaitAtGate(void* parameter) {
    auto* gate = static_cast<Gate*>(parameter);
    gate->seenId = GetCurrentThreadId();
    return WaitForSingleObject(gate->open.Get(), 10000) == WAIT_OBJECT_0 ? 3 : 1;
}

TEST_F(KernelThreadTest, ARunningThreadIsStillActive) {
    Gate gate;
    DWORD id = 0;
    UniqueHandle thread(CreateThread(nullptr, 0, WaitAtGate, &gate, 0, &id));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.Get(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 0), WAIT_TIMEOUT);
    SetEvent(gate.open.Get());
    ASSERT_EQ(WaitForSingleObject(thread.Get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(gate.seenId.load(), id) << "the id given to the creator is the thread's own";
    EXPECT_TRUE(GetExitCodeThread(thread.Get(), &code));
    EXPECT_EQ(code, 3u);
}

TEST_F(KernelThreadTest, ClosingARunningThreadsHandleLetsItFinish) {
    Gate gate;
    UniqueHandle done(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, nullptr);
    ASSERT_TRUE(CloseHandle(thread));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(thread)) << "closing twice is an error";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The thread runs on and is joined by the layer (the sanitizers and
    // std::thread's destructor would object otherwise).
    SetEvent(gate.open.Get());
    HANDLE next = CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(next, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(next));
}

DWORD Throw(void*) { throw std::runtime_error("thrown by a start routine"); }

TEST_F(KernelThreadTest, AnEscapingExceptionEndsTheThreadWithAnErrorCode) {
    UniqueHandle thread(CreateThread(nullptr, 0, Throw, nullptr, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(thread.Get(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.Get(), &code));
    EXPECT_EQ(code, 574u);  // ERROR_UNHANDLED_EXCEPTION
}

TEST_F(KernelThreadTest, BadRequestsAreRefused) {
    const struct {
        const char* name;
        LPTHREAD_START_ROUTINE start;
        DWORD flags;
    } cases[] = {
        {"no start routine", nullptr, 0},
        {"suspended (there is no ResumeThread)", ReturnParameter, 0x4},
        {"unknown flag", ReturnParameter, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD id = 77;
        SetLastError(0);
        EXPECT_EQ(CreateThread(nullptr, 0, c.start, nullptr, c.flags, &id), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(id, 77u);
    }
    DWORD code = 0;
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(GetExitCodeThread(event, nullptr));
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_EQ(code, 0u);
}

TEST_F(KernelThreadTest, PlatformThreadStopsAndJoins) {
    std::atomic<bool> sawStop{false};
    {
        platform::Thread worker("stopper", [&](std::stop_token stop) {
            HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
            // Waits in slices so the stop is seen within one.
            while (!stop.stop_requested()) WaitForSingleObject(never, 5);
            CloseHandle(never);
            sawStop = true;
        });
        EXPECT_TRUE(worker.Joinable());
    }
    EXPECT_TRUE(sawStop.load()) << "the destructor asked for the stop and joined";

    platform::Thread thrower("thrower", [](std::stop_token) { throw std::runtime_error("escaped"); });
    thrower.Join();
    EXPECT_FALSE(thrower.Joinable());
}

TEST_F(KernelThreadTest, ExitWaitsForAThreadThatIsStillRunning) {
    platform::testing::ChildProcess child(platform::testing::BuildProgram("kernel_test_helper"), {});
    ASSERT_TRUE(child.WriteLine("return-leaving-thread"));
    // Without the join at exit the process would end before the thread does.
    EXPECT_EQ(child.ReadLine(), "thread ended");
    const auto status = child.Wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << "exit code, or 128 + the signal that ended it";
}

TEST_F(KernelThreadTest, ProcessAndThreadIds) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
}

}  // namespace
