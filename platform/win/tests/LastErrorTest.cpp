#include "platform/win/LastError.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/win/Errors.h"

TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_MORE_DATA);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}
