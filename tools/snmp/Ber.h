#pragma once
// A BER writer and a minimal request reader for the SNMP test peers, kept
// apart from the engine's codec so a fault there cannot hide in both ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snmppeer {

using Bytes = std::vector<std::uint8_t>;

Bytes Tlv(std::uint8_t tag, const Bytes& content);
Bytes Integer(long long value);  // shortest two's complement
Bytes OctetString(std::string_view text);
Bytes OctetString(const Bytes& bytes);
Bytes Null();
Bytes Oid(std::string_view dotted);  // "1.3.6.1...": at least two parts
Bytes Sequence(const Bytes& content);

struct Binding {
    std::string oid;  // dotted
    Bytes value;      // one encoded element
};

// An SNMP message of version `version` (0 = v1).
Bytes Message(int version, std::string_view community, std::uint8_t pduTag, long long requestId, int errorStatus,
              int errorIndex, const std::vector<Binding>& bindings);
// A v1 GetResponse.
Bytes Response(std::string_view community, const std::vector<Binding>& bindings, int errorStatus = 0,
               int errorIndex = 0);

// What a test peer needs of a request: its community, PDU tag and the OIDs
// of its bindings. Empty when the datagram is not such a message.
struct Request {
    int version = 0;
    std::string community;
    std::uint8_t pduTag = 0;
    long long requestId = 0;
    std::vector<std::string> oids;  // dotted
};
std::optional<Request> ReadRequest(const Bytes& datagram);

}  // namespace snmppeer
