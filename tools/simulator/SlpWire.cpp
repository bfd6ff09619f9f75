#include "tools/simulator/SlpWire.h"

#include <strings.h>

#include <sstream>

namespace simulator::slp {
namespace {

// Reads big-endian fields from a span and refuses anything past its end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool U8(std::uint8_t& v) {
        if (m_at + 1 > m_bytes.size()) return false;
        v = m_bytes[m_at++];
        return true;
    }
    bool U16(std::uint16_t& v) {
        if (m_at + 2 > m_bytes.size()) return false;
        v = static_cast<std::uint16_t>(m_bytes[m_at] << 8 | m_bytes[m_at + 1]);
        m_at += 2;
        return true;
    }
    bool Skip(std::size_t n) {
        if (n > m_bytes.size() - m_at) return false;
        m_at += n;
        return true;
    }
    bool Text(std::string& v) {
        std::uint16_t length = 0;
        if (!U16(length) || length > m_bytes.size() - m_at) return false;
        v.assign(reinterpret_cast<const char*>(m_bytes.data() + m_at), length);
        m_at += length;
        return true;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

void Put16(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
    Put16(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

std::vector<std::uint8_t> Header(const Request& request, std::uint8_t function) {
    std::vector<std::uint8_t> out{2, function, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(out, request.xid);
    PutText(out, request.language);
    return out;
}

void Finish(std::vector<std::uint8_t>& out, std::uint8_t flags) {
    const std::size_t length = out.size();
    out[2] = static_cast<std::uint8_t>(length >> 16);
    out[3] = static_cast<std::uint8_t>(length >> 8);
    out[4] = static_cast<std::uint8_t>(length);
    out[5] = flags;
}

bool TagMatches(const std::string& name, const std::string& tag) {
    if (!tag.empty() && tag.back() == '*') {
        const std::size_t n = tag.size() - 1;
        return name.size() >= n && ::strncasecmp(name.c_str(), tag.c_str(), n) == 0;
    }
    return name.size() == tag.size() && ::strncasecmp(name.c_str(), tag.c_str(), name.size()) == 0;
}

std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto first = item.find_first_not_of(' ');
        const auto last = item.find_last_not_of(' ');
        if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
    }
    return items;
}

}  // namespace

std::optional<std::size_t> MessageLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 5) return std::nullopt;
    return static_cast<std::size_t>(bytes[2]) << 16 | static_cast<std::size_t>(bytes[3]) << 8 | bytes[4];
}

std::optional<Request> ParseRequest(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 14 || bytes[0] != 2) return std::nullopt;
    if (MessageLength(bytes) != bytes.size()) return std::nullopt;
    Request request;
    request.function = bytes[1];
    request.flags = bytes[5];
    // An extension offset that is not 0 is allowed; these servers read no extension.
    Reader reader(bytes);
    if (!reader.Skip(10) || !reader.U16(request.xid) || !reader.Text(request.language)) return std::nullopt;
    if (request.function != kSrvRqst && request.function != kAttrRqst) return std::nullopt;
    std::string spi;
    if (!reader.Text(request.prList) || !reader.Text(request.first) || !reader.Text(request.scopes) ||
        !reader.Text(request.third) || !reader.Text(spi)) {
        return std::nullopt;
    }
    return request;
}

std::vector<std::uint8_t> BuildServiceReply(const Request& request, std::uint16_t error,
                                            const std::vector<UrlEntry>& entries, std::size_t limit) {
    auto out = Header(request, kSrvRply);
    Put16(out, error);
    const std::size_t countAt = out.size();
    Put16(out, 0);
    std::size_t count = 0;
    std::uint8_t flags = 0;
    for (const auto& entry : entries) {
        const std::size_t entrySize = 1 + 2 + 2 + entry.url.size() + 1;
        if (out.size() + entrySize > limit) {
            flags |= kFlagOverflow;
            break;
        }
        out.push_back(0);
        Put16(out, entry.lifetime);
        PutText(out, entry.url);
        out.push_back(0);  // no URL authentication blocks
        ++count;
    }
    out[countAt] = static_cast<std::uint8_t>(count >> 8);
    out[countAt + 1] = static_cast<std::uint8_t>(count);
    Finish(out, flags);
    return out;
}

std::vector<std::uint8_t> BuildAttributeReply(const Request& request, std::uint16_t error,
                                              const std::string& attributeList, std::size_t limit) {
    auto out = Header(request, kAttrRply);
    Put16(out, error);
    std::uint8_t flags = 0;
    if (out.size() + 2 + attributeList.size() + 1 > limit || attributeList.size() > 0xFFFF) {
        flags |= kFlagOverflow;
        PutText(out, {});
    } else {
        PutText(out, attributeList);
    }
    out.push_back(0);  // no attribute authentication blocks
    Finish(out, flags);
    return out;
}

std::vector<std::uint8_t> BuildMalformedReply(const Request& request) {
    auto out = Header(request, request.function == kAttrRqst ? kAttrRply : kSrvRply);
    Put16(out, 0);
    if (request.function == kAttrRqst) {
        Put16(out, 0xFFFF);  // list length far past the end
        out.insert(out.end(), {'(', 'x', '='});
    } else {
        Put16(out, 3);  // three entries claimed
        out.push_back(0);
        Put16(out, 10800);
        Put16(out, 0xFFFF);  // URL length far past the end
        out.insert(out.end(), {'s', 'e', 'r', 'v'});
    }
    Finish(out, 0);
    return out;
}

std::string EscapeValue(const std::string& value) {
    static constexpr char kReserved[] = "(),\\!<=>~";
    std::string out;
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F || std::string_view(kReserved).find(static_cast<char>(c)) != std::string_view::npos) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '\\';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string FormatAttributeList(const std::vector<Attribute>& attributes, const std::string& tags) {
    const auto wanted = SplitList(tags);
    std::string list;
    for (const auto& attribute : attributes) {
        if (!wanted.empty()) {
            bool match = false;
            for (const auto& tag : wanted) match = match || TagMatches(attribute.name, tag);
            if (!match) continue;
        }
        if (!list.empty()) list += ',';
        if (attribute.keyword) {
            list += attribute.name;
            continue;
        }
        list += '(' + attribute.name + '=';
        for (std::size_t i = 0; i < attribute.values.size(); ++i) {
            if (i > 0) list += ',';
            list += EscapeValue(attribute.values[i]);
        }
        list += ')';
    }
    return list;
}

bool PrListHolds(const std::string& prList, const std::string& address) {
    for (const auto& entry : SplitList(prList)) {
        if (entry == address) return true;
    }
    return false;
}

bool InDefaultScope(const std::string& scopes) {
    for (const auto& scope : SplitList(scopes)) {
        if (scope.size() == 7 && ::strncasecmp(scope.c_str(), "default", 7) == 0) return true;
    }
    return false;
}

}  // namespace simulator::slp
