#pragma once
// Reads the datagrams an exchange receives: the reply header against the
// request, the dispatch by message type and request kind, the service
// reply with the discovery extension (one SrvAttr per URL entry) and the
// service reply with the IP-configuration extension (a result code). Every
// read is bounded by the datagram and its own length field: replies come
// from any host of the network.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/tavrin/SlpCodes.h"
#include "discovery/tavrin/Tavrin.h"

namespace tavrin {

// Called with each record read and a last-call flag (0 found, 1 the end
// record); returns 1 to end the exchange, 0 to go on.
using RecordCallback = std::function<int(const SrvAttr& record, int lastCall)>;

struct ReplyContext {
    RequestKind kind = RequestKind::Other;
    std::span<const std::uint8_t> request;
    RecordCallback callback;
    std::optional<int>* resultSlot = nullptr;  // the set's result
};

// One datagram, or the end call when `lastOne` comes in set. `lastOne` is
// set when the exchange is complete. 0 or an error code.
int process_reply(const ReplyContext& context, std::span<const std::uint8_t> reply, bool& lastOne);

struct ReplyHeader {
    std::uint32_t version = 0;
    std::uint32_t functionId = 0;
    std::uint32_t length = 0;
    std::uint32_t xid = 0;
    std::uint32_t flags = 0;
    std::string language;
    std::uint32_t errorCode = 0;  // low byte of the body's first field
    std::size_t bodyOffset = 0;
    std::size_t extensionOffset = 0;
};

// `reply` is cut to the header's length field when the header is sound.
int get_header(std::span<const std::uint8_t> request, std::span<const std::uint8_t>& reply, ReplyHeader& header);

// Reads one URL entry at `pos`, moving it past the entry.
int get_urlentry(std::span<const std::uint8_t> message, std::size_t& pos, std::string& url);

int process_srvdescrply(const ReplyContext& context, std::span<const std::uint8_t> message,
                        const ReplyHeader& header, bool& lastOne);
int process_srvipconfigrply(const ReplyContext& context, std::span<const std::uint8_t> message,
                            const ReplyHeader& header, bool& lastOne);

// The result a service reply's error code maps to.
int MapReplyError(std::uint32_t lowByte);

// Attribute list reading, public for its tests.
struct Attribute {
    std::u16string name;
    std::u16string value;  // the first value, unescaped and decoded
    std::string rawValue;  // the 8-bit text between "=" and ")"
};
std::vector<Attribute> ReadAttributeList(std::string_view list);
// UTF-8 with one- to three-byte sequences only; nullopt when malformed.
std::optional<std::u16string> DecodeAttributeUtf8(std::string_view text);

}  // namespace tavrin
