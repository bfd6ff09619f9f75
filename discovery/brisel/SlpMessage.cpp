#include "discovery/brisel/SlpMessage.h"

#include <cstdio>
#include <limits>
#include <new>

namespace brisel {
namespace {

constexpr std::size_t kMaxText = std::numeric_limits<std::uint16_t>::max();

// Writes into a buffer sized beforehand; the caller checked every length.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : m_out(out) {}
    void U8(std::uint8_t v) { m_out[m_at++] = v; }
    void U16(std::size_t v) {
        U8(static_cast<std::uint8_t>(v >> 8));
        U8(static_cast<std::uint8_t>(v));
    }
    void U24(std::size_t v) {
        U8(static_cast<std::uint8_t>(v >> 16));
        U16(v & 0xFFFF);
    }
    void Text(std::string_view text) {
        U16(text.size());
        for (char c : text) U8(static_cast<std::uint8_t>(c));
    }
    std::size_t At() const { return m_at; }

private:
    std::vector<std::uint8_t>& m_out;
    std::size_t m_at = 0;
};

// Reads big-endian fields within the span; every read checks what is left.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, std::size_t at) : m_bytes(bytes), m_at(at) {}
    bool U8(std::uint8_t& v) {
        if (Left() < 1) return false;
        v = m_bytes[m_at++];
        return true;
    }
    bool U16(std::uint16_t& v) {
        if (Left() < 2) return false;
        v = static_cast<std::uint16_t>(m_bytes[m_at] << 8 | m_bytes[m_at + 1]);
        m_at += 2;
        return true;
    }
    bool Text(std::size_t length, std::string& v) {
        if (Left() < length) return false;
        v.assign(reinterpret_cast<const char*>(m_bytes.data() + m_at), length);
        m_at += length;
        return true;
    }
    bool Skip(std::size_t n) {
        if (Left() < n) return false;
        m_at += n;
        return true;
    }
    std::size_t Left() const { return m_bytes.size() - m_at; }
    std::size_t At() const { return m_at; }
    std::uint16_t Peek16(std::size_t offset) const {
        return static_cast<std::uint16_t>(m_bytes[m_at + offset] << 8 | m_bytes[m_at + offset + 1]);
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at;
};

// The fixed part of an authentication block: descriptor, length, timestamp
// and SPI length. A shorter block length cannot be a block.
constexpr std::size_t kAuthBlockMinimum = 10;

std::optional<std::vector<std::uint8_t>> BuildRequest(std::uint8_t function, std::uint16_t xid,
                                                      std::string_view language, std::string_view prList,
                                                      std::string_view first, std::string_view scopes,
                                                      std::string_view third) {
    for (std::string_view text : {language, prList, first, scopes, third}) {
        if (text.size() > kMaxText) return std::nullopt;
    }
    const std::size_t length = 24 + language.size() + prList.size() + first.size() + scopes.size() + third.size();
    std::vector<std::uint8_t> out;
    try {
        out.resize(length);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    Writer w(out);
    w.U8(2);
    w.U8(function);
    w.U24(length);
    // The request-multicast flag goes on every request, also one sent to a
    // single address or over TCP; the print servers expect it so.
    w.U8(static_cast<std::uint8_t>(kFlagRequestMulticast | (length > kMaxUdpDatagram ? kFlagOverflow : 0)));
    w.U8(0);
    w.U24(0);
    w.U16(xid);
    w.Text(language);
    w.Text(prList);
    w.Text(first);
    w.Text(scopes);
    w.Text(third);
    w.U16(0);  // no SLP SPI
    return out;
}

}  // namespace

std::string BuildPrList(std::span<const std::uint32_t> responders) {
    std::string list;
    for (const std::uint32_t address : responders) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&address);
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        if (!list.empty()) list += ',';
        list += text;
    }
    return list;
}

std::optional<std::vector<std::uint8_t>> BuildServiceRequest(std::uint16_t xid, std::string_view language,
                                                             std::string_view prList, std::string_view serviceType,
                                                             std::string_view scopes, std::string_view predicate) {
    return BuildRequest(kServiceRequest, xid, language, prList, serviceType, scopes, predicate);
}

std::optional<std::vector<std::uint8_t>> BuildAttributeRequest(std::uint16_t xid, std::string_view language,
                                                               std::string_view prList, std::string_view url,
                                                               std::string_view scopes, std::string_view tags) {
    return BuildRequest(kAttributeRequest, xid, language, prList, url, scopes, tags);
}

std::optional<ReplyHeader> TestReplyHeader(std::span<const std::uint8_t> m) {
    if (m.size() < 16 || m[0] != 2) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(m[2]) << 16 | static_cast<std::size_t>(m[3]) << 8 | m[4];
    if (length != m.size()) return std::nullopt;
    if ((m[5] & 0x1F) != 0 || m[6] != 0) return std::nullopt;
    const std::size_t headerLength = 14 + (static_cast<std::size_t>(m[12]) << 8 | m[13]);
    if (headerLength >= length) return std::nullopt;
    return ReplyHeader{m[1], headerLength};
}

ServiceReply ReadServiceReply(std::span<const std::uint8_t> message) {
    ServiceReply reply;
    const auto header = TestReplyHeader(message);
    if (!header || header->function != kServiceReply) return reply;
    Reader r(message, header->bodyOffset);
    std::uint16_t ignoredCount = 0;
    if (!r.U16(reply.error) || reply.error != 0) return reply;
    if (!r.U16(ignoredCount)) return reply;
    while (r.Left() > 0) {
        UrlEntry entry;
        std::uint8_t reserved = 0;
        if (!r.U8(reserved) || !r.U16(entry.lifetime) || !r.U16(entry.urlLength) ||
            !r.Text(entry.urlLength, entry.url) || !r.U8(entry.authBlockCount)) {
            break;
        }
        entry.authBlockOffset = r.At();
        bool whole = true;
        for (unsigned i = 0; i < entry.authBlockCount && whole; ++i) {
            // The block length (bytes 2-3) counts the whole block.
            whole = r.Left() >= kAuthBlockMinimum;
            if (!whole) break;
            const std::uint16_t blockLength = r.Peek16(2);
            whole = blockLength >= kAuthBlockMinimum && r.Skip(blockLength);
        }
        if (!whole) break;
        reply.entries.push_back(std::move(entry));
    }
    return reply;
}

AttributeReply ReadAttributeReply(std::span<const std::uint8_t> message) {
    AttributeReply reply;
    const auto header = TestReplyHeader(message);
    if (!header || header->function != kAttributeReply) return reply;
    Reader r(message, header->bodyOffset);
    std::uint16_t length = 0;
    if (!r.U16(reply.error) || reply.error != 0) return reply;
    std::string list;
    if (r.U16(length) && r.Text(length, list)) reply.list = std::move(list);
    return reply;
}

}  // namespace brisel
