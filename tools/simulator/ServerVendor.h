#pragma once
// The maker's vendor extensions (discovery and signed IP configuration) as
// a simulated print server plays them: its state starts from the
// configuration (serial number, address, name, "vendor.*" settings) and
// lives as long as the server, in the ServerTable.

#include <string>

#include "tools/simulator-vendor/VendorExtension.h"
#include "tools/simulator/PrintServerModel.h"

namespace simulator {

// Settings: vendor.type (PS, CDS, HDS), vendor.name (the server's name),
// vendor.product, vendor.revision, vendor.mask, vendor.gateway,
// vendor.password (empty: an unsigned key is accepted), vendor.flags and
// vendor.address = none (no address yet: found by serial number only).
// False with `error` naming the setting that cannot be used.
bool VendorStateOf(const PrintServer& server, vendor::PrintServerState& out, std::string& error);

}  // namespace simulator
