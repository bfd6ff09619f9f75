#include "tools/simulator/ServerVendor.h"

#include <charconv>

namespace simulator {

bool VendorStateOf(const PrintServer& server, vendor::PrintServerState& out, std::string& error) {
    vendor::PrintServerState state;
    const auto serial = vendor::ParseSerial(server.serialNumber);
    const auto address = vendor::ParseIpv4(server.addressText);
    if (!serial || !address) {
        error = "the vendor extension needs a serial number and an IPv4 address";
        return false;
    }
    state.hardwareAddress = *serial;
    state.ipAddress = *address;
    state.responderAddress = server.addressText;
    state.name = server.name;
    state.productName = "ACME Print Server";
    state.swRevision = "1.00";
    state.subnetMask = {255, 255, 255, 0};
    for (const auto& [key, value] : server.settings) {
        if (key.rfind("vendor.", 0) != 0) continue;
        const std::string name = key.substr(7);
        bool good = true;
        if (name == "type") {
            good = value == "PS" || value == "CDS" || value == "HDS";
            state.type = value;
        } else if (name == "name") {
            state.name = value;
        } else if (name == "product") {
            state.productName = value;
        } else if (name == "revision") {
            state.swRevision = value;
        } else if (name == "mask" || name == "gateway") {
            const auto parsed = vendor::ParseIpv4(value);
            good = parsed.has_value();
            if (good) (name == "mask" ? state.subnetMask : state.gateway) = *parsed;
        } else if (name == "password") {
            state.password = value;
        } else if (name == "flags") {
            unsigned flags = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), flags);
            good = ec == std::errc() && end == value.data() + value.size() && !value.empty() && flags <= 0xFFFF;
            state.flags = static_cast<std::uint16_t>(flags);
        } else if (name == "address") {
            good = value == "none";
            state.ipAddress.reset();
        } else {
            error = "unknown setting " + key;
            return false;
        }
        if (!good) {
            error = "bad " + key + " " + value;
            return false;
        }
    }
    out = std::move(state);
    return true;
}

}  // namespace simulator
