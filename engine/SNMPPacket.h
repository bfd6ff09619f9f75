#pragma once
// One SNMP version 1 message of the few kinds the engine exchanges with a
// print server: a GetRequest or GetNextRequest whose bindings carry NULL
// values, and the GetResponse that answers it. The request is BER written by
// hand with the fixed simplifications the print servers accept (one-byte
// integers, one-byte binding lengths); the reply is read leniently but never
// past the bytes received.
//
// A packet is built, sent and parsed by one thread and then discarded; it
// holds no resources. The status tray program links the same codec.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One decoded variable binding of a reply.
struct VarBind {
    static constexpr int kOther = 0;
    static constexpr int kInteger = 1;
    static constexpr int kOctetString = 2;

    // The decimal value of each OID content byte, concatenated without
    // separators; kept for diagnostics, matched by no caller.
    std::string oid;
    int type = kOther;
    int intValue = 0;       // type kInteger only
    std::string textValue;  // type kOctetString only: the raw bytes
};

class SNMPPacket {
public:
    // OID bases: the maker's private subtree and the Host Resources devices.
    static constexpr int kMakerBase = 0;          // 1.3.6.1.4.1.742.2
    static constexpr int kHostResourcesBase = 1;  // 1.3.6.1.2.1.25.3
    static constexpr int kGetRequest = 0xA0;
    static constexpr int kGetNextRequest = 0xA1;

    // Result codes of ParseResponse.
    static constexpr int kParsed = 0;
    static constexpr int kSequenceMissing = 1;
    static constexpr int kElementMissing = 2;
    static constexpr int kWrongVersionOrCommunity = 3;
    static constexpr int kAgentError = 4;

    // Capacity of the encoded bindings of one request.
    static constexpr std::size_t kRequestAreaSize = 1024;
    // The longest community the one-byte OCTET STRING length can announce.
    static constexpr std::size_t kMaxCommunityLength = 127;

    SNMPPacket(int oidBase, int pduType, std::string community, int version = 0, int requestId = 0,
               int errorStatus = 0, int errorIndex = 0);
    virtual ~SNMPPacket();

    // relativeOid + "." + index (+ ".0" with zeroSuffix), then EncodeVarBind.
    // False for a negative index or when the binding cannot be encoded.
    [[nodiscard]] bool AddVarBind(std::string_view relativeOid, int index, bool append, bool zeroSuffix);
    // Encodes one binding with a NULL value below the packet's OID base.
    // Without append the request starts afresh with this binding. False (the
    // request unchanged) when a part of the OID is not a decimal number of at
    // most 32 bits, the binding is too long for its one-byte length, or the
    // request area is full.
    [[nodiscard]] bool EncodeVarBind(std::string_view dottedRelativeOid, bool append);

    // Writes the whole message into out and records its length. False (out
    // untouched, length 0) when it does not fit or the community is longer
    // than kMaxCommunityLength.
    [[nodiscard]] bool Serialize(std::span<std::uint8_t> out);
    int GetLength() const { return m_serializedLength; }

    // Decodes one received datagram (exactly the bytes received) and appends
    // a VarBind per binding; answers one of the result codes above. Reads
    // nothing outside `reply`.
    int ParseResponse(std::span<const std::uint8_t> reply);
    const std::vector<VarBind>& Bindings() const { return m_bindings; }

    // Base-128 sub-identifier, high bit on every byte but the last: 1 to 5
    // bytes for the whole 32-bit range. `out` must hold 5 bytes.
    static int EncodeSubId(std::uint32_t value, std::uint8_t* out);
    // BER definite length in its shortest form (short up to 127); `out` must
    // hold 5 bytes.
    static int EncodeLength(std::size_t length, std::uint8_t* out);

private:
    class Reader;

    int m_oidBase;
    int m_pduType;
    std::string m_community;
    int m_version;
    int m_requestId;
    int m_errorStatus;
    int m_errorIndex;
    std::vector<std::uint8_t> m_request;  // encoded bindings; at most kRequestAreaSize bytes
    int m_serializedLength = 0;
    std::vector<VarBind> m_bindings;
};
