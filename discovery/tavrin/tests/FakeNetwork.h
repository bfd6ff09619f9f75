#pragma once
// A scripted network for the core's and the session's tests: every request
// a handle sends is recorded with its time and handed to simulated print
// servers (the simulator's vendor module); their replies arrive after
// their delay on the test's clock. Raw datagrams can be scripted too.
// Safe from the worker threads of several handles at once.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "discovery/tavrin/SlpCore.h"
#include "discovery/tavrin/Transport.h"
#include "platform/win/Clock.h"
#include "tools/simulator-vendor/VendorExtension.h"

namespace tavrin::testing {

// Time that moves only when the core waits, by exactly the wait: each
// wake-up lands on the boundary it waited for.
class SteppingClock final : public platform::Clock {
public:
    std::uint64_t NowMs() override;
    bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop = {}) override;

private:
    std::mutex m_mutex;  // guards m_now; any worker
    std::uint64_t m_now = 0;
};

struct Peer {
    simulator::vendor::PrintServerState state;
    std::uint64_t delayMs = 0;
    bool answerTwice = false;
};

struct SentRequest {
    std::uint64_t atMs;
    std::vector<std::uint8_t> bytes;
};

class FakeNetwork {
public:
    explicit FakeNetwork(platform::Clock& clock);

    // The environment whose handles use this network.
    const CoreEnvironment& Environment() const { return m_environment; }

    void AddPeer(Peer peer);
    simulator::vendor::PrintServerState PeerState(std::size_t index);
    // A datagram from `sender` that reaches each handle `atMs` after its
    // first request; with `xidDelta` its XID becomes the request's plus it.
    void Script(std::uint64_t atMs, std::vector<std::uint8_t> bytes, std::string sender,
                std::optional<int> xidDelta = std::nullopt);

    void FailOpen(bool fail);
    void FailSend(bool fail);
    void FailWait(bool fail);

    std::vector<SentRequest> Sent();
    bool WaitForSends(std::size_t count, std::chrono::milliseconds timeout);
    int MostOpenAtOnce();

private:
    class ScriptedTransport;
    friend class ScriptedTransport;
    struct Datagram {
        std::uint64_t atMs;
        std::vector<std::uint8_t> bytes;
        std::string sender;
        std::optional<int> xidDelta;
    };

    platform::Clock& m_clock;
    CoreEnvironment m_environment;
    std::mutex m_mutex;  // guards everything below; test thread and workers
    std::condition_variable m_changed;
    std::vector<Peer> m_peers;
    std::vector<Datagram> m_script;
    std::vector<SentRequest> m_sent;
    bool m_failOpen = false;
    bool m_failSend = false;
    bool m_failWait = false;
    int m_open = 0;
    int m_mostOpen = 0;
};

}  // namespace tavrin::testing
