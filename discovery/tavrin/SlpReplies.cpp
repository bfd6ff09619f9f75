#include "discovery/tavrin/SlpReplies.h"

#include <algorithm>

#include "discovery/tavrin/AddressText.h"
#include "discovery/tavrin/Log.h"
#include "discovery/tavrin/ServerRecord.h"
#include "discovery/tavrin/WireBytes.h"
#include "platform/win/NoCase.h"
#include "platform/win/TextCodec.h"

namespace tavrin {
namespace {

constexpr std::size_t kHeaderFixed = 14;

Log& TheLog() { return Log::Instance(); }

const char* MessageName(std::uint32_t functionId) {
    static const char* const names[] = {"SRVRQST",  "SRVRPLY",     "SRVREG",      "SRVDEREG",
                                        "SRVACK",   "ATTRRQST",    "ATTRRPLY",    "DAADVERT",
                                        "SRVTYPERQST", "SRVTYPERPLY", "SAADVERT"};
    return functionId >= 1 && functionId <= 11 ? names[functionId - 1] : "unknown";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "\xx" escapes to bytes; nullopt for a malformed escape.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return out;
}

const Attribute* FindAttribute(const std::vector<Attribute>& attributes, std::u16string_view name) {
    for (const auto& attribute : attributes) {
        if (platform::EqualsNoCase(attribute.name, name)) return &attribute;
    }
    return nullptr;
}

std::u16string ValueOf(const std::vector<Attribute>& attributes, std::u16string_view name) {
    const Attribute* attribute = FindAttribute(attributes, name);
    return attribute == nullptr ? std::u16string() : attribute->value;
}

std::string_view Text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The TLVs of a discovery reply, read until two zero bytes.
struct DiscoveryOptions {
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
    std::string byteValue;     // type 4; the record does not carry it
    std::u16string textValue;  // type 5; the record does not carry it
};

bool ReadOptions(std::span<const std::uint8_t> message, std::size_t pos, DiscoveryOptions& options) {
    const std::size_t end = message.size();
    for (;;) {
        if (end - pos < 2) return false;
        const std::uint8_t type = message[pos];
        const std::uint8_t length = message[pos + 1];
        if (type == 0 && length == 0) return true;
        if (end - pos - 2 < length) return false;
        const auto value = message.subspan(pos + 2, length);
        switch (type) {
            case 1:
            case 2:
            case 3: {
                if (length != 4) return false;
                std::string& target = type == 1 ? options.ipAddress : type == 2 ? options.subnetMask : options.gateway;
                target = DottedText(value.data());
                break;
            }
            case 4:
                if (length != 1) return false;
                options.byteValue = std::to_string(value[0]);
                break;
            case 5: {
                if (length == 0) return false;
                auto decoded = DecodeAttributeUtf8(Text(value));
                if (!decoded) return false;
                options.textValue = std::move(*decoded);
                break;
            }
            default:
                // Types we do not know are stepped over by their length.
                break;
        }
        pos += 2 + length;
    }
}

int FailDiscovery(std::string_view text, int error) {
    TheLog().Write(LogKind::Err, text, SlpErrorName(error));
    return error;
}

// The body's error code and where the body goes on; false when the body
// is too short to hold the code.
bool ReadBodyStart(std::span<const std::uint8_t> message, const ReplyHeader& header, std::size_t& pos,
                   int& mapped) {
    if (header.bodyOffset + 2 > message.size()) return false;
    mapped = MapReplyError(header.errorCode);
    pos = header.bodyOffset + 2;
    return true;
}

}  // namespace

int MapReplyError(std::uint32_t lowByte) {
    switch (lowByte) {
        case 0: return 0;
        case 1: return -1;
        case 3: return -3;
        case 4: return -4;
        case 6: return -6;
        case 7: return -7;
        case 9:
        case 10:
        case 11:
        case 12:
        case 14: return -24;
        case 13: return -13;
        default: return -2;
    }
}

std::optional<std::u16string> DecodeAttributeUtf8(std::string_view text) {
    if (!platform::IsValidUtf8(text)) return std::nullopt;
    for (const char c : text) {
        if (static_cast<std::uint8_t>(c) >= 0xF0) return std::nullopt;  // four-byte sequences are refused
    }
    return platform::Utf8ToUtf16(text);
}

std::vector<Attribute> ReadAttributeList(std::string_view list) {
    std::vector<Attribute> attributes;
    std::size_t pos = 0;
    while (pos < list.size()) {
        if (list[pos] == '(') {
            const std::size_t equals = list.find('=', pos);
            if (equals == std::string_view::npos) break;
            const std::size_t close = list.find(')', equals);
            if (close == std::string_view::npos || close == equals + 1) break;
            const std::string_view rawName = list.substr(pos + 1, equals - pos - 1);
            const std::string_view rawValue = list.substr(equals + 1, close - equals - 1);
            pos = close + 1;
            if (pos < list.size() && list[pos] == ',') ++pos;

            auto name = DecodeAttributeUtf8(rawName);
            if (!name) continue;
            Attribute attribute{std::move(*name), {}, std::string(rawValue)};
            const std::string_view first = rawValue.substr(0, rawValue.find(','));
            if (auto bytes = Unescape(first)) {
                if (auto value = DecodeAttributeUtf8(*bytes)) attribute.value = std::move(*value);
            }
            attributes.push_back(std::move(attribute));
        } else {
            const std::size_t comma = list.find(',', pos);
            const std::string_view rawName =
                list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
            pos = comma == std::string_view::npos ? list.size() : comma + 1;
            if (auto name = DecodeAttributeUtf8(rawName)) attributes.push_back({std::move(*name), {}, {}});
        }
    }
    return attributes;
}

int get_header(std::span<const std::uint8_t> request, std::span<const std::uint8_t>& reply, ReplyHeader& header) {
    if (reply.size() < kHeaderFixed) {
        TheLog().Write(LogKind::Err, "get_header: Bad header length");
        return SLP_PARSE_ERROR;
    }
    const std::size_t languageLength = Read16(reply, 12);
    if (kHeaderFixed + languageLength > reply.size()) {
        TheLog().Write(LogKind::Err, "get_header: Bad lang header length");
        return SLP_PARSE_ERROR;
    }
    // The length field bounds every later read; one that claims more than
    // arrived, or less than the header, is refused.
    const std::size_t length = Read24(reply, 2);
    if (length > reply.size() || length < kHeaderFixed + languageLength) {
        TheLog().Write(LogKind::Err, "get_header: Bad header length");
        return SLP_PARSE_ERROR;
    }
    if (request.size() < kHeaderFixed || Read16(reply, 10) != Read16(request, 10)) {
        TheLog().Write(LogKind::Drop, "get_header: bad reply xid", SlpErrorName(SLP_PARSE_ERROR));
        return SLP_PARSE_ERROR;
    }
    const std::size_t requestLanguageLength = Read16(request, 12);
    const std::string_view language = Text(reply.subspan(kHeaderFixed, languageLength));
    if (requestLanguageLength != languageLength || kHeaderFixed + requestLanguageLength > request.size() ||
        !platform::EqualsNoCase(language, Text(request.subspan(kHeaderFixed, requestLanguageLength)))) {
        TheLog().Write(LogKind::Drop, "get_header: lang tag of reply does not match that of request");
        return SLP_PARSE_ERROR;
    }
    if (reply[0] != 2) {
        TheLog().Write(LogKind::Drop, "get_header: version not supported");
        return SLP_PARSE_ERROR;
    }
    if ((reply[5] & 0x07) != 0) TheLog().Write(LogKind::Err, "get_header: illegal flags set, process anyway");

    reply = reply.first(length);
    header.version = reply[0];
    header.functionId = reply[1];
    header.length = static_cast<std::uint32_t>(length);
    header.flags = reply[5];
    header.extensionOffset = Read24(reply, 7);
    header.xid = Read16(reply, 10);
    header.language = std::string(language);
    header.bodyOffset = kHeaderFixed + languageLength;
    header.errorCode = header.bodyOffset + 2 <= length ? reply[header.bodyOffset + 1] : 0;
    return SLP_OK;
}

int get_urlentry(std::span<const std::uint8_t> message, std::size_t& pos, std::string& url) {
    WireReader reader(message, pos);
    if (reader.Remaining() <= 5) {
        TheLog().Write(LogKind::Drop, "get_urlentry insufficient size");
        return SLP_BUFFER_OVERFLOW;
    }
    std::uint32_t lifetime = 0;
    std::uint32_t urlLength = 0;
    std::span<const std::uint8_t> urlBytes;
    reader.Skip(1);
    if (!reader.Get16(lifetime)) {
        TheLog().Write(LogKind::Drop, "get_urlentry get_sht lifetime");
        return SLP_PARSE_ERROR;
    }
    if (!reader.Get16(urlLength) || !reader.GetBytes(urlLength, urlBytes)) {
        TheLog().Write(LogKind::Drop, "get_urlentry get_string url");
        return SLP_PARSE_ERROR;
    }
    std::uint32_t authCount = 0;
    if (!reader.Get8(authCount)) {
        TheLog().Write(LogKind::Drop, "get_urlentry get_sht auth length");
        return SLP_PARSE_ERROR;
    }
    for (std::uint32_t i = 0; i < authCount; ++i) {
        // Each block is skipped whole by its own length (bytes 2-3).
        WireReader block(message, reader.Position());
        std::uint32_t descriptor = 0;
        std::uint32_t blockLength = 0;
        if (!block.Get16(descriptor) || !block.Get16(blockLength) || blockLength < 4 ||
            !reader.Skip(blockLength)) {
            TheLog().Write(LogKind::Drop, "get_urlentry get_sht auth length");
            return SLP_PARSE_ERROR;
        }
    }
    url.assign(Text(urlBytes));
    pos = reader.Position();
    return SLP_OK;
}

int process_srvdescrply(const ReplyContext& context, std::span<const std::uint8_t> message,
                        const ReplyHeader& header, bool& lastOne) {
    std::size_t pos = 0;
    int mapped = 0;
    if (!ReadBodyStart(message, header, pos, mapped)) {
        return FailDiscovery("process_srvdescrply: reply too short for its error code", SLP_PARSE_ERROR);
    }
    if (mapped != 0) {
        TheLog().Write(LogKind::Drop, "process_srvdescrply: reply carries an error", SlpErrorName(mapped));
        return mapped;
    }
    WireReader reader(message, pos);
    std::uint32_t urlCount = 0;
    if (!reader.Get16(urlCount) || urlCount == 0) return SLP_OK;
    pos = reader.Position();

    for (std::uint32_t entry = 0; entry < urlCount; ++entry) {
        std::string url;
        const int error = get_urlentry(message, pos, url);
        if (error != SLP_OK) return FailDiscovery("process_srvdescrply: get_urlentry got a bad result", error);

        const std::size_t extension = header.extensionOffset;
        if (extension == 0) {
            return FailDiscovery("process_srvdescrply: bad next extension offset (null)", SLP_PARSE_ERROR);
        }
        if (extension > message.size() || message.size() - extension < 24) {
            return FailDiscovery("process_srvdescrply: bad next extension offset (beyond the message)",
                                 SLP_PARSE_ERROR);
        }
        const std::uint32_t flags = Read16(message, extension + 14);
        const std::size_t listLength = Read16(message, extension + 22);
        if (message.size() - extension - 24 < listLength) {
            return FailDiscovery("process_srvdescrply: bad attribute list length", SLP_PARSE_ERROR);
        }
        if (message[message.size() - 2] != 0 || message[message.size() - 1] != 0) {
            return FailDiscovery("process_srvdescrply: bad options list terminator", SLP_PARSE_ERROR);
        }
        const auto attributes = ReadAttributeList(Text(message.subspan(extension + 24, listLength)));
        DiscoveryOptions options;
        if (!ReadOptions(message, extension + 24 + listLength, options)) {
            return FailDiscovery("process_srvdescrply: bad options list in extension", SLP_PARSE_ERROR);
        }

        ServerRecord record(kRecordTextUnits);
        SrvAttr& attr = record.Attr();
        std::u16string serial = ValueOf(attributes, u"SERIAL NUMBER");
        std::erase(serial, u'.');
        CopyField(attr.serialNumber, 13, platform::Utf16ToUtf8(serial));
        CopyField(attr.ipAddress, 16, options.ipAddress);
        CopyField(attr.subnetMask, 16, options.subnetMask);
        CopyField(attr.gateway, 16, options.gateway);
        attr.addressMode = (flags & 0x4) != 0 ? 2 : 1;
        record.SetText(ServerRecord::Text::Type, ValueOf(attributes, u"TYPE"));
        record.SetText(ServerRecord::Text::SwRevision, ValueOf(attributes, u"SWREVISION"));
        record.SetText(ServerRecord::Text::ProductName, ValueOf(attributes, u"PRODUCTNAME"));
        const Attribute* type = FindAttribute(attributes, u"TYPE");
        const std::string rawType = type == nullptr ? std::string() : type->rawValue;
        std::u16string name;
        if (rawType.find("PS") != std::string::npos) {
            name = ValueOf(attributes, u"PS NAME");
        } else if (rawType.find("CDS") != std::string::npos || rawType.find("HDS") != std::string::npos) {
            name = ValueOf(attributes, u"SMB NAME");
        }
        record.SetText(ServerRecord::Text::Name, name);
        attr.reserved = 1;
        attr.flagsMode = (flags & 0x2) != 0 ? 0 : (flags & 0x1) != 0 ? 1 : 2;

        if (context.callback && context.callback(attr, 0) == 1) {
            lastOne = true;
            return SLP_OK;
        }
    }
    return SLP_OK;
}

int process_srvipconfigrply(const ReplyContext& context, std::span<const std::uint8_t> message,
                            const ReplyHeader& header, bool& lastOne) {
    std::size_t pos = 0;
    int mapped = 0;
    if (!ReadBodyStart(message, header, pos, mapped)) {
        return FailDiscovery("process_srvipconfigrply: reply too short for its error code", SLP_PARSE_ERROR);
    }
    if (mapped != 0) {
        TheLog().Write(LogKind::Drop, "process_srvipconfigrply: reply carries an error", SlpErrorName(mapped));
        return mapped;
    }
    WireReader reader(message, pos);
    std::uint32_t urlCount = 0;
    if (!reader.Get16(urlCount) || urlCount == 0) return SLP_OK;
    pos = reader.Position();
    std::string url;
    const int error = get_urlentry(message, pos, url);
    if (error != SLP_OK) return FailDiscovery("process_srvipconfigrply: get_urlentry got a bad result", error);

    const std::size_t extension = header.extensionOffset;
    if (extension == 0 || extension > message.size() || message.size() - extension < 15) {
        return FailDiscovery("process_srvipconfigrply: bad next extension offset (null)", SLP_PARSE_ERROR);
    }
    const std::uint8_t result = message[extension + 14];
    if (result > 2) {
        TheLog().Write(LogKind::Err, "process_srvipconfigrply: bad result code in extension", SlpErrorName(SLP_OK));
        return SLP_OK;
    }
    if (context.resultSlot != nullptr) *context.resultSlot = result;
    lastOne = true;
    return result == 0 ? SLP_OK : result == 1 ? kResultRefused : kResultTwo;
}

int process_reply(const ReplyContext& context, std::span<const std::uint8_t> reply, bool& lastOne) {
    if (lastOne) {
        switch (context.kind) {
            case RequestKind::Search: {
                ServerRecord empty(kRecordTextUnits);
                if (context.callback) context.callback(empty.Attr(), 1);
                return SLP_OK;
            }
            case RequestKind::Get:
            case RequestKind::Set:
                return kNoAnswer;
            default:
                TheLog().Write(LogKind::Err, "process_reply unexpected callback on LAST_ONE");
                return SLP_INTERNAL_SYSTEM_ERROR;
        }
    }

    ReplyHeader header;
    std::span<const std::uint8_t> message = reply;
    const int error = get_header(context.request, message, header);
    if (error != SLP_OK) {
        TheLog().Write(LogKind::Err, "process_reply unable to get header", SlpErrorName(error));
        return error;
    }
    switch (header.functionId) {
        case 2:
            if (context.kind == RequestKind::Search || context.kind == RequestKind::Get) {
                return process_srvdescrply(context, message, header, lastOne);
            }
            if (context.kind == RequestKind::Set) return process_srvipconfigrply(context, message, header, lastOne);
            TheLog().Write(LogKind::Drop, "process_reply: I'm not expecting a SRVRPLY");
            return SLP_OK;
        case 7:
            TheLog().Write(LogKind::Drop, "process_reply: I'm not expecting an ATTRRPLY");
            return SLP_OK;
        case 8:
            TheLog().Write(LogKind::Drop, "process_reply: I'm not expecting a DAAdvert");
            return SLP_OK;
        case 10:
            TheLog().Write(LogKind::Drop, "process_reply: I'm not expecting an SRVTYPRPLY");
            return SLP_OK;
        case 11:
            TheLog().Write(LogKind::Debug, "process_reply: saadvert in");
            TheLog().Write(LogKind::Drop, "process_reply: got a saadvert without asking for it");
            return SLP_OK;
        default:
            TheLog().Write(LogKind::Drop,
                           std::string("process_reply: message type not understood: ") +
                               MessageName(header.functionId));
            return SLP_OK;
    }
}

}  // namespace tavrin
