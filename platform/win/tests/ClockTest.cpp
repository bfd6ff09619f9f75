#include "platform/win/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

TEST(FakeClock, SleeperWakesExactlyAtItsDeadline) {
    FakeClock clock(1000);
    std::atomic<bool> woke{false};
    std::jthread sleeper([&] { woke = clock.SleepFor(5000ms); });
    ASSERT_TRUE(clock.WaitForSleepers(1, 10s));
    clock.Advance(4999ms);
    EXPECT_TRUE(clock.WaitForSleepers(1, 10s));
    EXPECT_FALSE(woke.load());
    clock.Advance(1ms);
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(clock.NowMs(), 6000u);
}

TEST(FakeClock, StopEndsTheSleep) {
    FakeClock clock;
    std::stop_source stop;
    std::atomic<int> result{-1};
    std::jthread sleeper([&] { result = clock.SleepFor(1h, stop.get_token()) ? 1 : 0; });
    ASSERT_TRUE(clock.WaitForSleepers(1, 10s));
    stop.request_stop();
    sleeper.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(SteadyClock, StopEndsALongSleepPromptly) {
    SteadyClock clock;
    std::stop_source stop;
    const auto start = std::chrono::steady_clock::now();
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_FALSE(clock.SleepFor(1h, stop.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(clock.SleepFor(1h, stop.get_token())) << "an already stopped token returns at once";
}

TEST(SteadyClock, ShortSleepCompletes) {
    SteadyClock clock;
    const auto before = clock.NowMs();
    EXPECT_TRUE(clock.SleepFor(10ms));
    EXPECT_GE(clock.NowMs() - before, 10u);
}

TEST(ScaledClock, RunsFasterThanRealTime) {
    ScaledClock clock(100.0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(clock.SleepFor(1000ms));
    EXPECT_GE(clock.NowMs(), 1000u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST(Clock, TickCountFollowsTheDefaultClock) {
    FakeClock clock(0x1'0000'0005ull);  // past 2^32: the tick count wraps as on Windows
    SetDefaultClock(&clock);
    EXPECT_EQ(GetTickCount(), 5u);
    clock.Advance(10ms);
    EXPECT_EQ(GetTickCount(), 15u);
    SetDefaultClock(nullptr);
}
