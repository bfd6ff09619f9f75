#include "engine/SNMPPacket.h"

#include <array>
#include <charconv>
#include <utility>

namespace {

constexpr std::uint8_t kSequenceTag = 0x30;
constexpr std::uint8_t kIntegerTag = 0x02;
constexpr std::uint8_t kOctetStringTag = 0x04;
constexpr std::uint8_t kNullTag = 0x05;
constexpr std::uint8_t kOidTag = 0x06;

// 1.3.6.1 and the rest of each base, as content bytes of the OID.
constexpr std::array<std::uint8_t, 8> kMakerPrefix = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x85, 0x66, 0x02};
constexpr std::array<std::uint8_t, 7> kHostResourcesPrefix = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x19, 0x03};

// One binding's OID and NULL value must fit its one-byte SEQUENCE length.
constexpr std::size_t kMaxBindingContent = 127;

}  // namespace

// A bounded cursor over received bytes. Every read checks what remains;
// the element decoders leave the position alone when the tag differs, as
// the caller may then try another type.
class SNMPPacket::Reader {
public:
    enum class Outcome { Ok, WrongTag, Malformed };

    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t Position() const { return m_position; }
    std::size_t Remaining() const { return m_bytes.size() - m_position; }
    std::span<const std::uint8_t> Take(std::size_t count) {
        auto part = m_bytes.subspan(m_position, count);
        m_position += count;
        return part;
    }

    bool Tag(std::uint8_t tag) {
        if (Remaining() == 0 || m_bytes[m_position] != tag) return false;
        ++m_position;
        return true;
    }

    bool SkipByte() {
        if (Remaining() == 0) return false;
        ++m_position;
        return true;
    }

    // Short form, or long form with 1 to 4 length bytes. The indefinite form
    // and longer counts are refused: no reply of ours can need them.
    bool DecodeLength(std::size_t& length) {
        if (Remaining() == 0) return false;
        const std::uint8_t first = m_bytes[m_position++];
        if (first < 0x80) {
            length = first;
            return true;
        }
        const std::size_t count = first & 0x7Fu;
        if (count == 0 || count > 4 || count > Remaining()) return false;
        std::size_t value = 0;
        for (std::size_t i = 0; i < count; ++i) value = (value << 8) | m_bytes[m_position++];
        length = value;
        return true;
    }

    // Big-endian without sign extension (FF reads as 255). Leading zero
    // bytes are allowed; more than 32 significant bits are malformed.
    Outcome DecodeInteger(int& value) {
        const auto content = Element(kIntegerTag);
        if (m_outcome != Outcome::Ok) return m_outcome;
        if (content.empty()) return Outcome::Malformed;
        std::size_t first = 0;
        while (first < content.size() && content[first] == 0) ++first;
        if (content.size() - first > 4) return Outcome::Malformed;
        std::uint32_t accumulated = 0;
        for (std::size_t i = first; i < content.size(); ++i) accumulated = (accumulated << 8) | content[i];
        value = static_cast<int>(accumulated);
        return Outcome::Ok;
    }

    Outcome DecodeOctetString(std::string& text) {
        const auto content = Element(kOctetStringTag);
        if (m_outcome != Outcome::Ok) return m_outcome;
        text.assign(content.begin(), content.end());
        return Outcome::Ok;
    }

    Outcome DecodeOID(std::string& text) {
        const auto content = Element(kOidTag);
        if (m_outcome != Outcome::Ok) return m_outcome;
        text.clear();
        for (const std::uint8_t byte : content) text += std::to_string(byte);
        return Outcome::Ok;
    }

private:
    // Tag, length and content of one primitive element; m_outcome tells why
    // it failed. On WrongTag the position has not moved.
    std::span<const std::uint8_t> Element(std::uint8_t tag) {
        m_outcome = Outcome::Ok;
        if (Remaining() == 0) {
            m_outcome = Outcome::Malformed;
            return {};
        }
        if (m_bytes[m_position] != tag) {
            m_outcome = Outcome::WrongTag;
            return {};
        }
        ++m_position;
        std::size_t length = 0;
        if (!DecodeLength(length) || length > Remaining()) {
            m_outcome = Outcome::Malformed;
            return {};
        }
        return Take(length);
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
    Outcome m_outcome = Outcome::Ok;
};

SNMPPacket::SNMPPacket(int oidBase, int pduType, std::string community, int version, int requestId,
                       int errorStatus, int errorIndex)
    : m_oidBase(oidBase),
      m_pduType(pduType),
      m_community(std::move(community)),
      m_version(version),
      m_requestId(requestId),
      m_errorStatus(errorStatus),
      m_errorIndex(errorIndex) {}

SNMPPacket::~SNMPPacket() = default;

bool SNMPPacket::AddVarBind(std::string_view relativeOid, int index, bool append, bool zeroSuffix) {
    if (index < 0) return false;
    std::string oid(relativeOid);
    oid += '.';
    oid += std::to_string(index);
    if (zeroSuffix) oid += ".0";
    return EncodeVarBind(oid, append);
}

int SNMPPacket::EncodeSubId(std::uint32_t value, std::uint8_t* out) {
    int count = 1;
    for (std::uint32_t rest = value >> 7; rest != 0; rest >>= 7) ++count;
    for (int i = count - 1; i >= 0; --i) {
        const auto group = static_cast<std::uint8_t>((value >> (7 * i)) & 0x7Fu);
        *out++ = static_cast<std::uint8_t>(i == 0 ? group : (group | 0x80u));
    }
    return count;
}

int SNMPPacket::EncodeLength(std::size_t length, std::uint8_t* out) {
    if (length < 0x80) {
        out[0] = static_cast<std::uint8_t>(length);
        return 1;
    }
    int count = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8) ++count;
    out[0] = static_cast<std::uint8_t>(0x80 | count);
    for (int i = 0; i < count; ++i) out[1 + i] = static_cast<std::uint8_t>(length >> (8 * (count - 1 - i)));
    return 1 + count;
}

bool SNMPPacket::EncodeVarBind(std::string_view dottedRelativeOid, bool append) {
    std::vector<std::uint8_t> subIds;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = dottedRelativeOid.find('.', start);
        const std::string_view part =
            dottedRelativeOid.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return false;
        std::uint8_t encoded[5];
        const int count = EncodeSubId(value, encoded);
        subIds.insert(subIds.end(), encoded, encoded + count);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }

    const std::span<const std::uint8_t> prefix = m_oidBase == kMakerBase
                                                     ? std::span<const std::uint8_t>(kMakerPrefix)
                                                     : std::span<const std::uint8_t>(kHostResourcesPrefix);
    const std::size_t oidLength = prefix.size() + subIds.size();
    const std::size_t bindingContent = 2 + oidLength + 2;
    if (bindingContent > kMaxBindingContent) return false;
    const std::size_t written = append ? m_request.size() : 0;
    if (written + 2 + bindingContent > kRequestAreaSize) return false;

    m_request.resize(written);
    m_request.push_back(kSequenceTag);
    m_request.push_back(static_cast<std::uint8_t>(bindingContent));
    m_request.push_back(kOidTag);
    m_request.push_back(static_cast<std::uint8_t>(oidLength));
    m_request.insert(m_request.end(), prefix.begin(), prefix.end());
    m_request.insert(m_request.end(), subIds.begin(), subIds.end());
    m_request.push_back(kNullTag);
    m_request.push_back(0x00);
    return true;
}

bool SNMPPacket::Serialize(std::span<std::uint8_t> out) {
    m_serializedLength = 0;
    if (m_community.size() > kMaxCommunityLength) return false;

    std::uint8_t listLength[5], pduLength[5], messageLength[5];
    const std::size_t listContent = m_request.size();
    const int listLengthSize = EncodeLength(listContent, listLength);
    const std::size_t pduContent = 3 * 3 + 1 + listLengthSize + listContent;
    const int pduLengthSize = EncodeLength(pduContent, pduLength);
    const std::size_t messageContent = 3 + 2 + m_community.size() + 1 + pduLengthSize + pduContent;
    const int messageLengthSize = EncodeLength(messageContent, messageLength);
    const std::size_t total = 1 + messageLengthSize + messageContent;
    if (total > out.size()) return false;

    std::size_t at = 0;
    auto put = [&](std::uint8_t byte) { out[at++] = byte; };
    auto putBytes = [&](const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) put(bytes[i]);
    };
    // Integers carry exactly one content byte: the print servers expect it.
    auto putInteger = [&](int value) {
        put(kIntegerTag);
        put(0x01);
        put(static_cast<std::uint8_t>(value & 0xFF));
    };

    put(kSequenceTag);
    putBytes(messageLength, messageLengthSize);
    putInteger(m_version);
    put(kOctetStringTag);
    put(static_cast<std::uint8_t>(m_community.size()));
    putBytes(reinterpret_cast<const std::uint8_t*>(m_community.data()), m_community.size());
    put(static_cast<std::uint8_t>(m_pduType));
    putBytes(pduLength, pduLengthSize);
    putInteger(m_requestId);
    putInteger(m_errorStatus);
    putInteger(m_errorIndex);
    put(kSequenceTag);
    putBytes(listLength, listLengthSize);
    putBytes(m_request.data(), m_request.size());
    m_serializedLength = static_cast<int>(total);
    return true;
}

int SNMPPacket::ParseResponse(std::span<const std::uint8_t> reply) {
    using Outcome = Reader::Outcome;
    m_bindings.clear();
    Reader reader(reply);
    std::size_t unused = 0;

    if (!reader.Tag(kSequenceTag) || !reader.DecodeLength(unused)) return kSequenceMissing;

    int version = 0;
    if (reader.DecodeInteger(version) != Outcome::Ok) return kElementMissing;
    if (version != 0) return kWrongVersionOrCommunity;

    std::string community;
    if (reader.DecodeOctetString(community) != Outcome::Ok) return kElementMissing;
    if (community != m_community) return kWrongVersionOrCommunity;

    // The PDU tag is taken whatever it is.
    if (!reader.SkipByte() || !reader.DecodeLength(unused)) return kSequenceMissing;

    int requestId = 0, errorStatus = 0, errorIndex = 0;
    if (reader.DecodeInteger(requestId) != Outcome::Ok) return kElementMissing;
    if (reader.DecodeInteger(errorStatus) != Outcome::Ok) return kElementMissing;
    if (errorStatus != 0) return kAgentError;
    if (reader.DecodeInteger(errorIndex) != Outcome::Ok) return kElementMissing;

    std::size_t listLength = 0;
    if (!reader.Tag(kSequenceTag) || !reader.DecodeLength(listLength)) return kSequenceMissing;

    std::size_t consumed = 0;
    while (consumed < listLength) {
        const std::size_t bindingStart = reader.Position();
        std::size_t bindingLength = 0;
        if (!reader.Tag(kSequenceTag) || !reader.DecodeLength(bindingLength)) return kSequenceMissing;
        if (bindingLength > reader.Remaining()) return kSequenceMissing;
        const std::size_t headerLength = reader.Position() - bindingStart;

        // The binding's elements must lie within its own length. A value of
        // another type is left unread, so a further binding fails at once.
        Reader binding(reader.Take(bindingLength));
        VarBind bind;
        if (binding.DecodeOID(bind.oid) != Outcome::Ok) return kElementMissing;
        Outcome value = binding.DecodeInteger(bind.intValue);
        if (value == Outcome::Ok) {
            bind.type = VarBind::kInteger;
        } else if (value == Outcome::WrongTag) {
            value = binding.DecodeOctetString(bind.textValue);
            if (value == Outcome::Ok) bind.type = VarBind::kOctetString;
        }
        if (value == Outcome::Malformed) return kElementMissing;
        if (value == Outcome::WrongTag) {
            if (consumed + headerLength + bindingLength < listLength) return kSequenceMissing;
        } else if (binding.Remaining() != 0 && consumed + headerLength + bindingLength < listLength) {
            // Bytes after the value inside the binding stand where the next
            // binding would start.
            return kSequenceMissing;
        }
        m_bindings.push_back(std::move(bind));
        consumed += headerLength + bindingLength;
    }
    return kParsed;
}
