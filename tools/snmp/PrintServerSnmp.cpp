#include "tools/snmp/PrintServerSnmp.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

namespace snmppeer {
namespace {

constexpr const char* kMaker = "1.3.6.1.4.1.742.2";
constexpr const char* kHrDevice = "1.3.6.1.2.1.25.3";
constexpr int kPositions = 8;

std::vector<unsigned long> Parts(const std::string& oid) {
    std::vector<unsigned long> parts;
    std::istringstream in(oid);
    std::string part;
    while (std::getline(in, part, '.')) parts.push_back(std::stoul(part));
    return parts;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

}  // namespace

PrintServerSnmp DefaultPrintServerSnmp(const std::vector<std::uint16_t>& tcpPorts) {
    PrintServerSnmp server;
    int position = 0;
    for (const std::uint16_t port : tcpPorts) {
        ++position;
        server.ports.push_back(PortRecord{port, position, {1, 1, 1, 1}});
        server.devices[position] = DeviceState{};
    }
    return server;
}

std::string SnmprecText(const PrintServerSnmp& server) {
    std::vector<std::pair<std::string, std::string>> records;  // oid, "tag|value"
    const std::string maker = kMaker;
    const std::string hr = kHrDevice;
    if (server.firstTableValue) records.emplace_back(maker + ".1.1.1.0", "2|" + std::to_string(*server.firstTableValue));
    for (int position = 1; position <= kPositions; ++position) {
        const PortRecord* port =
            position <= static_cast<int>(server.ports.size()) ? &server.ports[static_cast<std::size_t>(position - 1)] : nullptr;
        records.emplace_back(maker + ".3.2." + std::to_string(600 + position) + ".0",
                             "2|" + std::to_string(port != nullptr ? port->tcpPort : 0));
        if (port == nullptr) continue;
        if (port->deviceIndex != 0) {
            records.emplace_back(maker + ".3.7.2.1.2." + std::to_string(position), "2|" + std::to_string(port->deviceIndex));
        }
        for (int column = 3; column <= 6; ++column) {
            records.emplace_back(maker + ".1.1.2.1." + std::to_string(column) + "." + std::to_string(position),
                                 "2|" + std::to_string(port->tableColumns[static_cast<std::size_t>(column - 3)]));
        }
    }
    for (const auto& [index, device] : server.devices) {
        records.emplace_back(hr + ".2.1.5." + std::to_string(index), "2|" + std::to_string(device.deviceStatus));
        records.emplace_back(hr + ".5.1.1." + std::to_string(index), "2|" + std::to_string(device.printerStatus));
        records.emplace_back(hr + ".5.1.2." + std::to_string(index),
                             device.errorState.empty() ? std::string("4|") : "4x|" + Hex(device.errorState));
    }
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return Parts(a.first) < Parts(b.first); });
    std::string text;
    for (const auto& [oid, value] : records) text += oid + "|" + value + "\n";
    return text;
}

bool WriteSnmprec(const PrintServerSnmp& server, const std::filesystem::path& file, std::string& error) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << SnmprecText(server);
    out.close();
    if (!out) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

}  // namespace snmppeer
