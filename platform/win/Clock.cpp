#include "platform/win/Clock.h"

#include <atomic>
#include <thread>

namespace platform {
namespace {

// Sleeps in real time; a stop request wakes the sleeper at once.
bool RealSleep(std::chrono::steady_clock::duration duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const bool stopped = wake.wait_for(lock, stop, duration, [] { return false; });
    (void)stopped;
    return !stop.stop_requested();
}

SteadyClock g_steadyClock;
std::atomic<Clock*> g_defaultClock{nullptr};

}  // namespace

std::uint64_t SteadyClock::NowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool SteadyClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    return RealSleep(duration, stop);
}

ScaledClock::ScaledClock(double factor) : m_factor(factor > 0 ? factor : 1.0), m_start(std::chrono::steady_clock::now()) {}

std::uint64_t ScaledClock::NowMs() {
    const std::chrono::duration<double, std::milli> real = std::chrono::steady_clock::now() - m_start;
    return static_cast<std::uint64_t>(real.count() * m_factor);
}

bool ScaledClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    const std::chrono::duration<double, std::milli> real(static_cast<double>(duration.count()) / m_factor);
    return RealSleep(std::chrono::duration_cast<std::chrono::steady_clock::duration>(real), stop);
}

FakeClock::FakeClock(std::uint64_t startMs) : m_now(startMs) {}

std::uint64_t FakeClock::NowMs() {
    std::lock_guard lock(m_mutex);
    return m_now;
}

bool FakeClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    if (stop.stop_requested()) return false;
    const std::uint64_t until = m_now + static_cast<std::uint64_t>(duration.count());
    ++m_sleepers;
    m_changed.notify_all();
    const bool reached = m_changed.wait(lock, stop, [&] { return m_now >= until; });
    --m_sleepers;
    m_changed.notify_all();
    return reached;
}

void FakeClock::Advance(std::chrono::milliseconds duration) {
    {
        std::lock_guard lock(m_mutex);
        m_now += static_cast<std::uint64_t>(duration.count());
    }
    m_changed.notify_all();
}

bool FakeClock::WaitForSleepers(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // Real time bounds this wait, so a stuck worker fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_sleepers < count) {
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) return m_sleepers >= count;
    }
    return true;
}

Clock& DefaultClock() {
    Clock* clock = g_defaultClock.load();
    return clock != nullptr ? *clock : g_steadyClock;
}

void SetDefaultClock(Clock* clock) { g_defaultClock.store(clock); }

bool InterruptibleSleep(std::chrono::milliseconds duration, std::stop_token stop) {
    return DefaultClock().SleepFor(duration, std::move(stop));
}

}  // namespace platform

DWORD GetTickCount() { return static_cast<DWORD>(platform::DefaultClock().NowMs()); }

void Sleep(DWORD milliseconds) {
    platform::DefaultClock().SleepFor(std::chrono::milliseconds(milliseconds));
}
