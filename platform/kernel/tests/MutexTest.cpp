#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/NamedMutexLock.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/UniqueHandle.h"
#include "platform/kernel/tests/MutexHolder.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/MachineRoot.h"

namespace {

using platform::UniqueHandle;
using platform::testing::MutexHolder;
using KernelMutexTest = platform::testing::MachineRootTest;

// Waits from another thread, so ownership by the caller does not count.
DWORD WaitElsewhere(HANDLE mutex, DWORD milliseconds) {
    DWORD result = WAIT_FAILED;
    std::thread([&] {
        result = WaitForSingleObject(mutex, milliseconds);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
    }).join();
    return result;
}

const struct {
    const char* name;
    std::string mutexName;
} kNameCases[] = {
    {"plain", "AddPortMutex"},
    {"a path with slashes", "/home/user/.local/state/quillon/programs/Quillon/System/LookupCache.ini"},
    {"spaces and a new line", "The Quillon instance mutex\nsecond line"},
    {"10,000 characters", std::string(10000, 'n')},
    {"UTF-8", "Dr\xc3\xbc" "cker \xe2\x82\xac"},
};

TEST_F(KernelMutexTest, CreateTellsWhetherTheNameExisted) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_ALREADY_EXISTS);
        EXPECT_EQ(OpenMutex(SYNCHRONIZE, FALSE, c.mutexName.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

        SetLastError(12345);
        UniqueHandle first(CreateMutex(nullptr, FALSE, c.mutexName.c_str()));
        ASSERT_TRUE(first);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        UniqueHandle second(CreateMutex(nullptr, FALSE, c.mutexName.c_str()));
        ASSERT_TRUE(second);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        UniqueHandle opened(OpenMutex(SYNCHRONIZE, FALSE, c.mutexName.c_str()));
        ASSERT_TRUE(opened);

        // All three name one mutex.
        ASSERT_EQ(WaitForSingleObject(first.Get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitElsewhere(opened.Get(), 0), WAIT_TIMEOUT);
        EXPECT_TRUE(ReleaseMutex(second.Get()));

        first.Reset();
        second.Reset();
        opened.Reset();
        // No handle left anywhere: the name is gone.
        EXPECT_EQ(OpenMutex(SYNCHRONIZE, FALSE, c.mutexName.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
}

TEST_F(KernelMutexTest, WideNamesAndSessionPrefixesNameTheSameMutex) {
    UniqueHandle narrow(CreateMutex(nullptr, FALSE, "Dr\xc3\xbc" "cker"));
    UniqueHandle wide(CreateMutex(nullptr, FALSE, u"Dr\u00fccker"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    UniqueHandle global(CreateMutex(nullptr, FALSE, "Global\\Dr\xc3\xbc" "cker"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    UniqueHandle local(CreateMutex(nullptr, FALSE, "Local\\Dr\xc3\xbc" "cker"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Names are compared exactly, as on Windows.
    UniqueHandle otherCase(CreateMutex(nullptr, FALSE, "dr\xc3\xbc" "cker"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(KernelMutexTest, NamesThatLookAlikeAreDifferentMutexes) {
    UniqueHandle slash(CreateMutex(nullptr, FALSE, "a/b"));
    UniqueHandle backslash(CreateMutex(nullptr, FALSE, "a\\b"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    UniqueHandle underscore(CreateMutex(nullptr, FALSE, "a_b"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    MutexHolder holder(slash.Get());
    EXPECT_EQ(WaitForSingleObject(backslash.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(underscore.Get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(backslash.Get()));
    EXPECT_TRUE(ReleaseMutex(underscore.Get()));
}

TEST_F(KernelMutexTest, TheLockFileRecordsTheName) {
    const std::string name = "/ini/" + std::string(10000, 'x');
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, name.c_str()));
    ASSERT_TRUE(mutex);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(platform::FolderPath(platform::Folder::Run))) {
        const std::string fileName = entry.path().filename().string();
        if (!fileName.starts_with("mutex-")) continue;
        ++files;
        EXPECT_EQ(fileName.size(), std::string("mutex-.lock").size() + 64) << fileName;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("\nname=" + name + "\n"), std::string::npos);
    }
    EXPECT_EQ(files, 1);
}

struct RecursionCase {
    const char* name;
    const char* mutexName;  // nullptr: unnamed
    int depth;
};

const RecursionCase kRecursionCases[] = {
    {"unnamed, once", nullptr, 1},
    {"unnamed, five deep", nullptr, 5},
    {"named, once", "recursion", 1},
    {"named, five deep", "recursion", 5},
};

TEST_F(KernelMutexTest, OwnershipIsCountedPerThread) {
    for (const auto& c : kRecursionCases) {
        SCOPED_TRACE(c.name);
        UniqueHandle mutex(CreateMutex(nullptr, FALSE, c.mutexName));
        for (int i = 0; i < c.depth; ++i) ASSERT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);
        for (int i = 0; i < c.depth; ++i) {
            EXPECT_EQ(WaitElsewhere(mutex.Get(), 0), WAIT_TIMEOUT) << "after " << i << " releases";
            EXPECT_TRUE(ReleaseMutex(mutex.Get()));
        }
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(mutex.Get()));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        EXPECT_EQ(WaitElsewhere(mutex.Get(), 0), WAIT_OBJECT_0);
    }
}

TEST_F(KernelMutexTest, OnlyTheOwnerMayRelease) {
    for (const char* name : {static_cast<const char*>(nullptr), "owner only"}) {
        SCOPED_TRACE(name == nullptr ? "unnamed" : name);
        UniqueHandle mutex(CreateMutex(nullptr, FALSE, name));
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(mutex.Get())) << "not owned by anyone";
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        MutexHolder holder(mutex.Get());
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(mutex.Get())) << "owned by another thread";
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        holder.Finish();
        EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0) << "the holder's release still counted";
        EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    }
}

TEST_F(KernelMutexTest, WaitsOnAHeldMutexTimeOut) {
    for (const char* name : {static_cast<const char*>(nullptr), "held"}) {
        SCOPED_TRACE(name == nullptr ? "unnamed" : name);
        UniqueHandle mutex(CreateMutex(nullptr, FALSE, name));
        MutexHolder holder(mutex.Get());
        EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_TIMEOUT);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForSingleObject(mutex.Get(), 60), WAIT_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    }
}

TEST_F(KernelMutexTest, InitialOwnershipOnlyForANewMutex) {
    UniqueHandle created(CreateMutex(nullptr, TRUE, "initial"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitElsewhere(created.Get(), 0), WAIT_TIMEOUT);

    // It exists now, so a second creator's initialOwner is ignored.
    DWORD releasedByOther = 0;
    std::thread([&] {
        UniqueHandle again(CreateMutex(nullptr, TRUE, "initial"));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(again.Get()));
        releasedByOther = GetLastError();
    }).join();
    EXPECT_EQ(releasedByOther, ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(created.Get()));
    EXPECT_EQ(WaitElsewhere(created.Get(), 0), WAIT_OBJECT_0);

    UniqueHandle unnamed(CreateMutex(nullptr, TRUE, static_cast<const char*>(nullptr)));
    EXPECT_EQ(WaitElsewhere(unnamed.Get(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(unnamed.Get()));
}

DWORD WINAPI_TakeAndEnd(void* mutex) {
    return WaitForSingleObject(static_cast<HANDLE>(mutex), 0) == WAIT_OBJECT_0 ? 0 : 1;
}

// The ways an owner can go without releasing.
enum class Leave { CreateThreadReturns, StdThreadEnds, PlatformThreadEnds };

struct AbandonCase {
    const char* name;
    const char* mutexName;
    Leave leave;
};

const AbandonCase kAbandonCases[] = {
    {"unnamed, CreateThread's routine returns", nullptr, Leave::CreateThreadReturns},
    {"named, CreateThread's routine returns", "abandon", Leave::CreateThreadReturns},
    {"unnamed, a std::thread ends", nullptr, Leave::StdThreadEnds},
    {"named, a std::thread ends", "abandon", Leave::StdThreadEnds},
    {"named, a platform::Thread ends", "abandon", Leave::PlatformThreadEnds},
};

TEST_F(KernelMutexTest, AnOwnerThatEndsAbandonsTheMutex) {
    for (const auto& c : kAbandonCases) {
        SCOPED_TRACE(c.name);
        UniqueHandle mutex(CreateMutex(nullptr, FALSE, c.mutexName));
        switch (c.leave) {
            case Leave::CreateThreadReturns: {
                UniqueHandle thread(CreateThread(nullptr, 0, WINAPI_TakeAndEnd, mutex.Get(), 0, nullptr));
                ASSERT_EQ(WaitForSingleObject(thread.Get(), 10000), WAIT_OBJECT_0);
                DWORD code = 99;
                EXPECT_TRUE(GetExitCodeThread(thread.Get(), &code));
                EXPECT_EQ(code, 0u);
                break;
            }
            case Leave::StdThreadEnds:
                std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0); }).join();
                break;
            case Leave::PlatformThreadEnds:
                platform::Thread("owner", [&](std::stop_token) {
                    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);
                }).Join();
                break;
        }
        EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(mutex.Get())) << "the abandoned wait gave ownership";
        EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0) << "abandonment is reported once";
        EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    }
}

TEST_F(KernelMutexTest, AWaiterWakesWhenTheOwnerEnds) {
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, "wake on abandon"));
    MutexHolder holder(mutex.Get(), MutexHolder::AtEnd::Abandon);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
        result = WaitForSingleObject(mutex.Get(), 10000);
        if (result == WAIT_ABANDONED) ReleaseMutex(mutex.Get());
    });
    holder.Finish();
    waiter.join();
    EXPECT_EQ(result, WAIT_ABANDONED);
}

TEST_F(KernelMutexTest, ClosingTheLastHandleWhileOwningAbandons) {
    HANDLE mutex = CreateMutex(nullptr, FALSE, "closed while owned");
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(CloseHandle(mutex));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    UniqueHandle again(CreateMutex(nullptr, FALSE, "closed while owned"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(again.Get(), 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(again.Get()));

    // With another handle still open the object lives on, owned.
    HANDLE first = CreateMutex(nullptr, FALSE, "still open");
    UniqueHandle second(CreateMutex(nullptr, FALSE, "still open"));
    ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(CloseHandle(first));
    EXPECT_EQ(WaitElsewhere(second.Get(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(second.Get()));
}

TEST_F(KernelMutexTest, NamedMutexLockHoldsForAScope) {
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, "scoped"));
    {
        platform::NamedMutexLock lock("scoped");
        EXPECT_TRUE(lock.Owned());
        EXPECT_EQ(lock.WaitResult(), WAIT_OBJECT_0);
        EXPECT_EQ(WaitElsewhere(mutex.Get(), 0), WAIT_TIMEOUT);
    }
    EXPECT_EQ(WaitElsewhere(mutex.Get(), 0), WAIT_OBJECT_0);
    {
        MutexHolder holder(mutex.Get());
        platform::NamedMutexLock lock(mutex.Get(), 0);
        EXPECT_FALSE(lock.Owned());
        EXPECT_EQ(lock.WaitResult(), WAIT_TIMEOUT);
        EXPECT_FALSE(lock.Unlock());
    }
    platform::NamedMutexLock invalid(reinterpret_cast<HANDLE>(0x7ff0), 0);
    EXPECT_EQ(invalid.WaitResult(), WAIT_FAILED);
    EXPECT_EQ(invalid.Error(), ERROR_INVALID_HANDLE);
}

}  // namespace
