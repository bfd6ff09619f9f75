#pragma once
// RAW printing ("port 9100" style) for every simulated print server: one
// listener per TCP port number that some server has (9900-9902 by
// default), bound to any address. The accepted connection's local address
// says which server was asked, looked up in the ServerTable at that moment,
// so a server that an IP configuration moved takes jobs on its new address
// only. A connection to an address or port that no server has (now) is
// refused with a reset; a port number no server has is not listened on.
// Each connection is one job; with a jobs folder its bytes go to a file of
// their own, and each finished job is reported on standard output:
//   printserver-sim: raw job <serial> port=<tcp port> bytes=<n> file=<path>
//
// The listeners are tools/simulator-raw's RawSink, one thread each; Stop
// ends and joins them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "tools/simulator-raw/RawSink.h"
#include "tools/simulator/ProtocolModule.h"

namespace simulator {

class RawModule final : public ProtocolModule {
public:
    RawModule(const SimulatorConfig& config, ServerTable& servers);
    ~RawModule() override;
    std::string Name() const override { return "raw"; }
    bool Start(std::string& error) override;
    void Stop() override;

    // What server it is and where its bytes go, for a connection made to
    // `local` on listener `port`; empty: refused. Called by the listeners'
    // threads.
    std::optional<rawsink::Admission> Admit(std::uint16_t port, const sockaddr_in& local);

    // The job-ended line, without the "printserver-sim: " prefix.
    static std::string JobLine(std::uint16_t port, const rawsink::Job& job);

private:
    const SimulatorConfig& m_config;
    ServerTable& m_servers;
    std::atomic<std::uint64_t> m_jobCount{0};  // names the files; any listener thread
    std::vector<std::unique_ptr<rawsink::RawSink>> m_sinks;  // last: stopped before the rest goes
};

}  // namespace simulator
