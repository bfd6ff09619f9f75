#pragma once
// SNMP version 1 for every simulated print server, from one UDP socket on
// the SNMP port bound to any address: the request's destination
// (IP_PKTINFO) says which server was asked, and the answer goes from that
// address. Each server serves the records of its SNMP view (ServerSnmp),
// read-only, to its community; other communities and other versions get
// no answer, as from a v1 agent. A server the "silent" fault marks is
// silent here too.
//
// Threads: one, which owns the socket and the records cache; joined by
// Stop.

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "tools/simulator/ProtocolModule.h"
#include "tools/simulator/ServerSnmp.h"

namespace simulator {

class SnmpModule final : public ProtocolModule {
public:
    SnmpModule(const SimulatorConfig& config, ServerTable& servers);
    ~SnmpModule() override;
    std::string Name() const override { return "snmp"; }
    bool Start(std::string& error) override;
    void Stop() override;

    // The port bound by Start (the configured one, or the system's choice
    // for 0).
    std::uint16_t Port() const { return m_port; }

    // What server `index` answers to one datagram (empty: silence). Called
    // by the module's thread, or by a test before Start.
    std::optional<snmppeer::Bytes> Answer(std::size_t index, const snmppeer::Bytes& datagram);

    // Larger responses become tooBig, as a v1 agent's limit makes them.
    static constexpr std::size_t kMaxResponse = 1472;

private:
    struct View {
        ServerSnmp snmp;
        std::vector<SnmpRecord> records;  // sorted by OID
    };
    void Loop(std::stop_token stop);
    // Built on first use: a simulator of many servers pays only for those
    // asked. Null when the server's data cannot be built (reported once).
    const View* ViewOf(std::size_t index);

    const SimulatorConfig& m_config;
    ServerTable& m_servers;
    int m_udp = -1;
    std::uint16_t m_port = 0;
    std::vector<std::optional<View>> m_views;  // by server; the module's thread only
    std::vector<bool> m_failed;                // by server: data could not be built; the module's thread only
    std::jthread m_thread;
};

}  // namespace simulator
