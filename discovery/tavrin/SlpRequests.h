#pragma once
// Builds the two service requests the library sends, each carrying one of
// the maker's vendor extensions, and rewrites the previous-responder list
// of a pending request. Builders write into the caller's buffer and return
// SLP_BUFFER_OVERFLOW when the request does not fit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin {

using Ipv4Bytes = std::array<std::uint8_t, 4>;

// What an IP-configuration request sets; absent addresses are not sent,
// and the mode is sent only when it is 1 or 2.
struct IpConfigRequest {
    std::array<std::uint8_t, 6> hardwareAddress{};
    std::optional<Ipv4Bytes> ipAddress;
    std::optional<Ipv4Bytes> subnetMask;
    std::optional<Ipv4Bytes> gateway;
    int mode = 0;
    std::span<const std::uint8_t> key;  // the password in the ANSI code page
};

int generate_quelnddiscrqst(std::span<std::uint8_t> buffer, std::size_t& length, std::uint16_t xid,
                            std::string_view language, std::string_view serviceType, std::string_view scope,
                            std::string_view predicate);

int generate_quelndipconfigrqst(std::span<std::uint8_t> buffer, std::size_t& length, std::uint16_t xid,
                                std::string_view language, std::string_view serviceType, std::string_view scope,
                                std::string_view predicate, const IpConfigRequest& config);

// Replaces the PR list of the request in buffer[0, length) with `prList`,
// moving what follows it and the next-extension offset. When the result
// would reach `limit` bytes the request stays as it was. 0 or an error.
int recalc_sendBuf(std::span<std::uint8_t> buffer, std::size_t& length, std::string_view prList,
                   std::size_t limit);

// The search predicate for a type mask: bit 0 CDS, bit 1 HDS, bit 2 PS.
std::string SearchPredicate(int typeMask);

}  // namespace tavrin
