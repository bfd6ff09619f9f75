#pragma once
// LPR (RFC 1179, receive a printer job) for every simulated print server:
// one line printer daemon on the LPD port (515) bound to any address. The
// accepted connection's local address says which server was asked, looked
// up in the ServerTable at that moment, so a server that an IP
// configuration moved takes jobs on its new address only; a connection to
// an address no server has (now), or to a `silent` server, is closed before
// any byte is read.
//
// Each server has one queue per printer port, "lp1" for its first port,
// "lp2" for the second and so on, unless `lpr.queues` names them; other
// queues are refused (the answer 1). Per server, `lpr.refuse-queue`,
// `lpr.idle-drop-ms` and `lpr.ack.<point>` make it misbehave. With a jobs
// folder each data file goes to a file of its own; each complete job is
// reported on standard output:
//   printserver-sim: lpr job <serial> queue=<q> bytes=<n> file=<path>
//
// The daemon is tools/simulator-lpr's LpdPeer (its threads: one accepting,
// one per connection); Stop ends and joins them.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/simulator-lpr/LpdPeer.h"
#include "tools/simulator/ProtocolModule.h"

namespace simulator {

// A server's LPR behaviour, from its `lpr.*` settings.
struct LprServerSettings {
    std::set<std::string> queues;  // empty: any queue (`lpr.queues = *`)
    std::set<std::string> refusedQueues;
    std::chrono::milliseconds idleDrop{0};
    std::map<lpr::AckPoint, lpr::Answer> answers;
};
// False with `why` for an unknown `lpr.*` key or a bad value.
bool LprSettingsOf(const PrintServer& server, LprServerSettings& out, std::string& why);

class LprModule final : public ProtocolModule {
public:
    // The time a connection may stay idle unless `lpr.idle-drop-ms` says
    // otherwise: long enough for a client that connects before a document
    // is rendered, short enough that a vanished client does not stay.
    static constexpr std::chrono::minutes kIdleLimit{5};

    LprModule(const SimulatorConfig& config, ServerTable& servers);
    ~LprModule() override;
    std::string Name() const override { return "lpr"; }
    // Also fails for a server whose `lpr.*` settings cannot be used.
    bool Start(std::string& error) override;
    void Stop() override;

    // Reads every server's `lpr.*` settings (Start does it first); false
    // with `error` naming the server.
    bool ReadSettings(std::string& error);
    // What a connection made to `local` gets; empty: refused. Called by the
    // daemon's connection threads, after ReadSettings.
    std::optional<lpr::LpdAdmission> Admit(const sockaddr_in& local) const;

    // The job line, without the "printserver-sim: " prefix.
    static std::string JobLine(const lpr::ReceivedJob& job);

private:
    const SimulatorConfig& m_config;
    ServerTable& m_servers;
    std::vector<LprServerSettings> m_settings;  // by server index; written by Start before the daemon runs
    std::unique_ptr<lpr::LpdPeer> m_peer;       // last: stopped before the rest goes
};

}  // namespace simulator
