#include "tools/simulator/ServerTable.h"

#include <arpa/inet.h>

#include <cstring>

#include "tools/simulator/ServerVendor.h"

namespace simulator {
namespace {

in_addr ToAddress(const vendor::Ipv4& bytes) {
    in_addr address{};
    std::memcpy(&address.s_addr, bytes.data(), bytes.size());
    return address;
}

}  // namespace

std::unique_ptr<ServerTable> ServerTable::Make(const SimulatorConfig& config, std::string& error) {
    std::unique_ptr<ServerTable> table(new ServerTable(config));
    table->m_live.reserve(config.servers.size());
    for (std::size_t i = 0; i < config.servers.size(); ++i) {
        const PrintServer& server = config.servers[i];
        Live live;
        live.address = {server.address, server.addressText};
        if (!VendorStateOf(server, live.vendor, error)) {
            error = "server " + server.serialNumber + ": " + error;
            return nullptr;
        }
        // With two servers on one address the first keeps it, as before.
        table->m_byAddress.emplace(server.address.s_addr, i);
        table->m_live.push_back(std::move(live));
    }
    if (!config.addressInterface.empty()) table->m_interface = std::make_unique<InterfaceAddresses>(config.addressInterface);
    return table;
}

ServerAddress ServerTable::AddressOf(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return m_live[index].address;
}

std::optional<std::size_t> ServerTable::IndexAt(const in_addr& address) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_byAddress.find(address.s_addr);
    if (found == m_byAddress.end()) return std::nullopt;
    return found->second;
}

ServerTable::VendorAnswer ServerTable::HandleVendorRequest(std::size_t index, std::span<const std::uint8_t> request) {
    std::lock_guard configure(m_configureMutex);
    VendorAnswer answer;
    vendor::PrintServerState state;
    {
        std::lock_guard lock(m_mutex);
        state = m_live[index].vendor;
        answer.from = m_live[index].address.address;
    }
    answer.outcome = vendor::HandleVendorRequest(state, request, answer.reply);
    const std::string serial = Server(index).serialNumber;
    if (answer.outcome == vendor::VendorOutcome::Refused) Report("refused " + serial);
    if (answer.outcome == vendor::VendorOutcome::Unacceptable) Report("unacceptable " + serial);
    if (answer.outcome != vendor::VendorOutcome::Configured) return answer;

    std::optional<ServerAddress> moved;
    if (state.ipAddress && ToAddress(*state.ipAddress).s_addr != answer.from.s_addr) {
        moved = ServerAddress{ToAddress(*state.ipAddress), vendor::Ipv4Text(*state.ipAddress)};
        // The address goes on the interface before anyone is told of it,
        // so the first request to it is answered.
        std::string error;
        if (m_interface && !m_interface->Add(moved->address, InterfaceAddresses::PrefixLength(ToAddress(state.subnetMask)),
                                             error)) {
            Report(error);
        }
        state.responderAddress = moved->text;
    }
    {
        std::lock_guard lock(m_mutex);
        Live& live = m_live[index];
        live.vendor = state;
        if (moved) {
            const auto old = m_byAddress.find(live.address.address.s_addr);
            if (old != m_byAddress.end() && old->second == index) m_byAddress.erase(old);
            m_byAddress[moved->address.s_addr] = index;
            live.address = *moved;
        }
    }
    Report("configured " + serial + " ip=" + (state.ipAddress ? vendor::Ipv4Text(*state.ipAddress) : std::string()) +
           " mask=" + vendor::Ipv4Text(state.subnetMask) + " gateway=" + vendor::Ipv4Text(state.gateway) +
           " mode=" + ((state.flags & 0x4) != 0 ? "2" : "1"));
    return answer;
}

void ServerTable::Report(const std::string& line) const {
    if (m_events) m_events(line);
}

}  // namespace simulator
