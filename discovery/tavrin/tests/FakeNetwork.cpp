#include "discovery/tavrin/tests/FakeNetwork.h"

#include <algorithm>

#include "discovery/tavrin/SlpCodes.h"

namespace tavrin::testing {

std::uint64_t SteppingClock::NowMs() {
    std::lock_guard lock(m_mutex);
    return m_now;
}

bool SteppingClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    std::lock_guard lock(m_mutex);
    m_now += static_cast<std::uint64_t>(duration.count());
    return true;
}

// One handle's view: its own queue of datagrams, filled by its sends.
class FakeNetwork::ScriptedTransport final : public Transport {
public:
    explicit ScriptedTransport(FakeNetwork& network) : m_network(network) {
        std::lock_guard lock(network.m_mutex);
        ++network.m_open;
        network.m_mostOpen = std::max(network.m_mostOpen, network.m_open);
    }
    ~ScriptedTransport() override {
        std::lock_guard lock(m_network.m_mutex);
        --m_network.m_open;
    }

    bool Send(std::span<const std::uint8_t> datagram, std::string& error) override {
        const std::uint64_t now = m_network.m_clock.NowMs();
        std::lock_guard lock(m_network.m_mutex);
        if (m_network.m_failSend) {
            error = "Network is unreachable";
            return false;
        }
        if (!m_started) {
            m_started = true;
            const int requestXid = datagram.size() >= 12 ? (datagram[10] << 8 | datagram[11]) : 0;
            for (const auto& scripted : m_network.m_script) {
                Datagram copy{now + scripted.atMs, scripted.bytes, scripted.sender, std::nullopt};
                if (scripted.xidDelta && copy.bytes.size() >= 12) {
                    const int xid = (requestXid + *scripted.xidDelta) & 0xFFFF;
                    copy.bytes[10] = static_cast<std::uint8_t>(xid >> 8);
                    copy.bytes[11] = static_cast<std::uint8_t>(xid);
                }
                m_queue.push_back(std::move(copy));
            }
        }
        m_network.m_sent.push_back({now, {datagram.begin(), datagram.end()}});
        for (auto& peer : m_network.m_peers) {
            std::vector<std::uint8_t> reply;
            simulator::vendor::HandleVendorRequest(peer.state, datagram, reply);
            if (reply.empty()) continue;
            for (int i = 0; i < (peer.answerTwice ? 2 : 1); ++i) {
                m_queue.push_back({now + peer.delayMs, reply, peer.state.responderAddress, std::nullopt});
            }
        }
        std::stable_sort(m_queue.begin(), m_queue.end(),
                         [](const Datagram& a, const Datagram& b) { return a.atMs < b.atMs; });
        m_network.m_changed.notify_all();
        return true;
    }

    Wait WaitReadable(std::chrono::milliseconds timeout, std::stop_token stop, std::string& error) override {
        std::uint64_t now = m_network.m_clock.NowMs();
        std::uint64_t next = 0;
        {
            std::lock_guard lock(m_network.m_mutex);
            if (m_network.m_failWait) {
                error = "Bad file descriptor";
                return Wait::Failed;
            }
            if (!m_queue.empty() && m_queue.front().atMs <= now) return Wait::Readable;
            next = m_queue.empty() ? UINT64_MAX : m_queue.front().atMs;
        }
        const std::uint64_t until = std::min<std::uint64_t>(now + static_cast<std::uint64_t>(timeout.count()), next);
        if (!m_network.m_clock.SleepFor(std::chrono::milliseconds(until - now), stop)) return Wait::Stopped;
        now = m_network.m_clock.NowMs();
        std::lock_guard lock(m_network.m_mutex);
        return !m_queue.empty() && m_queue.front().atMs <= now ? Wait::Readable : Wait::TimedOut;
    }

    bool Receive(std::span<std::uint8_t> buffer, std::size_t& received, std::string& sender,
                 std::string& error) override {
        std::lock_guard lock(m_network.m_mutex);
        if (m_queue.empty()) {
            error = "Resource temporarily unavailable";
            return false;
        }
        const Datagram datagram = std::move(m_queue.front());
        m_queue.pop_front();
        received = std::min(buffer.size(), datagram.bytes.size());
        std::copy_n(datagram.bytes.begin(), received, buffer.begin());
        sender = datagram.sender;
        return true;
    }

private:
    FakeNetwork& m_network;
    std::deque<Datagram> m_queue;  // guarded by the network's mutex
    bool m_started = false;
};

FakeNetwork::FakeNetwork(platform::Clock& clock) : m_clock(clock) {
    m_environment.clock = &clock;
    m_environment.exchangeMs = kExchangeMs;
    m_environment.openTransport = [this](int& error) -> std::unique_ptr<Transport> {
        {
            std::lock_guard lock(m_mutex);
            if (m_failOpen) {
                error = SLP_NETWORK_ERROR;
                return nullptr;
            }
        }
        error = SLP_OK;
        return std::make_unique<ScriptedTransport>(*this);
    };
}

void FakeNetwork::AddPeer(Peer peer) {
    std::lock_guard lock(m_mutex);
    m_peers.push_back(std::move(peer));
}

simulator::vendor::PrintServerState FakeNetwork::PeerState(std::size_t index) {
    std::lock_guard lock(m_mutex);
    return m_peers.at(index).state;
}

void FakeNetwork::Script(std::uint64_t atMs, std::vector<std::uint8_t> bytes, std::string sender,
                         std::optional<int> xidDelta) {
    std::lock_guard lock(m_mutex);
    m_script.push_back({atMs, std::move(bytes), std::move(sender), xidDelta});
}

void FakeNetwork::FailOpen(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failOpen = fail;
}

void FakeNetwork::FailSend(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failSend = fail;
}

void FakeNetwork::FailWait(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failWait = fail;
}

std::vector<SentRequest> FakeNetwork::Sent() {
    std::lock_guard lock(m_mutex);
    return m_sent;
}

bool FakeNetwork::WaitForSends(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_sent.size() >= count; });
}

int FakeNetwork::MostOpenAtOnce() {
    std::lock_guard lock(m_mutex);
    return m_mostOpen;
}

}  // namespace tavrin::testing
