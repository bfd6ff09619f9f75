#pragma once
// The simulator's own SLPv2 (RFC 2608) reader and writer. It is written
// apart from the suite's user agent on purpose: a test peer that shared the
// agent's codec would agree with its mistakes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/simulator/PrintServerModel.h"

namespace simulator::slp {

inline constexpr std::uint8_t kSrvRqst = 1;
inline constexpr std::uint8_t kSrvRply = 2;
inline constexpr std::uint8_t kAttrRqst = 6;
inline constexpr std::uint8_t kAttrRply = 7;
inline constexpr std::uint8_t kFlagOverflow = 0x80;
inline constexpr std::uint8_t kFlagMulticast = 0x20;

inline constexpr std::uint16_t kParseError = 2;
inline constexpr std::uint16_t kScopeNotSupported = 4;

struct Request {
    std::uint8_t function = 0;
    std::uint8_t flags = 0;
    std::uint16_t xid = 0;
    std::string language;
    std::string prList;
    // SrvRqst: service type, scopes, predicate. AttrRqst: URL, scopes, tags.
    std::string first;
    std::string scopes;
    std::string third;
};

// A whole request message (header checked against `bytes`), or empty.
std::optional<Request> ParseRequest(std::span<const std::uint8_t> bytes);

// The 24-bit length of a message whose first five bytes are in `bytes`.
std::optional<std::size_t> MessageLength(std::span<const std::uint8_t> bytes);

struct UrlEntry {
    std::string url;
    std::uint16_t lifetime = 10800;
};

// A SrvRply holding as many whole entries as fit in `limit` bytes; the
// OVERFLOW flag is set when some did not fit.
std::vector<std::uint8_t> BuildServiceReply(const Request& request, std::uint16_t error,
                                            const std::vector<UrlEntry>& entries, std::size_t limit);
// An AttrRply; a list that does not fit in `limit` is left out and the
// OVERFLOW flag set.
std::vector<std::uint8_t> BuildAttributeReply(const Request& request, std::uint16_t error,
                                              const std::string& attributeList, std::size_t limit);
// Replies with length fields that point past their end (a hostile peer).
std::vector<std::uint8_t> BuildMalformedReply(const Request& request);

// The attribute list text: "(name=v1,v2),keyword", values escaped as
// RFC 2608 asks; only the attributes named in `tags` when it is not empty.
std::string FormatAttributeList(const std::vector<Attribute>& attributes, const std::string& tags);
std::string EscapeValue(const std::string& value);

// The PR list holds `address` ("10.0.0.5"); entries are compared whole.
bool PrListHolds(const std::string& prList, const std::string& address);
// The scope list names "default" (the only scope these servers are in).
bool InDefaultScope(const std::string& scopes);

}  // namespace simulator::slp
