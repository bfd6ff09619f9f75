#pragma once
// A small network for tests: a "simulator" namespace where printserver-sim
// plays the print servers (each with its own address on one veth end) and a
// "client" namespace for the code under test, joined by a veth pair:
//   client 10.77.0.2/16  <->  10.77.0.1/16 simulator, servers 10.77.1.1 ...
// Both namespaces are the test's own; no traffic leaves the machine. The
// simulator speaks SLP (with the vendor extensions) and SNMP on their own
// ports, and puts an address that an IP configuration gives a server on
// its veth end, so the server answers there.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/netns/Netns.h"

namespace simlan {

inline constexpr const char* kClientAddress = "10.77.0.2";
inline constexpr const char* kFirstServerAddress = "10.77.1.1";

struct Options {
    std::size_t servers = 1;       // generated servers from kFirstServerAddress
    std::string misbehave;         // applied to every generated server
    std::string configText;        // a configuration file for further servers
    std::vector<std::string> configAddresses;  // the addresses that file uses
    std::vector<std::string> extraClientAddresses;  // more local addresses for the client
    bool startSimulator = true;
};

class SimulatedLan {
public:
    // Empty with `error` set when the network or the simulator cannot be
    // made (the caller skips when WhyNamespacesUnavailable says why).
    static std::unique_ptr<SimulatedLan> Create(const std::string& label, const Options& options, std::string& error);
    ~SimulatedLan();

    netns::Namespace& Client() { return *m_client; }
    netns::Namespace& Simulator() { return *m_simulator; }
    // Address of generated server `index` (0-based).
    static std::string ServerAddress(std::size_t index);

    // Restarts the simulator with other options (the network stays).
    bool StartSimulator(const Options& options, std::string& error);
    void StopSimulator();
    std::string SimulatorOutput() const;
    // True once the simulator has printed `text` (waits up to `timeout`).
    bool WaitForSimulatorOutput(const std::string& text, std::chrono::milliseconds timeout);

private:
    SimulatedLan() = default;
    std::unique_ptr<netns::Lab> m_lab;
    netns::Namespace* m_client = nullptr;
    netns::Namespace* m_simulator = nullptr;
    std::vector<std::string> m_addedAddresses;
    std::optional<netns::ChildProcess> m_process;
    std::string m_configPath;
};

}  // namespace simlan
