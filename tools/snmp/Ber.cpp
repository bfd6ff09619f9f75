#include "tools/snmp/Ber.h"

#include <charconv>

namespace snmppeer {
namespace {

void AppendBase128(Bytes& out, unsigned long long value) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<std::uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
    out.insert(out.end(), groups.begin(), groups.end());
}

class Cursor {
public:
    explicit Cursor(const Bytes& bytes, std::size_t begin = 0, std::size_t end = std::string::npos)
        : m_bytes(bytes), m_at(begin), m_end(end == std::string::npos ? bytes.size() : end) {}

    // Reads tag and length; the content is [Position(), Position() + length).
    bool Header(std::uint8_t& tag, std::size_t& length) {
        if (m_at >= m_end) return false;
        tag = m_bytes[m_at++];
        if (m_at >= m_end) return false;
        const std::uint8_t first = m_bytes[m_at++];
        if (first < 0x80) {
            length = first;
        } else {
            const std::size_t count = first & 0x7F;
            if (count == 0 || count > 4 || m_end - m_at < count) return false;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = (length << 8) | m_bytes[m_at++];
        }
        return length <= m_end - m_at;
    }
    bool Expect(std::uint8_t wanted, std::size_t& length) {
        std::uint8_t tag = 0;
        return Header(tag, length) && tag == wanted;
    }
    std::size_t Position() const { return m_at; }
    void Skip(std::size_t count) { m_at += count; }
    bool ReadInteger(long long& value) {
        std::size_t length = 0;
        if (!Expect(0x02, length) || length == 0 || length > 8) return false;
        value = (m_bytes[m_at] & 0x80) != 0 ? -1 : 0;
        for (std::size_t i = 0; i < length; ++i) value = static_cast<long long>((static_cast<unsigned long long>(value) << 8) | m_bytes[m_at++]);
        return true;
    }

private:
    const Bytes& m_bytes;
    std::size_t m_at;
    std::size_t m_end;
};

}  // namespace

Bytes Tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        Bytes length;
        for (std::size_t rest = n; rest != 0; rest >>= 8) length.insert(length.begin(), static_cast<std::uint8_t>(rest));
        out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Integer(long long value) {
    Bytes content;
    for (int shift = 56; shift >= 0; shift -= 8) content.push_back(static_cast<std::uint8_t>(value >> shift));
    // Drop leading bytes that only repeat the sign.
    while (content.size() > 1 && ((content[0] == 0x00 && (content[1] & 0x80) == 0) ||
                                  (content[0] == 0xFF && (content[1] & 0x80) != 0))) {
        content.erase(content.begin());
    }
    return Tlv(0x02, content);
}

Bytes OctetString(std::string_view text) { return Tlv(0x04, Bytes(text.begin(), text.end())); }
Bytes OctetString(const Bytes& bytes) { return Tlv(0x04, bytes); }
Bytes Null() { return Tlv(0x05, {}); }
Bytes Sequence(const Bytes& content) { return Tlv(0x30, content); }

Bytes Oid(std::string_view dotted) {
    std::vector<unsigned long long> parts;
    std::size_t start = 0;
    while (start <= dotted.size()) {
        const std::size_t dot = dotted.find('.', start);
        const std::string_view part = dotted.substr(start, dot == std::string_view::npos ? dotted.size() - start : dot - start);
        unsigned long long value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    Bytes content;
    if (parts.size() >= 2) {
        AppendBase128(content, parts[0] * 40 + parts[1]);
        for (std::size_t i = 2; i < parts.size(); ++i) AppendBase128(content, parts[i]);
    }
    return Tlv(0x06, content);
}

Bytes Message(int version, std::string_view community, std::uint8_t pduTag, long long requestId, int errorStatus,
              int errorIndex, const std::vector<Binding>& bindings) {
    Bytes list;
    for (const auto& binding : bindings) {
        Bytes one = Oid(binding.oid);
        one.insert(one.end(), binding.value.begin(), binding.value.end());
        const Bytes sequence = Sequence(one);
        list.insert(list.end(), sequence.begin(), sequence.end());
    }
    Bytes pdu = Integer(requestId);
    for (const Bytes& part : {Integer(errorStatus), Integer(errorIndex), Sequence(list)}) {
        pdu.insert(pdu.end(), part.begin(), part.end());
    }
    Bytes message = Integer(version);
    for (const Bytes& part : {OctetString(community), Tlv(pduTag, pdu)}) {
        message.insert(message.end(), part.begin(), part.end());
    }
    return Sequence(message);
}

Bytes Response(std::string_view community, const std::vector<Binding>& bindings, int errorStatus, int errorIndex) {
    return Message(0, community, 0xA2, 0, errorStatus, errorIndex, bindings);
}

std::optional<Request> ReadRequest(const Bytes& datagram) {
    Cursor cursor(datagram);
    std::size_t length = 0;
    Request request;
    long long version = 0;
    if (!cursor.Expect(0x30, length) || !cursor.ReadInteger(version)) return std::nullopt;
    request.version = static_cast<int>(version);
    if (!cursor.Expect(0x04, length)) return std::nullopt;
    request.community.assign(datagram.begin() + static_cast<std::ptrdiff_t>(cursor.Position()),
                             datagram.begin() + static_cast<std::ptrdiff_t>(cursor.Position() + length));
    cursor.Skip(length);
    std::uint8_t tag = 0;
    long long ignored = 0;
    if (!cursor.Header(tag, length) || !cursor.ReadInteger(request.requestId) || !cursor.ReadInteger(ignored) ||
        !cursor.ReadInteger(ignored) || !cursor.Expect(0x30, length)) {
        return std::nullopt;
    }
    request.pduTag = tag;
    const std::size_t listEnd = cursor.Position() + length;
    while (cursor.Position() < listEnd) {
        std::size_t bindingLength = 0, oidLength = 0;
        if (!cursor.Expect(0x30, bindingLength)) return std::nullopt;
        const std::size_t bindingEnd = cursor.Position() + bindingLength;
        if (!cursor.Expect(0x06, oidLength) || oidLength == 0 || cursor.Position() + oidLength > bindingEnd) {
            return std::nullopt;
        }
        std::string dotted;
        unsigned long long value = 0;
        bool first = true;
        for (std::size_t i = 0; i < oidLength; ++i) {
            const std::uint8_t byte = datagram[cursor.Position() + i];
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) != 0) continue;
            if (first) {
                dotted = std::to_string(value < 80 ? value / 40 : 2) + "." + std::to_string(value < 80 ? value % 40 : value - 80);
                first = false;
            } else {
                dotted += "." + std::to_string(value);
            }
            value = 0;
        }
        request.oids.push_back(dotted);
        cursor.Skip(bindingEnd - cursor.Position());
    }
    return request;
}

}  // namespace snmppeer
