#pragma once
// Time as the system's code sees it: a monotonic millisecond count and
// sleeps that a stop request cuts short. Code that times protocols takes a
// Clock&, so tests can run a 15-second timeline on a fake or scaled clock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "platform/win/Types.h"

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; never goes back.
    virtual std::uint64_t NowMs() = 0;
    // Waits `duration` of this clock's time. False when `stop` was requested
    // first (at once if it already was).
    virtual bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop = {}) = 0;
};

// The machine's steady clock.
class SteadyClock final : public Clock {
public:
    std::uint64_t NowMs() override;
    bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop = {}) override;
};

// Real time run faster by `factor` (2.0: a second of clock time passes in
// half a real second). For soak tests of long timelines.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double factor);
    std::uint64_t NowMs() override;
    bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop = {}) override;

private:
    double m_factor;
    std::chrono::steady_clock::time_point m_start;
};

// Time that moves only when a test calls Advance. Sleepers wake when the
// time they wait for has been reached. Safe to use from any thread.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::uint64_t startMs = 0);
    std::uint64_t NowMs() override;
    bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop = {}) override;

    void Advance(std::chrono::milliseconds duration);
    // Blocks (up to `timeout` of real time) until at least `count` threads
    // sleep on this clock; lets a test advance only once a worker waits.
    bool WaitForSleepers(int count, std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;  // guards m_now and m_sleepers, for every thread
    std::condition_variable_any m_changed;
    std::uint64_t m_now;
    int m_sleepers = 0;
};

// The clock used where a caller passes none: the steady clock unless a
// test installed another (pass nullptr to restore the steady clock).
Clock& DefaultClock();
void SetDefaultClock(Clock* clock);

// Sleeps on the default clock until `duration` passed or `stop` was asked.
bool InterruptibleSleep(std::chrono::milliseconds duration, std::stop_token stop);

}  // namespace platform

// Win32's millisecond tick count (wraps after 49.7 days, as on Windows), on
// the default clock.
DWORD GetTickCount();
void Sleep(DWORD milliseconds);
