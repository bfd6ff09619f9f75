#pragma once
// What the simulator plays: print servers of the maker, each with a serial
// number, an IPv4 address, printer ports and the attributes a real one
// reports, plus the faults a test asked it to show. Protocol modules read
// this model; only the loader writes it, before any module starts.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace simulator {

// One attribute as the SLP attribute list carries it. A keyword attribute
// has no values; a value list is written with "," between the values.
struct Attribute {
    std::string name;
    std::vector<std::string> values;
    bool keyword = false;
};

struct PrinterPort {
    std::uint16_t tcpPort = 9900;
    std::vector<Attribute> attributes;  // in the order they are reported
};

// Faults a print server shows on request (all off by default).
struct Misbehaviour {
    bool silent = false;              // answers nothing (UDP and TCP)
    bool silentUdp = false;
    bool silentTcp = false;           // accepts TCP connections, then closes them unanswered
    bool noServerAttributes = false;  // closes the connection on an AttrRqst for its own service
    bool twice = false;               // answers every UDP request twice
    bool truncated = false;           // sends only the first half of each reply
    bool malformed = false;           // length fields that point past the end of the reply
    bool ignorePrList = false;        // answers even when its address is in the PR list
    std::optional<std::uint16_t> errorCode;         // replies carry this error and nothing else
    std::chrono::milliseconds delay{0};             // every reply waits this long
    std::chrono::milliseconds trickle{0};           // TCP replies go one byte per interval
};

struct PrintServer {
    std::string serialNumber;  // 12 hex digits
    in_addr address{};
    std::string addressText;
    std::string name;  // x-printserver-name
    std::vector<PrinterPort> ports;
    std::vector<Attribute> serverAttributes;  // of service:quelnode.velk
    Misbehaviour misbehaviour;
    // "state" and the keys of other modules ("<module>.<key>": vendor.*,
    // snmp.*, and any a later protocol adds).
    std::map<std::string, std::string> settings;
};

struct SimulatorConfig {
    std::uint16_t slpPort = 427;
    std::uint16_t snmpPort = 161;  // 0: one the system chooses (tests)
    std::uint16_t lpdPort = 515;   // the lpr module's line printer daemon
    std::size_t mtu = 1400;  // largest UDP reply; beyond it OVERFLOW is set
    std::vector<std::string> modules{"slp", "snmp"};
    // Not empty: the interface that an IP configuration's new address is
    // put on (the simulator's own namespace only).
    std::string addressInterface;
    // Not empty: the folder where the printer-port modules (RAW, LPR)
    // write each job they receive as a file of its own.
    std::string jobsDir;
    std::vector<PrintServer> servers;
};

// The attributes of a port and of a server as a fresh print server reports
// them; a loaded configuration overrides single attributes.
std::vector<Attribute> DefaultPortAttributes(const PrintServer& server, std::uint16_t tcpPort);
std::vector<Attribute> DefaultServerAttributes(const PrintServer& server);

// Sets (or with an empty list of values, for a keyword, adds) an attribute;
// "none" as the whole text removes it.
void SetAttribute(std::vector<Attribute>& attributes, const std::string& name, const std::string& text);

// The words of a setting's list: "lp1, lp2" or "lp1 lp2".
std::vector<std::string> SettingWords(std::string text);

// Reads "slow:500,truncated" and the like into `out`; false with `error`
// set for an unknown word.
bool ParseMisbehaviour(const std::string& text, Misbehaviour& out, std::string& error);

// `count` servers with consecutive addresses from `firstAddress` and serial
// numbers from `firstSerial` (hex), each with ports 9900-9902.
bool GenerateServers(std::size_t count, const std::string& firstAddress, std::uint64_t firstSerial,
                     std::vector<PrintServer>& out, std::string& error);

// The configuration file (format in README.md). False with `error` naming
// the line when it cannot be read.
bool LoadConfigFile(const std::string& path, SimulatorConfig& config, std::string& error);
bool LoadConfigText(const std::string& text, SimulatorConfig& config, std::string& error);

// Fills a server's address text, name, ports and attributes that the
// configuration left out.
void CompleteServer(PrintServer& server);

}  // namespace simulator
