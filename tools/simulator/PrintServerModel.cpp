#include "tools/simulator/PrintServerModel.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/simulator/ServerSnmp.h"
#include "tools/simulator/ServerVendor.h"

namespace simulator {
namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// "a,b\,c" -> {"a", "b,c"}: the configuration writes a value list with
// commas and keeps a literal comma with a backslash.
std::vector<std::string> SplitValues(const std::string& text) {
    std::vector<std::string> values(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ',') {
            values.back() += ',';
            ++i;
        } else if (text[i] == ',') {
            values.emplace_back();
        } else {
            values.back() += text[i];
        }
    }
    for (auto& v : values) v = Trim(v);
    return values;
}

const char* PortLabel(std::uint16_t tcpPort) {
    switch (tcpPort) {
        case 9900: return "LPT1";
        case 9901: return "COM1";
        case 9902: return "LPT2";
        default: return "port";
    }
}

std::string FormatSerial(std::uint64_t serial) {
    char text[32];
    std::snprintf(text, sizeof text, "%012llX", static_cast<unsigned long long>(serial & 0xFFFFFFFFFFFFull));
    return text;
}

bool IsSerialNumber(const std::string& text) {
    return text.size() == 12 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

bool ParseUnsigned(const std::string& text, unsigned long long& out) {
    const auto t = Trim(text);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && end == t.data() + t.size() && !t.empty();
}

struct Override {
    std::optional<std::uint16_t> port;  // none: the server's own attribute
    std::string name;
    std::string text;
};

struct PendingServer {
    PrintServer server;
    std::vector<Override> overrides;
    std::size_t line = 0;
};

bool FinishServer(PendingServer& pending, SimulatorConfig& config, std::string& error) {
    PrintServer& server = pending.server;
    if (server.addressText.empty()) {
        error = "line " + std::to_string(pending.line) + ": a server needs an address";
        return false;
    }
    if (!IsSerialNumber(server.serialNumber)) {
        error = "line " + std::to_string(pending.line) + ": serial must be 12 hex digits";
        return false;
    }
    CompleteServer(server);
    // The other protocols' settings are checked now, so a typing error stops
    // the simulator at start and not at the first request.
    std::string why;
    ServerSnmp snmp;
    vendor::PrintServerState vendorState;
    if (!SnmpViewOf(server, snmp, why) || !VendorStateOf(server, vendorState, why)) {
        error = "line " + std::to_string(pending.line) + ": " + why;
        return false;
    }
    for (const auto& o : pending.overrides) {
        if (!o.port) {
            SetAttribute(server.serverAttributes, o.name, o.text);
            continue;
        }
        auto port = std::find_if(server.ports.begin(), server.ports.end(),
                                 [&](const PrinterPort& p) { return p.tcpPort == *o.port; });
        if (port == server.ports.end()) {
            error = "line " + std::to_string(pending.line) + ": no port " + std::to_string(*o.port);
            return false;
        }
        SetAttribute(port->attributes, o.name, o.text);
    }
    config.servers.push_back(std::move(server));
    return true;
}

}  // namespace

std::vector<Attribute> DefaultPortAttributes(const PrintServer& server, std::uint16_t tcpPort) {
    const bool first = tcpPort == 9900;
    return {
        {"x-quelnode", {}, true},
        {"printer-info", {std::string("Printer on ") + PortLabel(tcpPort)}, false},
        {"printer-location", {"unknown"}, false},
        {"printer-service-person", {"unknown"}, false},
        {"printer-make-and-model", {"ACME Laser 5"}, false},
        {"ieee-1284-device-id", {"MANUFACTURER:ACME;MODEL:Laser 5;"}, false},
        {"media-supported", {"iso-a4-white", "na-letter-white"}, false},
        {"x-printserver-name", {server.name}, false},
        {"sides-supported", first ? std::vector<std::string>{"one-sided", "two-sided-long-edge"}
                                  : std::vector<std::string>{"one-sided"}, false},
        {"finishings-supported", first ? std::vector<std::string>{"none", "staple"}
                                       : std::vector<std::string>{"none"}, false},
    };
}

std::vector<Attribute> DefaultServerAttributes(const PrintServer& server) {
    return {
        {"x-quelnode", {}, true},
        {"SERIAL NUMBER", {server.serialNumber}, false},
        {"x-printserver-name", {server.name}, false},
    };
}

std::vector<std::string> SettingWords(std::string text) {
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

void SetAttribute(std::vector<Attribute>& attributes, const std::string& name, const std::string& text) {
    auto it = std::find_if(attributes.begin(), attributes.end(),
                           [&](const Attribute& a) { return EqualsNoCase(a.name, name); });
    if (Trim(text) == "none") {
        if (it != attributes.end()) attributes.erase(it);
        return;
    }
    Attribute attribute{name, {}, Trim(text).empty()};
    if (!attribute.keyword) attribute.values = SplitValues(text);
    if (it != attributes.end()) {
        *it = std::move(attribute);
    } else {
        attributes.push_back(std::move(attribute));
    }
}

bool ParseMisbehaviour(const std::string& text, Misbehaviour& out, std::string& error) {
    std::stringstream words(text);
    std::string word;
    while (std::getline(words, word, ',')) {
        word = Trim(word);
        if (word.empty()) continue;
        const auto colon = word.find(':');
        const std::string key = word.substr(0, colon);
        const std::string argument = colon == std::string::npos ? std::string() : word.substr(colon + 1);
        unsigned long long number = 0;
        const bool hasNumber = ParseUnsigned(argument, number);
        if (key == "silent") out.silent = true;
        else if (key == "silent-udp") out.silentUdp = true;
        else if (key == "silent-tcp") out.silentTcp = true;
        else if (key == "no-server-attrs") out.noServerAttributes = true;
        else if (key == "twice") out.twice = true;
        else if (key == "truncated") out.truncated = true;
        else if (key == "malformed") out.malformed = true;
        else if (key == "ignore-prlist") out.ignorePrList = true;
        else if (key == "slow" && hasNumber) out.delay = std::chrono::milliseconds(number);
        else if (key == "trickle" && hasNumber) out.trickle = std::chrono::milliseconds(number);
        else if (key == "error" && hasNumber && number <= 0xFFFF) out.errorCode = static_cast<std::uint16_t>(number);
        else {
            error = "unknown misbehaviour \"" + word + "\"";
            return false;
        }
    }
    return true;
}

void CompleteServer(PrintServer& server) {
    if (server.addressText.empty()) {
        char text[INET_ADDRSTRLEN];
        server.addressText = inet_ntop(AF_INET, &server.address, text, sizeof text);
    }
    if (server.name.empty()) server.name = "PS-" + server.serialNumber.substr(server.serialNumber.size() - 6);
    if (server.ports.empty()) {
        for (std::uint16_t p : {9900, 9901, 9902}) server.ports.push_back({p, {}});
    }
    for (auto& port : server.ports) {
        if (port.attributes.empty()) port.attributes = DefaultPortAttributes(server, port.tcpPort);
    }
    if (server.serverAttributes.empty()) server.serverAttributes = DefaultServerAttributes(server);
}

bool GenerateServers(std::size_t count, const std::string& firstAddress, std::uint64_t firstSerial,
                     std::vector<PrintServer>& out, std::string& error) {
    in_addr first{};
    if (inet_pton(AF_INET, firstAddress.c_str(), &first) != 1) {
        error = "not an IPv4 address: " + firstAddress;
        return false;
    }
    const std::uint32_t base = ntohl(first.s_addr);
    for (std::size_t i = 0; i < count; ++i) {
        PrintServer server;
        server.address.s_addr = htonl(base + static_cast<std::uint32_t>(i));
        server.serialNumber = FormatSerial(firstSerial + i);
        CompleteServer(server);
        out.push_back(std::move(server));
    }
    return true;
}

bool LoadConfigText(const std::string& text, SimulatorConfig& config, std::string& error) {
    std::istringstream in(text);
    std::string raw;
    std::size_t lineNumber = 0;
    std::string section;
    std::optional<PendingServer> pending;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string line = raw;
        if (const auto hash = line.find('#'); hash != std::string::npos && line.find('=') > hash) line.erase(hash);
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fail("bad section header");
            if (pending && !FinishServer(*pending, config, error)) return false;
            pending.reset();
            section = Trim(line.substr(1, line.size() - 2));
            if (section == "server") {
                pending.emplace();
                pending->line = lineNumber;
            } else if (section != "simulator") {
                return fail("unknown section [" + section + "]");
            }
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) return fail("expected key = value");
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        unsigned long long number = 0;
        if (section == "simulator") {
            if (key == "slp-port" && ParseUnsigned(value, number) && number <= 0xFFFF) {
                config.slpPort = static_cast<std::uint16_t>(number);
            } else if (key == "snmp-port" && ParseUnsigned(value, number) && number <= 0xFFFF) {
                config.snmpPort = static_cast<std::uint16_t>(number);
            } else if (key == "lpd-port" && ParseUnsigned(value, number) && number <= 0xFFFF) {
                config.lpdPort = static_cast<std::uint16_t>(number);
            } else if (key == "address-interface" && !value.empty()) {
                config.addressInterface = value;
            } else if (key == "mtu" && ParseUnsigned(value, number) && number >= 64 && number <= 65507) {
                config.mtu = number;
            } else if (key == "modules") {
                config.modules = SplitValues(value);
            } else if (key == "jobs-dir" && !value.empty()) {
                config.jobsDir = value;
            } else {
                return fail("bad simulator setting " + key);
            }
            continue;
        }
        if (!pending) return fail("key outside a section");
        PrintServer& server = pending->server;
        if (key == "serial") {
            server.serialNumber = value;
        } else if (key == "address") {
            if (inet_pton(AF_INET, value.c_str(), &server.address) != 1) return fail("bad address " + value);
            server.addressText = value;
        } else if (key == "name") {
            server.name = value;
        } else if (key == "ports") {
            std::string list = value;
            std::replace(list.begin(), list.end(), ',', ' ');
            std::istringstream ports(list);
            std::string p;
            while (ports >> p) {
                if (!ParseUnsigned(p, number) || number == 0 || number > 0xFFFF) return fail("bad port " + p);
                server.ports.push_back({static_cast<std::uint16_t>(number), {}});
            }
        } else if (key == "misbehave") {
            if (!ParseMisbehaviour(value, server.misbehaviour, error)) return fail(error);
        } else if (key.rfind("port.", 0) == 0) {
            const auto dot = key.find('.', 5);
            if (dot == std::string::npos || !ParseUnsigned(key.substr(5, dot - 5), number) || number > 0xFFFF) {
                return fail("expected port.<tcp port>.<attribute>");
            }
            pending->overrides.push_back({static_cast<std::uint16_t>(number), key.substr(dot + 1), value});
        } else if (key.rfind("attr.", 0) == 0) {
            pending->overrides.push_back({std::nullopt, key.substr(5), value});
        } else if (key == "state" || key.find('.') != std::string::npos) {
            server.settings[key] = value;
        } else {
            return fail("unknown key " + key);
        }
    }
    if (pending && !FinishServer(*pending, config, error)) return false;
    return true;
}

bool LoadConfigFile(const std::string& path, SimulatorConfig& config, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return LoadConfigText(text.str(), config, error);
}

}  // namespace simulator
