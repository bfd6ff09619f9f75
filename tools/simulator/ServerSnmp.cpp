#include "tools/simulator/ServerSnmp.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>

namespace simulator {
namespace {

constexpr const char* kSysName = "1.3.6.1.2.1.1.5.0";
constexpr std::size_t kPositions = 8;        // the maker's port list has eight places
constexpr std::size_t kMaxCommunity = 127;   // what a one-byte length can carry

struct NamedState {
    const char* name;
    snmppeer::DeviceState state;
};

// The rows a print server reports, as RFC 2790 pairs them: a printer that
// cannot go on is down with printer status "other", one that can is in
// warning.
const NamedState kStates[] = {
    {"idle", {2, 3, {0x00}}},
    {"printing", {2, 4, {0x00}}},
    {"warmup", {2, 5, {0x00}}},
    {"unknown", {1, 2, {0x00}}},
    {"warning", {3, 3, {0x00}}},
    {"down", {5, 1, {0x00}}},
    {"low-paper", {3, 3, {0x80}}},
    {"no-paper", {5, 1, {0x40}}},
    {"low-toner", {3, 3, {0x20}}},
    {"no-toner", {5, 1, {0x10}}},
    {"door-open", {5, 1, {0x08}}},
    {"jammed", {5, 1, {0x04}}},
    {"offline", {5, 1, {0x02}}},
    {"service-requested", {3, 3, {0x01}}},
};

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool ParseInt(const std::string& text, long long& out) {
    const std::string t = Trim(text);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && end == t.data() + t.size() && !t.empty();
}

bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& out) {
    const std::string t = Trim(text);
    if (t.size() % 2 != 0) return false;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < t.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(t.data() + i, t.data() + i + 2, value, 16);
        if (ec != std::errc() || end != t.data() + i + 2) return false;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    out = std::move(bytes);
    return true;
}


// "snmp.device.9903" -> the position of port 9903 (0-based) in the list.
bool PortPosition(const PrintServer& server, const std::string& portText, std::size_t& position) {
    long long number = 0;
    if (!ParseInt(portText, number)) return false;
    for (std::size_t i = 0; i < server.ports.size() && i < kPositions; ++i) {
        if (server.ports[i].tcpPort == number) {
            position = i;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParseDeviceState(const std::string& text, snmppeer::DeviceState& out) {
    const std::string t = Trim(text);
    for (const auto& named : kStates) {
        if (t == named.name) {
            out = named.state;
            return true;
        }
    }
    // DEVICE,PRINTER,ERRORHEX; the error octets may be left empty.
    const auto first = t.find(',');
    const auto second = first == std::string::npos ? first : t.find(',', first + 1);
    if (second == std::string::npos) return false;
    long long device = 0, printer = 0;
    snmppeer::DeviceState state;
    if (!ParseInt(t.substr(0, first), device) || !ParseInt(t.substr(first + 1, second - first - 1), printer) ||
        !ParseHexBytes(t.substr(second + 1), state.errorState) || device < 0 || device > 0x7FFFFFFF ||
        printer < 0 || printer > 0x7FFFFFFF) {
        return false;
    }
    state.deviceStatus = static_cast<int>(device);
    state.printerStatus = static_cast<int>(printer);
    out = std::move(state);
    return true;
}

bool SnmpViewOf(const PrintServer& server, ServerSnmp& out, std::string& error) {
    ServerSnmp view;
    std::vector<std::uint16_t> tcpPorts;
    for (std::size_t i = 0; i < server.ports.size() && i < kPositions; ++i) tcpPorts.push_back(server.ports[i].tcpPort);
    view.data = snmppeer::DefaultPrintServerSnmp(tcpPorts);

    snmppeer::DeviceState serverState;
    if (const auto state = server.settings.find("state"); state != server.settings.end()) {
        if (!ParseDeviceState(state->second, serverState)) {
            error = "unknown state \"" + state->second + "\"";
            return false;
        }
    }
    std::vector<std::optional<snmppeer::DeviceState>> portStates(view.data.ports.size());
    for (const auto& [key, value] : server.settings) {
        if (key.rfind("snmp.", 0) != 0) continue;
        const std::string name = key.substr(5);
        const auto dot = name.find('.');
        const std::string column = name.substr(0, dot);
        std::size_t position = 0;
        long long number = 0;
        if (name == "community") {
            if (value.empty() || value.size() > kMaxCommunity) {
                error = "snmp.community must have 1 to 127 characters";
                return false;
            }
            view.community = value;
        } else if (name == "first-value") {
            if (value == "none") {
                view.data.firstTableValue.reset();
            } else if (ParseInt(value, number) && number >= -0x80000000LL && number <= 0x7FFFFFFF) {
                view.data.firstTableValue = static_cast<int>(number);
            } else {
                error = "bad " + key + " " + value;
                return false;
            }
        } else if (dot == std::string::npos || (column != "device" && column != "state" && column != "table")) {
            error = "unknown setting " + key;
            return false;
        } else if (!PortPosition(server, name.substr(dot + 1), position)) {
            error = key + ": not one of the first eight ports";
            return false;
        } else if (column == "device") {
            if (!ParseInt(value, number) || number < 0 || number > 0x7FFFFFFF) {
                error = "bad " + key + " " + value;
                return false;
            }
            view.data.ports[position].deviceIndex = static_cast<int>(number);
        } else if (column == "state") {
            snmppeer::DeviceState state;
            if (!ParseDeviceState(value, state)) {
                error = "unknown state \"" + value + "\" in " + key;
                return false;
            }
            portStates[position] = std::move(state);
        } else {
            const auto words = SettingWords(value);
            if (words.size() != 4) {
                error = key + " needs four values (columns 3 to 6)";
                return false;
            }
            for (std::size_t i = 0; i < 4; ++i) {
                if (!ParseInt(words[i], number) || number < -0x80000000LL || number > 0x7FFFFFFF) {
                    error = "bad " + key + " " + value;
                    return false;
                }
                view.data.ports[position].tableColumns[i] = static_cast<int>(number);
            }
        }
    }
    // One device per index that a port names, in the port's state or the
    // server's.
    view.data.devices.clear();
    for (std::size_t i = 0; i < view.data.ports.size(); ++i) {
        const int index = view.data.ports[i].deviceIndex;
        if (index != 0) view.data.devices[index] = portStates[i].value_or(serverState);
    }
    out = std::move(view);
    return true;
}

bool ParseOid(const std::string& dotted, std::vector<std::uint32_t>& out) {
    std::vector<std::uint32_t> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = dotted.find('.', start);
        const auto end = dot == std::string::npos ? dotted.size() : dot;
        std::uint32_t part = 0;
        const auto [stop, ec] = std::from_chars(dotted.data() + start, dotted.data() + end, part);
        if (end == start || ec != std::errc() || stop != dotted.data() + end) return false;
        parts.push_back(part);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    out = std::move(parts);
    return true;
}

bool SnmpRecordsOf(const PrintServer& server, const ServerSnmp& view, std::vector<SnmpRecord>& out,
                   std::string& error) {
    // The agent serves exactly what snmpsim would read from the same data:
    // each line is "oid|tag|value" with tag 2 (integer), 4 (text) or 4x (hex).
    std::istringstream lines(std::string(kSysName) + "|4|" + server.name + "\n" + snmppeer::SnmprecText(view.data));
    std::vector<SnmpRecord> records;
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find('|');
        const auto second = first == std::string::npos ? first : line.find('|', first + 1);
        if (second == std::string::npos) {
            error = "bad record " + line;
            return false;
        }
        SnmpRecord record;
        record.dotted = line.substr(0, first);
        const std::string tag = line.substr(first + 1, second - first - 1);
        const std::string value = line.substr(second + 1);
        long long number = 0;
        std::vector<std::uint8_t> bytes;
        bool good = ParseOid(record.dotted, record.oid);
        if (good && tag == "2" && ParseInt(value, number)) {
            record.value = snmppeer::Integer(number);
        } else if (good && tag == "4") {
            record.value = snmppeer::OctetString(value);
        } else if (good && tag == "4x" && ParseHexBytes(value, bytes)) {
            record.value = snmppeer::OctetString(bytes);
        } else {
            good = false;
        }
        if (!good) {
            error = "bad record " + line;
            return false;
        }
        records.push_back(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(), [](const SnmpRecord& a, const SnmpRecord& b) { return a.oid < b.oid; });
    out = std::move(records);
    return true;
}

}  // namespace simulator
