#include "platform/kernel/CriticalSection.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

bool TryElsewhere(CRITICAL_SECTION* section) {
    bool entered = false;
    std::thread([&] {
        entered = TryEnterCriticalSection(section) != FALSE;
        if (entered) LeaveCriticalSection(section);
    }).join();
    return entered;
}

TEST(KernelCriticalSection, IsRecursivePerThread) {
    platform::CriticalSection section;
    section.Enter();
    EXPECT_TRUE(section.TryEnter());
    section.Enter();
    for (int left = 3; left > 0; --left) {
        EXPECT_FALSE(TryElsewhere(section.Native())) << left << " entries left";
        section.Leave();
    }
    EXPECT_TRUE(TryElsewhere(section.Native()));
}

TEST(KernelCriticalSection, ALeaveByAnotherThreadChangesNothing) {
    platform::CriticalSection section;
    platform::CriticalSectionLock lock(section);
    std::thread([&] { section.Leave(); }).join();
    EXPECT_FALSE(TryElsewhere(section.Native()));
}

TEST(KernelCriticalSection, SerialisesThreads) {
    platform::CriticalSection section;
    long counter = 0;  // guarded by section
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 10000; ++i) {
                    platform::CriticalSectionLock lock(section);
                    ++counter;
                }
            });
        }
    }
    EXPECT_EQ(counter, 40000);
}

TEST(KernelCriticalSection, AZeroFilledSectionWorksWithoutInitialisation) {
    static CRITICAL_SECTION section;  // zero-filled, never initialised
    EnterCriticalSection(&section);
    EXPECT_FALSE(TryElsewhere(&section));
    LeaveCriticalSection(&section);
    EXPECT_TRUE(TryElsewhere(&section));
    DeleteCriticalSection(&section);
    EXPECT_EQ(section.impl, nullptr);
}

}  // namespace
