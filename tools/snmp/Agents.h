#pragma once
// Real SNMP agents for tests and benchmarks, each started with a private
// folder (configuration, data, cache) on 127.0.0.1 and a free port, and
// stopped and cleaned up with the object:
//   SnmpSimAgent  snmpsim serving a print server's data (PrintServerSnmp);
//   SnmpdAgent    net-snmp's snmpd with this machine's HOST-RESOURCES-MIB.
// Nothing of the system's configuration is read by either.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/netns/ChildProcess.h"
#include "tools/snmp/PrintServerSnmp.h"

namespace snmppeer {

// A UDP port of `address` that was free a moment ago (0 when none could be
// had).
std::uint16_t FreeUdpPort(const std::string& address = "127.0.0.1");
// The full path of a program on PATH or in /usr/sbin and /sbin; empty when
// there is none.
std::string FindProgram(const std::string& name);
// Sends one datagram to address:port and waits up to `timeout` for the
// answer; empty when none came.
std::optional<std::vector<std::uint8_t>> ExchangeDatagram(const std::string& address, std::uint16_t port,
                                                          const std::vector<std::uint8_t>& datagram,
                                                          std::chrono::milliseconds timeout);
// True when the agent answers a Get of sysName.0 with `community` and the
// answer holds `sysName`. Agents started here get a name of their own, so
// a probe is never answered by another test's agent that won the port.
bool ProbeAgent(const std::string& address, std::uint16_t port, const std::string& community,
                const std::string& sysName, std::chrono::milliseconds timeout);

// A private folder that other users can read (agents that drop privileges
// must reach their data), removed with its content.
class AgentFolder {
public:
    static std::optional<AgentFolder> Make(std::string& error);
    AgentFolder(AgentFolder&& other) noexcept;
    AgentFolder& operator=(AgentFolder&&) = delete;
    ~AgentFolder();
    const std::filesystem::path& Path() const { return m_path; }

private:
    explicit AgentFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    std::filesystem::path m_path;
};

class SnmpSimAgent {
public:
    // Serves `server` to `community` on address:free port. Null with
    // `error` set when snmpsim is missing or does not come up.
    static std::unique_ptr<SnmpSimAgent> Start(const PrintServerSnmp& server, const std::string& community,
                                               std::string& error, const std::string& address = "127.0.0.1");
    // The same from ready .snmprec text.
    static std::unique_ptr<SnmpSimAgent> StartWithRecords(const std::string& snmprec, const std::string& community,
                                                          std::string& error, const std::string& address = "127.0.0.1");
    ~SnmpSimAgent();

    const std::string& Address() const { return m_address; }
    std::uint16_t Port() const { return m_port; }

private:
    SnmpSimAgent(AgentFolder folder, netns::ChildProcess process, std::string address, std::uint16_t port);
    AgentFolder m_folder;
    netns::ChildProcess m_process;
    std::string m_address;
    std::uint16_t m_port;
};

class SnmpdAgent {
public:
    // An "override" line of snmpd.conf: a fixed value at one OID.
    struct Override {
        std::string oid;
        std::string type;  // "integer", "octet_str" (value "0x08" for bytes), ...
        std::string value;
    };
    // Read-only access for `community` from 127.0.0.1 only; any other
    // community is answered with silence, as SNMPv1 agents do.
    static std::unique_ptr<SnmpdAgent> Start(const std::string& community, const std::vector<Override>& overrides,
                                             std::string& error);
    ~SnmpdAgent();

    const std::string& Address() const { return m_address; }
    std::uint16_t Port() const { return m_port; }

private:
    SnmpdAgent(AgentFolder folder, netns::ChildProcess process, std::uint16_t port);
    AgentFolder m_folder;
    netns::ChildProcess m_process;
    std::string m_address = "127.0.0.1";
    std::uint16_t m_port;
};

}  // namespace snmppeer
