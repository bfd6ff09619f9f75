#pragma once
// The SNMP view of a simulated print server, taken from the same
// configuration as its SLP view: its TCP ports in order are the maker's
// port list (positions 1-8), position p is served by Host Resources device
// p unless "snmp.device.<port>" says otherwise, and the "state" setting
// (or "snmp.state.<port>" for one port's device) chooses the status row.
// The records are those snmpsim would serve from the same .snmprec data
// (tools/snmp), so the simulator's agent and snmpsim agree.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/simulator/PrintServerModel.h"
#include "tools/snmp/Ber.h"
#include "tools/snmp/PrintServerSnmp.h"

namespace simulator {

inline constexpr const char* kDefaultCommunity = "kurvel";  // what the maker's servers answer out of the box

struct ServerSnmp {
    std::string community = kDefaultCommunity;
    snmppeer::PrintServerSnmp data;
};

// From the server's ports, "state" and "snmp.*" settings. False with
// `error` naming the setting that cannot be used.
bool SnmpViewOf(const PrintServer& server, ServerSnmp& out, std::string& error);

// A state by name ("idle", "jammed", ...; README.md lists them) or as
// "DEVICE,PRINTER,ERRORHEX" (hrDeviceStatus, hrPrinterStatus and the
// octets of hrPrinterDetectedErrorState in hex, possibly none).
bool ParseDeviceState(const std::string& text, snmppeer::DeviceState& out);

// One object an agent serves.
struct SnmpRecord {
    std::vector<std::uint32_t> oid;
    std::string dotted;
    snmppeer::Bytes value;  // one encoded element
};

// sysName.0 (the server's name) and the objects of the view, sorted by OID.
bool SnmpRecordsOf(const PrintServer& server, const ServerSnmp& view, std::vector<SnmpRecord>& out,
                   std::string& error);

// "1.3.6.1" -> {1, 3, 6, 1}; false for an empty part or one past 32 bits.
bool ParseOid(const std::string& dotted, std::vector<std::uint32_t>& out);

}  // namespace simulator
