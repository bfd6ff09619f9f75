// WaitForMultipleObjects: "any" gives the lowest index that is signalled;
// "all" takes every object at once or nothing.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/UniqueHandle.h"
#include "platform/kernel/tests/MutexHolder.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using platform::UniqueHandle;
using platform::testing::MutexHolder;
using KernelWaitTest = platform::testing::MachineRootTest;

std::vector<UniqueHandle> MakeEvents(int count, BOOL manualReset) {
    std::vector<UniqueHandle> events;
    for (int i = 0; i < count; ++i) events.emplace_back(CreateEvent(nullptr, manualReset, FALSE, nullptr));
    return events;
}

std::vector<HANDLE> Raw(const std::vector<UniqueHandle>& handles) {
    std::vector<HANDLE> raw;
    for (const auto& handle : handles) raw.push_back(handle.Get());
    return raw;
}

struct SetCase {
    const char* name;
    std::vector<int> set;  // indexes of the three auto-reset events that are set
    DWORD any;             // WaitForMultipleObjects(any, 0 ms)
    DWORD all;             // WaitForMultipleObjects(all, 0 ms)
    std::vector<int> stillSet;  // after the "all" wait (run on a fresh set)
};

const SetCase kSetCases[] = {
    {"none set", {}, WAIT_TIMEOUT, WAIT_TIMEOUT, {}},
    {"only the last", {2}, WAIT_OBJECT_0 + 2, WAIT_TIMEOUT, {2}},
    {"first and last: any gives the lowest", {0, 2}, WAIT_OBJECT_0, WAIT_TIMEOUT, {0, 2}},
    {"all three: all consumes all", {0, 1, 2}, WAIT_OBJECT_0, WAIT_OBJECT_0, {}},
};

TEST_F(KernelWaitTest, AnyAndAllOverEvents) {
    for (const auto& c : kSetCases) {
        SCOPED_TRACE(c.name);
        {
            auto events = MakeEvents(3, FALSE);
            for (int i : c.set) SetEvent(events[i].Get());
            const auto raw = Raw(events);
            EXPECT_EQ(WaitForMultipleObjects(3, raw.data(), FALSE, 0), c.any);
            // "Any" consumed only the one it reported.
            for (int i : c.set) {
                const bool consumed = c.any == WAIT_OBJECT_0 + static_cast<DWORD>(i);
                EXPECT_EQ(WaitForSingleObject(events[i].Get(), 0), consumed ? WAIT_TIMEOUT : WAIT_OBJECT_0) << i;
            }
        }
        {
            auto events = MakeEvents(3, FALSE);
            for (int i : c.set) SetEvent(events[i].Get());
            const auto raw = Raw(events);
            EXPECT_EQ(WaitForMultipleObjects(3, raw.data(), TRUE, 0), c.all);
            // A failed "all" consumed nothing.
            for (int i = 0; i < 3; ++i) {
                const bool set = std::find(c.stillSet.begin(), c.stillSet.end(), i) != c.stillSet.end();
                EXPECT_EQ(WaitForSingleObject(events[i].Get(), 0), set ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << i;
            }
        }
    }
}

TEST_F(KernelWaitTest, SixtyFourHandlesAreAllowed) {
    auto events = MakeEvents(MAXIMUM_WAIT_OBJECTS, TRUE);
    const auto raw = Raw(events);
    SetEvent(raw.back());
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, raw.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
    for (HANDLE event : raw) SetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, raw.data(), TRUE, 0), WAIT_OBJECT_0);
}

TEST_F(KernelWaitTest, BadArgumentsAreRefused) {
    auto events = MakeEvents(MAXIMUM_WAIT_OBJECTS + 1, TRUE);
    const auto raw = Raw(events);
    const HANDLE twice[] = {raw[0], raw[1], raw[0]};
    const struct {
        const char* name;
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
    } cases[] = {
        {"no handles", 0, raw.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"65 handles", MAXIMUM_WAIT_OBJECTS + 1, raw.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"null array", 2, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {"one object twice, all", 3, twice, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Twice in an "any" wait is fine.
    SetEvent(raw[0]);
    EXPECT_EQ(WaitForMultipleObjects(3, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST_F(KernelWaitTest, WaitAllNeverHoldsAPartWhileBlocked) {
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, "all or nothing"));
    UniqueHandle event(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    UniqueHandle waiting(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
        const HANDLE both[] = {mutex.Get(), event.Get()};
        SetEvent(waiting.Get());
        result = WaitForMultipleObjects(2, both, TRUE, 10000);
        if (result == WAIT_OBJECT_0) {
            ReleaseMutex(mutex.Get());
        }
    });
    ASSERT_EQ(WaitForSingleObject(waiting.Get(), 10000), WAIT_OBJECT_0);
    // While the event is clear the waiter owns nothing: the mutex is free.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(WaitForSingleObject(mutex.Get(), 10), WAIT_OBJECT_0);
        ASSERT_TRUE(ReleaseMutex(mutex.Get()));
    }
    SetEvent(event.Get());
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT) << "the event was consumed with the mutex";
}

TEST_F(KernelWaitTest, WaitAllWaitsForABusyMutex) {
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, nullptr));
    UniqueHandle event(CreateEvent(nullptr, FALSE, TRUE, nullptr));
    const HANDLE both[] = {event.Get(), mutex.Get()};
    {
        MutexHolder holder(mutex.Get());
        EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0) << "not consumed by the failed wait";
        SetEvent(event.Get());
    }
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

TEST_F(KernelWaitTest, AbandonedMutexesReportTheirIndex) {
    UniqueHandle event(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    for (const BOOL waitAll : {FALSE, TRUE}) {
        SCOPED_TRACE(waitAll ? "all" : "any");
        UniqueHandle mutex(CreateMutex(nullptr, FALSE, "abandoned index"));
        MutexHolder(mutex.Get(), MutexHolder::AtEnd::Abandon).Finish();
        const HANDLE handles[] = {mutex.Get(), event.Get()};
        const HANDLE reversed[] = {event.Get(), mutex.Get()};
        EXPECT_EQ(WaitForMultipleObjects(2, waitAll ? reversed : handles, waitAll, 0),
                  WAIT_ABANDONED + (waitAll ? 1u : 0u));
        EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    }
}

DWORD WINAPI_WaitForEvent(void* event) { return WaitForSingleObject(static_cast<HANDLE>(event), 10000) == WAIT_OBJECT_0 ? 7 : 1; }

TEST_F(KernelWaitTest, AThreadHandleIsSignalledWhenItEnds) {
    UniqueHandle go(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle never(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle thread(CreateThread(nullptr, 0, WINAPI_WaitForEvent, go.Get(), 0, nullptr));
    const HANDLE handles[] = {never.Get(), thread.Get()};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(go.Get());
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0 + 1);
    // A thread handle stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 0), WAIT_OBJECT_0);
}

}  // namespace
