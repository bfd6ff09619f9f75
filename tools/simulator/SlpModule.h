#pragma once
// SLP for every simulated print server, from one UDP and one TCP socket on
// port 427 bound to any address. The request's destination (IP_PKTINFO, or
// the accepted connection's local address) tells which server was asked; a
// multicast request is answered by each server that has a match, each from
// its own address, so the user agent sees one responder per server. The
// maker's vendor extensions (a SrvRqst carrying its extension) come by the
// same socket and go to each server's vendor state in the ServerTable; a
// server that an IP configuration moved answers from its new address.
//
// Threads: one for UDP (it also sends the delayed replies), one accepting
// TCP connections, and one per open connection (at most kMaxConnections);
// all joined by Stop.

#include <netinet/in.h>

#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "tools/simulator/ProtocolModule.h"
#include "tools/simulator/SlpWire.h"

namespace simulator {

class SlpModule final : public ProtocolModule {
public:
    SlpModule(const SimulatorConfig& config, ServerTable& servers);
    ~SlpModule() override;
    std::string Name() const override { return "slp"; }
    bool Start(std::string& error) override;
    void Stop() override;

    // What a server at `address` answers to a request (empty: no answer).
    // `multicast`: the request came to the group or carries the
    // request-multicast flag. `overUdp` limits the reply to the MTU. Public
    // for the tests.
    std::optional<std::vector<std::uint8_t>> Answer(const PrintServer& server, const std::string& address,
                                                    const slp::Request& request, bool multicast, bool overUdp) const;

    static constexpr std::size_t kMaxConnections = 64;

private:
    void UdpLoop(std::stop_token stop);
    void AcceptLoop(std::stop_token stop);
    void ServeConnection(std::stop_token stop, int fd);
    void HandleDatagram(std::span<const std::uint8_t> bytes, const sockaddr_in& source, const in_addr& destination);
    void HandleVendorDatagram(std::span<const std::uint8_t> bytes, const sockaddr_in& source,
                              const in_addr& destination);
    void Queue(const PrintServer& server, std::vector<std::uint8_t> reply, const sockaddr_in& to, const in_addr& from);

    const SimulatorConfig& m_config;
    ServerTable& m_servers;
    int m_udp = -1;
    int m_tcp = -1;

    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::vector<std::uint8_t> bytes;
        sockaddr_in to;
        in_addr from;
    };
    std::vector<Pending> m_pending;  // delayed UDP replies; UDP thread only

    struct Connection {
        std::jthread thread;
        std::atomic<bool> done{false};
    };
    std::mutex m_connectionsMutex;  // guards m_connections; accept thread and Stop
    std::list<Connection> m_connections;

    std::jthread m_udpThread;
    std::jthread m_acceptThread;
};

}  // namespace simulator
