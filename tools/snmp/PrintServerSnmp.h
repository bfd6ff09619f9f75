#pragma once
// The SNMP view of one print server of the maker, and the snmpsim data
// file (.snmprec) that plays it. The objects are those the engine reads:
//   1.3.6.1.4.1.742.2.1.1.1.0            first value of the maker's table
//   1.3.6.1.4.1.742.2.1.1.2.1.<c>.<p>    port table, columns 3-6, by position
//   1.3.6.1.4.1.742.2.3.2.<600+p>.0      TCP port of position p (1-8; 0: none)
//   1.3.6.1.4.1.742.2.3.7.2.1.2.<p>      Host Resources device index of position p
//   1.3.6.1.2.1.25.3.2.1.5.<d>           hrDeviceStatus
//   1.3.6.1.2.1.25.3.5.1.1.<d>           hrPrinterStatus
//   1.3.6.1.2.1.25.3.5.1.2.<d>           hrPrinterDetectedErrorState
// The print-server simulator writes its servers' data with these functions,
// so its SLP and SNMP views agree.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace snmppeer {

struct DeviceState {
    int deviceStatus = 2;                     // running
    int printerStatus = 3;                    // idle
    std::vector<std::uint8_t> errorState{0};  // first octet: RFC 2790 bits
};

struct PortRecord {
    std::uint16_t tcpPort = 0;
    int deviceIndex = 0;                     // 0: no device-index entry for this position
    std::array<int, 4> tableColumns{1, 1, 1, 1};  // port table columns 3 to 6
};

struct PrintServerSnmp {
    std::vector<PortRecord> ports;        // positions 1 to 8, in order
    std::map<int, DeviceState> devices;   // by device index
    std::optional<int> firstTableValue = 1;
};

// A print server with these TCP ports at positions 1, 2, ...: position p
// served by device p, running and idle.
PrintServerSnmp DefaultPrintServerSnmp(const std::vector<std::uint16_t>& tcpPorts);

// The records, sorted by OID as snmpsim needs them for GetNext.
std::string SnmprecText(const PrintServerSnmp& server);
bool WriteSnmprec(const PrintServerSnmp& server, const std::filesystem::path& file, std::string& error);

}  // namespace snmppeer
