#pragma once
// The simulated print servers the core and session tests talk to.

#include <string>

#include "discovery/tavrin/tests/FakeNetwork.h"
#include "tools/simulator-vendor/VendorExtension.h"

namespace tavrin::testing {

inline Peer MakePeer(const std::string& serial, const std::string& type, const std::string& name,
                     const std::string& address, const std::string& password = "secret") {
    Peer peer;
    auto& state = peer.state;
    state.hardwareAddress = *simulator::vendor::ParseSerial(serial);
    state.type = type;
    state.name = name;
    state.productName = "Print server";
    state.swRevision = "6.10";
    if (!address.empty()) {
        state.ipAddress = simulator::vendor::ParseIpv4(address);
        state.subnetMask = {255, 255, 255, 0};
        state.gateway = {10, 0, 0, 1};
    }
    state.password = password;
    state.responderAddress = address.empty() ? "10.0.0.99" : address;
    return peer;
}

}  // namespace tavrin::testing
