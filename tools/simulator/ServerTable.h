#pragma once
// The print servers while the simulator runs. The configuration's servers
// never change; what changes under them lives here, one entry per server
// that every module shares: its current address and the state of the
// maker's vendor extension. A good IP configuration changes both, so SLP
// and SNMP answer from the new address afterwards (and no longer from the
// old one).
//
// Threads: the modules' threads read addresses at any time; vendor
// requests (the SLP module's UDP thread) are handled one at a time.

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/simulator-vendor/VendorExtension.h"
#include "tools/simulator/InterfaceAddresses.h"
#include "tools/simulator/PrintServerModel.h"

namespace simulator {

struct ServerAddress {
    in_addr address{};
    std::string text;
};

class ServerTable {
public:
    // Null with `error` set when a server's vendor settings cannot be used.
    // With `config.addressInterface` set, addresses that an IP
    // configuration gives are put on that interface. `config` must outlive
    // the table.
    static std::unique_ptr<ServerTable> Make(const SimulatorConfig& config, std::string& error);

    std::size_t Count() const { return m_config.servers.size(); }
    const PrintServer& Server(std::size_t index) const { return m_config.servers[index]; }
    ServerAddress AddressOf(std::size_t index) const;
    // The server that has `address` now.
    std::optional<std::size_t> IndexAt(const in_addr& address) const;

    struct VendorAnswer {
        vendor::VendorOutcome outcome = vendor::VendorOutcome::NotForUs;
        std::vector<std::uint8_t> reply;  // empty: no answer
        in_addr from{};                   // the address the server had when asked: the reply's source
    };
    // One vendor request to server `index`; a good IP configuration moves
    // the server to its new address before this returns.
    VendorAnswer HandleVendorRequest(std::size_t index, std::span<const std::uint8_t> request);

    // Receives one line per configuration event ("configured <serial>
    // ip=.. mask=.. gateway=.. mode=N", "refused <serial>", "unacceptable
    // <serial>", or why a new address could not be put on the interface).
    // Set before the modules start.
    void SetEventSink(std::function<void(const std::string&)> sink) { m_events = std::move(sink); }

private:
    explicit ServerTable(const SimulatorConfig& config) : m_config(config) {}
    void Report(const std::string& line) const;

    struct Live {
        ServerAddress address;
        vendor::PrintServerState vendor;
    };
    const SimulatorConfig& m_config;
    mutable std::mutex m_mutex;  // guards m_live and m_byAddress; every module thread
    std::vector<Live> m_live;
    std::unordered_map<std::uint32_t, std::size_t> m_byAddress;  // network order address -> index
    std::mutex m_configureMutex;  // one vendor request at a time; guards m_interface
    std::unique_ptr<InterfaceAddresses> m_interface;
    std::function<void(const std::string&)> m_events;
};

}  // namespace simulator
