// The pass timeline on a fake clock: the channel sleeps on the clock, and
// the test moves time straight to the instant the exchange waits for.

#include "discovery/brisel/Convergence.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "discovery/brisel/SlpMessage.h"

namespace brisel {
namespace {

struct Arrival {
    std::uint64_t atMs;
    std::uint32_t sender;
    std::vector<std::uint8_t> bytes{1, 2, 3};
};

class FakeChannel final : public DatagramChannel {
public:
    FakeChannel(platform::FakeClock& clock, std::vector<Arrival> script) : m_clock(clock), m_script(std::move(script)) {}

    void SendToAll(std::span<const std::uint8_t> message) override {
        std::lock_guard lock(m_mutex);
        m_sends.push_back({m_clock.NowMs(), std::vector<std::uint8_t>(message.begin(), message.end())});
    }
    Wait WaitReadable(std::chrono::milliseconds timeout) override {
        const std::uint64_t now = m_clock.NowMs();
        std::uint64_t until = now + static_cast<std::uint64_t>(timeout.count());
        const bool arrives = m_next < m_script.size() && m_script[m_next].atMs <= until;
        if (arrives) until = std::max(now, m_script[m_next].atMs);
        {
            std::lock_guard lock(m_mutex);
            m_wakeAt = until;
            ++m_sleeps;
        }
        m_sleepStarted.notify_all();
        m_clock.SleepFor(std::chrono::milliseconds(until - now));
        return arrives ? Wait::Readable : Wait::TimedOut;
    }
    std::optional<std::size_t> Receive(std::span<std::uint8_t> buffer, std::uint32_t& sender) override {
        const Arrival& a = m_script[m_next++];
        sender = a.sender;
        std::copy(a.bytes.begin(), a.bytes.end(), buffer.begin());
        return a.bytes.size();
    }

    // Waits (in real time) for the exchange's next wait after the
    // `seen`-th; gives its number and the instant it waits for.
    std::optional<std::pair<int, std::uint64_t>> NextWait(int seen, const std::atomic<bool>& done) {
        std::unique_lock lock(m_mutex);
        const bool ok = m_sleepStarted.wait_for(lock, std::chrono::seconds(10), [&] { return m_sleeps > seen || done; });
        if (!ok || m_sleeps <= seen) return std::nullopt;
        return std::pair{m_sleeps, m_wakeAt};
    }
    void NotifyDone() {
        std::lock_guard lock(m_mutex);
        m_sleepStarted.notify_all();
    }
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> Sends() {
        std::lock_guard lock(m_mutex);
        return m_sends;
    }

private:
    platform::FakeClock& m_clock;
    std::vector<Arrival> m_script;
    std::size_t m_next = 0;  // exchange thread only
    std::mutex m_mutex;  // guards m_sends, m_wakeAt, m_sleeps: written by the exchange, read by the test
    std::condition_variable m_sleepStarted;
    std::uint64_t m_wakeAt = 0;
    int m_sleeps = 0;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> m_sends;
};

struct Outcome {
    std::vector<std::uint64_t> sendTimes;
    std::vector<std::string> prLists;  // the PR list each send carried
    std::vector<std::uint64_t> newResponderTimes;
    std::uint64_t endMs = 0;
};

// Runs one exchange on its own thread and drives the fake clock.
Outcome RunTimeline(std::vector<Arrival> script, bool repeatedSenderEnds = false, int stopAfterResponders = -1) {
    platform::FakeClock clock;
    FakeChannel channel(clock, std::move(script));
    Outcome outcome;
    std::vector<std::uint32_t> responders;
    std::atomic<bool> done{false};
    ConvergenceSteps steps;
    steps.repeatedSenderEnds = repeatedSenderEnds;
    steps.build = [&]() -> std::optional<std::vector<std::uint8_t>> {
        const std::string list = BuildPrList(responders);
        return std::vector<std::uint8_t>(list.begin(), list.end());
    };
    steps.newResponder = [&](std::span<const std::uint8_t>) {
        outcome.newResponderTimes.push_back(clock.NowMs());
        return stopAfterResponders < 0 || static_cast<int>(outcome.newResponderTimes.size()) < stopAfterResponders;
    };
    std::jthread exchange([&] {
        Converge(channel, clock, responders, steps);
        outcome.endMs = clock.NowMs();
        done = true;
        channel.NotifyDone();
    });
    int seen = 0;
    while (!done) {
        const auto wait = channel.NextWait(seen, done);
        if (!wait) break;
        seen = wait->first;
        const std::uint64_t now = clock.NowMs();
        if (wait->second <= now) continue;  // a zero wait returns by itself
        // Move time only once the exchange sleeps, straight to its instant.
        if (!clock.WaitForSleepers(1, std::chrono::seconds(10))) break;
        clock.Advance(std::chrono::milliseconds(wait->second - now));
    }
    if (!done) clock.Advance(std::chrono::hours(1));  // a stuck exchange fails the test, not the run
    exchange.join();
    EXPECT_TRUE(done);
    for (const auto& [at, message] : channel.Sends()) {
        outcome.sendTimes.push_back(at);
        outcome.prLists.emplace_back(message.begin(), message.end());
    }
    return outcome;
}

constexpr std::uint32_t kA = 0x0500000A;  // 10.0.0.5
constexpr std::uint32_t kB = 0x0600000A;  // 10.0.0.6

TEST(Convergence, NobodyAnswers) {
    const Outcome o = RunTimeline({});
    EXPECT_EQ(o.sendTimes, (std::vector<std::uint64_t>{0, 1000, 3000, 7000}));
    EXPECT_EQ(o.endMs, 15000u);
}

TEST(Convergence, OneAnswerThenAQuietPassEndsAtThreeSeconds) {
    const Outcome o = RunTimeline({{100, kA}});
    EXPECT_EQ(o.sendTimes, (std::vector<std::uint64_t>{0, 1000}));
    EXPECT_EQ(o.prLists, (std::vector<std::string>{"", "10.0.0.5"}));
    EXPECT_EQ(o.newResponderTimes, (std::vector<std::uint64_t>{100}));
    EXPECT_EQ(o.endMs, 3000u);
}

TEST(Convergence, RepeatedResponderIsIgnoredButKeepsThePassAlive) {
    const Outcome o = RunTimeline({{100, kA}, {1500, kA}, {3200, kB}});
    EXPECT_EQ(o.newResponderTimes, (std::vector<std::uint64_t>{100, 3200}));
    EXPECT_EQ(o.sendTimes, (std::vector<std::uint64_t>{0, 1000, 3000, 7000}));
    EXPECT_EQ(o.prLists.back(), "10.0.0.5,10.0.0.6");
    // The 8-second pass is quiet but it is the last one anyway.
    EXPECT_EQ(o.endMs, 15000u);
}

TEST(Convergence, AnswersInEveryPassRunToTheEnd) {
    const Outcome o = RunTimeline({{10, kA}, {1010, kB}, {3010, 0x0700000A}, {7010, 0x0800000A}});
    EXPECT_EQ(o.sendTimes.size(), 4u);
    EXPECT_EQ(o.newResponderTimes.size(), 4u);
    EXPECT_EQ(o.endMs, 15000u);
}

TEST(Convergence, CallerEndsTheExchangeAtOnce) {
    const Outcome o = RunTimeline({{100, kA}, {200, kB}}, false, 1);
    EXPECT_EQ(o.newResponderTimes, (std::vector<std::uint64_t>{100}));
    EXPECT_EQ(o.endMs, 100u);
}

TEST(Convergence, EmptyDatagramIsNotAnAnswer) {
    const Outcome o = RunTimeline({{500, kA, {}}});
    EXPECT_TRUE(o.newResponderTimes.empty());
    EXPECT_EQ(o.sendTimes, (std::vector<std::uint64_t>{0, 1000, 3000, 7000}));
    EXPECT_EQ(o.endMs, 15000u);
}

TEST(Convergence, RepeatedSenderEndsAnAttributeExchange) {
    const Outcome o = RunTimeline({{100, kA}, {1500, kA}}, true);
    EXPECT_EQ(o.newResponderTimes.size(), 1u);
    EXPECT_EQ(o.endMs, 1500u);
}

}  // namespace
}  // namespace brisel
