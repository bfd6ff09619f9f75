// Handles that are not (or no longer) open are refused with
// ERROR_INVALID_HANDLE by every call, and a handle of the wrong kind too.

#include <gtest/gtest.h>

#include <functional>

#include "platform/kernel/Kernel.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using KernelHandleTest = platform::testing::MachineRootTest;

TEST_F(KernelHandleTest, UnknownAndClosedHandlesAreRefused) {
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(CloseHandle(event));

    const struct {
        const char* name;
        HANDLE handle;
    } handles[] = {
        {"null", nullptr},
        {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE},
        {"never issued", reinterpret_cast<HANDLE>(0x7fff0000)},
        {"closed", event},
    };
    const struct {
        const char* name;
        std::function<bool(HANDLE)> refuses;  // true when the call failed
    } calls[] = {
        {"CloseHandle", [](HANDLE h) { return !CloseHandle(h); }},
        {"SetEvent", [](HANDLE h) { return !SetEvent(h); }},
        {"ResetEvent", [](HANDLE h) { return !ResetEvent(h); }},
        {"ReleaseMutex", [](HANDLE h) { return !ReleaseMutex(h); }},
        {"WaitForSingleObject", [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_FAILED; }},
        {"WaitForMultipleObjects",
         [](HANDLE h) {
             HANDLE pair[] = {CreateEvent(nullptr, TRUE, TRUE, nullptr), h};
             const DWORD result = WaitForMultipleObjects(2, pair, FALSE, 0);
             const DWORD error = GetLastError();
             CloseHandle(pair[0]);
             SetLastError(error);
             return result == WAIT_FAILED;
         }},
        {"GetExitCodeThread",
         [](HANDLE h) {
             DWORD code = 12345;
             return !GetExitCodeThread(h, &code) && code == 12345;
         }},
    };
    for (const auto& handle : handles) {
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(call.name) + " on a " + handle.name + " handle");
            SetLastError(0);
            EXPECT_TRUE(call.refuses(handle.handle));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        }
    }
}

TEST_F(KernelHandleTest, HandlesOfTheWrongKindAreRefused) {
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE mutex = CreateMutex(nullptr, FALSE, static_cast<const char*>(nullptr));
    ASSERT_NE(event, nullptr);
    ASSERT_NE(mutex, nullptr);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD code = 0;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(mutex, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(KernelHandleTest, HandleValuesAreNotReused) {
    HANDLE first = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(first));
    HANDLE second = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_NE(first, second);
    // The stale value still names nothing, not the new event.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
    EXPECT_TRUE(CloseHandle(second));
}

}  // namespace
