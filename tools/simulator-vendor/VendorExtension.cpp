#include "tools/simulator-vendor/VendorExtension.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace simulator::vendor {
namespace {

constexpr std::uint32_t kEnterprise = 742;
constexpr char kServiceType[] = "service:quelnode.velk";

// Bounded big-endian reads; every failure leaves the reader failed.
class Reader {
public:
    Reader(std::span<const std::uint8_t> in, std::size_t pos = 0) : m_in(in), m_pos(pos) {}
    bool Number(std::uint32_t& value, int bytes) {
        if (m_pos > m_in.size() || m_in.size() - m_pos < static_cast<std::size_t>(bytes)) return false;
        value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | m_in[m_pos++];
        return true;
    }
    bool Text(std::string& text) {
        std::uint32_t length = 0;
        if (!Number(length, 2) || m_in.size() - m_pos < length) return false;
        text.assign(reinterpret_cast<const char*>(m_in.data() + m_pos), length);
        m_pos += length;
        return true;
    }
    std::size_t Position() const { return m_pos; }

private:
    std::span<const std::uint8_t> m_in;
    std::size_t m_pos;
};

void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void PutText(std::vector<std::uint8_t>& out, std::string_view text) {
    Put(out, static_cast<std::uint32_t>(text.size()), 2);
    out.insert(out.end(), text.begin(), text.end());
}
void Patch(std::vector<std::uint8_t>& out, std::size_t pos, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[pos + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

struct Request {
    std::uint32_t xid = 0;
    std::string language;
    std::string prList;
    std::string serviceType;
    std::string scopes;
    std::string predicate;
    std::span<const std::uint8_t> extension;  // from its first byte to the message end
    std::uint32_t subtype = 0;
};

bool Decode(std::span<const std::uint8_t> bytes, Request& request) {
    Reader reader(bytes);
    std::uint32_t version = 0, function = 0, length = 0, flags = 0, next = 0, spi = 0;
    std::string spiText;
    if (!reader.Number(version, 1) || !reader.Number(function, 1) || !reader.Number(length, 3) ||
        !reader.Number(flags, 2) || !reader.Number(next, 3) || !reader.Number(request.xid, 2) ||
        !reader.Text(request.language)) {
        return false;
    }
    if (version != 2 || function != 1 || length > bytes.size() || length < reader.Position()) return false;
    const auto message = bytes.first(length);
    Reader body(message, reader.Position());
    if (!body.Text(request.prList) || !body.Text(request.serviceType) || !body.Text(request.scopes) ||
        !body.Text(request.predicate) || !body.Text(spiText)) {
        return false;
    }
    (void)spi;
    if (next == 0 || next < body.Position() || next + 13 > message.size()) return false;
    request.extension = message.subspan(next);
    Reader extension(request.extension);
    std::uint32_t id = 0, nextExtension = 0, enterprise = 0;
    if (!extension.Number(id, 2) || !extension.Number(nextExtension, 3) || !extension.Number(enterprise, 4) ||
        !extension.Number(request.subtype, 2)) {
        return false;
    }
    return id == 3 && enterprise == kEnterprise;
}

bool ListHas(std::string_view list, std::string_view item) {
    while (true) {
        const std::size_t comma = list.find(',');
        if (EqualNoCase(Trim(list.substr(0, comma)), item)) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

std::string DottedSerial(const std::array<std::uint8_t, 6>& hardwareAddress) {
    std::string text;
    for (std::size_t i = 0; i < hardwareAddress.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof(pair), i == 0 ? "%02X" : ".%02X", hardwareAddress[i]);
        text += pair;
    }
    return text;
}

// A small LDAPv3 filter evaluator: (a=v), (&...), (|...), (!...). Equality
// without case; a print server without an address knows no type yet.
class Filter {
public:
    Filter(std::string_view text, const PrintServerState& state) : m_text(text), m_state(state) {}
    std::optional<bool> Evaluate() {
        auto result = Item();
        if (!result || m_pos != m_text.size()) return std::nullopt;
        return result;
    }

private:
    std::optional<bool> Item() {
        if (m_pos >= m_text.size() || m_text[m_pos] != '(') return std::nullopt;
        ++m_pos;
        if (m_pos >= m_text.size()) return std::nullopt;
        const char op = m_text[m_pos];
        std::optional<bool> result;
        if (op == '&' || op == '|') {
            ++m_pos;
            bool value = op == '&';
            int count = 0;
            while (m_pos < m_text.size() && m_text[m_pos] == '(') {
                auto item = Item();
                if (!item) return std::nullopt;
                value = op == '&' ? value && *item : value || *item;
                ++count;
            }
            if (count == 0) return std::nullopt;
            result = value;
        } else if (op == '!') {
            ++m_pos;
            auto item = Item();
            if (!item) return std::nullopt;
            result = !*item;
        } else {
            const std::size_t close = m_text.find(')', m_pos);
            if (close == std::string_view::npos) return std::nullopt;
            const std::string_view comparison = m_text.substr(m_pos, close - m_pos);
            const std::size_t equals = comparison.find('=');
            if (equals == std::string_view::npos) return std::nullopt;
            result = Compare(Trim(comparison.substr(0, equals)), Trim(comparison.substr(equals + 1)));
            m_pos = close;
        }
        if (m_pos >= m_text.size() || m_text[m_pos] != ')') return std::nullopt;
        ++m_pos;
        return result;
    }

    bool Compare(std::string_view name, std::string_view value) const {
        if (EqualNoCase(name, "serial number")) return EqualNoCase(value, DottedSerial(m_state.hardwareAddress));
        if (EqualNoCase(name, "type")) return m_state.ipAddress.has_value() && EqualNoCase(value, m_state.type);
        return false;
    }

    std::string_view m_text;
    const PrintServerState& m_state;
    std::size_t m_pos = 0;
};

std::string Escape(std::string_view value) {
    static const std::string_view reserved = "(),\\!<=>~";
    std::string out;
    for (const char c : value) {
        if (reserved.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20) {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "\\%02x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Url(const PrintServerState& state) {
    return std::string(kServiceType) + "://" +
           (state.ipAddress ? Ipv4Text(*state.ipAddress) : state.responderAddress);
}

// Header and URL entry of a SrvRply; returns where the next-extension
// offset goes, to be patched once the extension's place is known.
void StartReply(std::vector<std::uint8_t>& out, const Request& request, const PrintServerState& state) {
    Put(out, 2, 1);
    Put(out, 2, 1);    // SrvRply
    Put(out, 0, 3);    // length, patched
    Put(out, 0, 2);    // flags
    Put(out, 0, 3);    // next-extension offset, patched
    Put(out, request.xid, 2);
    PutText(out, request.language);
    Put(out, 0, 2);    // error code
    Put(out, 1, 2);    // one URL entry
    Put(out, 0, 1);
    Put(out, 0xFFFF, 2);
    PutText(out, Url(state));
    Put(out, 0, 1);    // no authentication blocks
    Patch(out, 7, static_cast<std::uint32_t>(out.size()), 3);
}

void FinishReply(std::vector<std::uint8_t>& out) { Patch(out, 2, static_cast<std::uint32_t>(out.size()), 3); }

void PutExtensionStart(std::vector<std::uint8_t>& out, std::uint32_t subtype) {
    Put(out, 3, 2);
    Put(out, 0, 3);
    Put(out, kEnterprise, 4);
    Put(out, subtype, 2);
}

VendorOutcome AnswerDiscovery(const PrintServerState& state, const Request& request, std::vector<std::uint8_t>& reply) {
    const auto matched = request.predicate.empty() ? std::optional<bool>(state.ipAddress.has_value())
                                                   : Filter(request.predicate, state).Evaluate();
    if (!matched) return VendorOutcome::Malformed;
    if (!*matched) return VendorOutcome::NotForUs;

    std::string attributes = "(SERIAL NUMBER=" + DottedSerial(state.hardwareAddress) + "),(TYPE=" + Escape(state.type) + ")";
    attributes += (state.type == "PS" ? ",(PS NAME=" : ",(SMB NAME=") + Escape(state.name) + ")";
    attributes += ",(PRODUCTNAME=" + Escape(state.productName) + "),(SWREVISION=" + Escape(state.swRevision) + ")";

    StartReply(reply, request, state);
    const std::size_t extensionStart = reply.size();
    PutExtensionStart(reply, 1);
    Put(reply, 0, 2);  // length of the rest, patched
    Put(reply, 32, 1);
    Put(reply, state.flags, 2);
    reply.insert(reply.end(), state.hardwareAddress.begin(), state.hardwareAddress.end());
    PutText(reply, attributes);
    if (state.ipAddress) {
        const Ipv4* addresses[] = {&*state.ipAddress, &state.subnetMask, &state.gateway};
        for (std::uint32_t type = 1; type <= 3; ++type) {
            Put(reply, type, 1);
            Put(reply, 4, 1);
            reply.insert(reply.end(), addresses[type - 1]->begin(), addresses[type - 1]->end());
        }
    }
    Put(reply, 4, 1);
    Put(reply, 1, 1);
    Put(reply, (state.flags & 0x4) != 0 ? 1 : 0, 1);
    if (!state.name.empty()) {
        Put(reply, 5, 1);
        Put(reply, static_cast<std::uint32_t>(std::min<std::size_t>(state.name.size(), 255)), 1);
        reply.insert(reply.end(), state.name.begin(), state.name.begin() + std::min<std::size_t>(state.name.size(), 255));
    }
    Put(reply, 0, 2);  // end of the TLVs, the last two bytes of the message
    Patch(reply, extensionStart + 11, static_cast<std::uint32_t>(reply.size() - extensionStart - 13), 2);
    FinishReply(reply);
    return VendorOutcome::Discovered;
}

void BuildConfigReply(const PrintServerState& state, const Request& request, std::uint8_t result,
                      std::vector<std::uint8_t>& reply) {
    StartReply(reply, request, state);
    PutExtensionStart(reply, 2);
    Put(reply, 14, 2);
    Put(reply, 1, 1);
    Put(reply, result, 1);
    Put(reply, 0x8000, 2);
    reply.insert(reply.end(), state.hardwareAddress.begin(), state.hardwareAddress.end());
    Put(reply, 0, 2);  // no TLVs
    Put(reply, 0, 2);  // no signature
    FinishReply(reply);
}

VendorOutcome AnswerConfiguration(PrintServerState& state, const Request& request, std::vector<std::uint8_t>& reply) {
    const auto ext = request.extension;
    if (ext.size() < 43) return VendorOutcome::Malformed;
    const std::size_t rest = static_cast<std::size_t>(ext[11]) << 8 | ext[12];
    if (rest < 30 || ext.size() < 13 + rest || ext[13] != 1) return VendorOutcome::Malformed;
    const std::size_t n = rest - 30;
    if (!std::equal(state.hardwareAddress.begin(), state.hardwareAddress.end(), ext.begin() + 17)) {
        return VendorOutcome::NotForUs;
    }
    if (ext[23 + n] != 0 || ext[24 + n] != 0 || ext[25 + n] != 0 || ext[26 + n] != 16) return VendorOutcome::Malformed;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const std::string& key = state.password;
    if (HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), ext.data() + 9, 16 + n, digest, &digestLength) ==
            nullptr ||
        digestLength != 16 || CRYPTO_memcmp(digest, ext.data() + 27 + n, 16) != 0) {
        BuildConfigReply(state, request, 1, reply);
        return VendorOutcome::Refused;
    }

    PrintServerState updated = state;
    bool acceptable = true;
    for (std::size_t pos = 23; pos < 23 + n;) {
        if (pos + 2 > 23 + n) {
            acceptable = false;
            break;
        }
        const std::uint8_t type = ext[pos];
        const std::uint8_t length = ext[pos + 1];
        if (pos + 2 + length > 23 + n) {
            acceptable = false;
            break;
        }
        const auto value = ext.subspan(pos + 2, length);
        if (type >= 1 && type <= 3 && length == 4) {
            const Ipv4 address{value[0], value[1], value[2], value[3]};
            if (type == 1) updated.ipAddress = address;
            if (type == 2) updated.subnetMask = address;
            if (type == 3) updated.gateway = address;
        } else if (type == 4 && length == 1 && value[0] <= 1) {
            updated.flags = static_cast<std::uint16_t>(value[0] == 1 ? (updated.flags | 0x4) : (updated.flags & ~0x4));
        } else {
            acceptable = false;
            break;
        }
        pos += 2 + length;
    }
    const Ipv4 none{0, 0, 0, 0};
    const Ipv4 broadcast{255, 255, 255, 255};
    if (updated.ipAddress && (*updated.ipAddress == none || *updated.ipAddress == broadcast)) acceptable = false;
    if (!acceptable) {
        BuildConfigReply(state, request, 2, reply);
        return VendorOutcome::Unacceptable;
    }
    BuildConfigReply(updated, request, 0, reply);
    state = std::move(updated);
    return VendorOutcome::Configured;
}

}  // namespace

bool IsVendorRequest(std::span<const std::uint8_t> request) {
    Request decoded;
    return Decode(request, decoded);
}

VendorOutcome HandleVendorRequest(PrintServerState& state, std::span<const std::uint8_t> request,
                                  std::vector<std::uint8_t>& reply) {
    reply.clear();
    Request decoded;
    if (!Decode(request, decoded)) return VendorOutcome::NotForUs;
    if (!EqualNoCase(decoded.serviceType, kServiceType) || !ListHas(decoded.scopes, "742")) {
        return VendorOutcome::NotForUs;
    }
    // A print server that has answered already stays silent.
    if (!state.responderAddress.empty() && ListHas(decoded.prList, state.responderAddress)) {
        return VendorOutcome::NotForUs;
    }
    if (decoded.subtype == 1) return AnswerDiscovery(state, decoded, reply);
    if (decoded.subtype == 2) return AnswerConfiguration(state, decoded, reply);
    return VendorOutcome::Malformed;
}

std::optional<std::array<std::uint8_t, 6>> ParseSerial(std::string_view text) {
    if (text.size() != 12) return std::nullopt;
    std::array<std::uint8_t, 6> bytes{};
    for (std::size_t i = 0; i < 12; ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return std::nullopt;
        bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | digit);
    }
    return bytes;
}

std::optional<Ipv4> ParseIpv4(std::string_view text) {
    Ipv4 address{};
    unsigned values[4];
    char tail = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%3u.%3u.%3u.%3u%c", &values[0], &values[1], &values[2], &values[3], &tail) != 4) {
        return std::nullopt;
    }
    for (int i = 0; i < 4; ++i) {
        if (values[i] > 255) return std::nullopt;
        address[i] = static_cast<std::uint8_t>(values[i]);
    }
    return address;
}

std::string Ipv4Text(const Ipv4& address) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return text;
}

std::string SerialText(const std::array<std::uint8_t, 6>& hardwareAddress) {
    std::string text = DottedSerial(hardwareAddress);
    std::erase(text, '.');
    return text;
}

}  // namespace simulator::vendor
