#pragma once
// The maker's two SLP vendor extensions as a simulated print server speaks
// them: the discovery request (answered by type CDS/HDS/PS or by serial
// number, with the attribute list and TLVs of a discovery reply) and the
// IP-configuration request (signature checked with the print server's own
// password, result 0 done, 1 refused, 2 not acceptable; the address
// changes only on 0). Its own decoder and encoder, independent of the
// library it tests. Pure functions on the caller's state; no threads.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace simulator::vendor {

using Ipv4 = std::array<std::uint8_t, 4>;

struct PrintServerState {
    std::array<std::uint8_t, 6> hardwareAddress{};  // the serial number's bytes
    std::string type = "PS";                        // "PS", "CDS" or "HDS"
    std::string name;                               // PS NAME or SMB NAME, by type
    std::string productName;
    std::string swRevision;
    std::optional<Ipv4> ipAddress;  // empty: no address yet, found by serial number only
    Ipv4 subnetMask{};
    Ipv4 gateway{};
    std::uint16_t flags = 0;       // discovery flags; bit 2: mode 2 (set by the IP configuration)
    std::string password;          // the key bytes the signature is checked with
    std::string responderAddress;  // the address it answers from (its PR-list entry)
};

enum class VendorOutcome {
    NotForUs,    // not a vendor request, not matching, or our address is in the PR list
    Malformed,   // refused by the decoder
    Discovered,  // a discovery reply was built
    Configured,  // signature good, configuration applied (result 0)
    Refused,     // bad signature (result 1), nothing changed
    Unacceptable // signed, but the configuration cannot be applied (result 2)
};

// Whether `request` is a SrvRqst that carries the maker's extension.
bool IsVendorRequest(std::span<const std::uint8_t> request);

// Reads one request addressed to the print server and writes the reply
// (left empty when there is none). `state` changes only on Configured.
VendorOutcome HandleVendorRequest(PrintServerState& state, std::span<const std::uint8_t> request,
                                  std::vector<std::uint8_t>& reply);

// "00408C123456" -> its six bytes; nullopt when not 12 hex digits.
std::optional<std::array<std::uint8_t, 6>> ParseSerial(std::string_view text);
std::optional<Ipv4> ParseIpv4(std::string_view text);
std::string Ipv4Text(const Ipv4& address);
std::string SerialText(const std::array<std::uint8_t, 6>& hardwareAddress);  // upper case, no dots

}  // namespace simulator::vendor
