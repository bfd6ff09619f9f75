#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using KernelEventTest = platform::testing::MachineRootTest;

struct ReleaseCase {
    const char* name;
    BOOL manualReset;
    int waiters;
    int released;  // waiters that one SetEvent lets through
};

const ReleaseCase kReleaseCases[] = {
    {"auto-reset releases one of three", FALSE, 3, 1},
    {"auto-reset releases its only waiter", FALSE, 1, 1},
    {"manual-reset releases all three", TRUE, 3, 3},
};

TEST_F(KernelEventTest, OneSetReleasesOneOrAllWaiters) {
    for (const auto& c : kReleaseCases) {
        SCOPED_TRACE(c.name);
        HANDLE event = CreateEvent(nullptr, c.manualReset, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        std::atomic<int> released{0};
        std::atomic<int> timedOut{0};
        {
            std::vector<std::jthread> waiters;
            for (int i = 0; i < c.waiters; ++i) {
                waiters.emplace_back([&] {
                    const DWORD result = WaitForSingleObject(event, 300);
                    if (result == WAIT_OBJECT_0) ++released;
                    if (result == WAIT_TIMEOUT) ++timedOut;
                });
            }
            ASSERT_TRUE(SetEvent(event));
        }
        EXPECT_EQ(released.load(), c.released);
        EXPECT_EQ(timedOut.load(), c.waiters - c.released);
        // A manual-reset event stays set until reset; an auto-reset one was consumed.
        EXPECT_EQ(WaitForSingleObject(event, 0), c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST_F(KernelEventTest, InitialStateAndAutoResetWithoutWaiters) {
    HANDLE set = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_TIMEOUT);
    // A set with nobody waiting is kept for the next waiter, once.
    EXPECT_TRUE(SetEvent(set));
    EXPECT_TRUE(SetEvent(set));
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(set));
}

TEST_F(KernelEventTest, NamedEventsAreSharedWithinTheProcess) {
    SetLastError(12345);
    HANDLE first = CreateEvent(nullptr, TRUE, FALSE, "change/notify");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The second create opens the same event; its own type and state are ignored.
    HANDLE second = CreateEvent(nullptr, FALSE, TRUE, "change/notify");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(first, second);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(second));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "still manual-reset";
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    // Once the last handle is gone the name is free again.
    HANDLE fresh = CreateEvent(nullptr, FALSE, FALSE, "change/notify");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(fresh));
}

TEST_F(KernelEventTest, ANameHeldByAMutexIsRefused) {
    HANDLE mutex = CreateMutex(nullptr, FALSE, "shared name");
    ASSERT_NE(mutex, nullptr);
    SetLastError(0);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "shared name"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(mutex));

    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, "shared name");
    ASSERT_NE(event, nullptr);
    SetLastError(0);
    EXPECT_EQ(CreateMutex(nullptr, FALSE, "shared name"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(KernelEventTest, SetFromAnotherThreadWakesAnInfiniteWait) {
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::jthread setter([&] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_TRUE(CloseHandle(event));
}

}  // namespace
