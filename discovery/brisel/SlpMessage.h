#pragma once
// Brisel's SLPv2 messages: the two requests it sends and the two replies it
// reads. Readers take the bytes received and never look past them; a field
// that runs past the end ends the reading.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

inline constexpr std::uint8_t kServiceRequest = 1;
inline constexpr std::uint8_t kServiceReply = 2;
inline constexpr std::uint8_t kAttributeRequest = 6;
inline constexpr std::uint8_t kAttributeReply = 7;
inline constexpr std::uint8_t kFlagOverflow = 0x80;
inline constexpr std::uint8_t kFlagRequestMulticast = 0x20;
// The largest UDP payload one datagram carries; a longer request gets the
// overflow flag (Windows Sockets reported this as iMaxUdpDg).
inline constexpr std::size_t kMaxUdpDatagram = 65507;

// "a.b.c.d" of each responder (IPv4 addresses in network order), joined
// with ","; empty when nobody has answered.
std::string BuildPrList(std::span<const std::uint32_t> responders);

// Empty when a text is longer than its 16-bit length field allows or no
// memory could be had.
std::optional<std::vector<std::uint8_t>> BuildServiceRequest(std::uint16_t xid, std::string_view language,
                                                             std::string_view prList, std::string_view serviceType,
                                                             std::string_view scopes, std::string_view predicate);
std::optional<std::vector<std::uint8_t>> BuildAttributeRequest(std::uint16_t xid, std::string_view language,
                                                               std::string_view prList, std::string_view url,
                                                               std::string_view scopes, std::string_view tags);

// The header test every reply must pass: at least 16 bytes, version 2,
// length field equal to the bytes received, no low flag bits (0x1F), byte 6
// zero, and a header (14 + language tag) shorter than the message.
struct ReplyHeader {
    std::uint8_t function = 0;
    std::size_t bodyOffset = 0;
};
std::optional<ReplyHeader> TestReplyHeader(std::span<const std::uint8_t> message);

struct UrlEntry {
    std::uint16_t lifetime = 0;
    std::uint16_t urlLength = 0;
    std::string url;
    std::uint8_t authBlockCount = 0;
    std::size_t authBlockOffset = 0;  // where the blocks start in the reply
};

struct ServiceReply {
    std::uint16_t error = 0;
    std::vector<UrlEntry> entries;
};
// A message that fails the header test or is no SrvRply gives error 0 and
// no entries. Entries are read while bytes remain (the count is not
// trusted); one that runs past the end ends the reading.
ServiceReply ReadServiceReply(std::span<const std::uint8_t> message);

struct AttributeReply {
    std::uint16_t error = 0;
    std::optional<std::string> list;  // none: no list could be read
};
AttributeReply ReadAttributeReply(std::span<const std::uint8_t> message);

}  // namespace brisel
