#include "discovery/tavrin/SlpReplies.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "discovery/tavrin/ServerRecord.h"
#include "discovery/tavrin/SlpRequests.h"
#include "discovery/tavrin/tests/TestReplies.h"
#include "platform/win/TextCodec.h"

namespace tavrin {
namespace {

using testing::BuildReply;
using testing::ReplySpec;

std::vector<std::uint8_t> Request(std::uint16_t xid = 0x1234) {
    std::vector<std::uint8_t> buffer(kSendBufferSize);
    std::size_t length = 0;
    EXPECT_EQ(generate_quelnddiscrqst(buffer, length, xid, kLanguage, kServiceType, kScope, "(type=PS)"), SLP_OK);
    buffer.resize(length);
    return buffer;
}

struct ReadResult {
    int result = 0;
    bool lastOne = false;
    std::vector<ServerRecord> records;
};

ReadResult Read(const std::vector<std::uint8_t>& reply, RequestKind kind = RequestKind::Search,
                int callbackResult = 0) {
    const auto request = Request();
    ReadResult out;
    ReplyContext context;
    context.kind = kind;
    context.request = request;
    context.callback = [&](const SrvAttr& record, int) {
        out.records.push_back(ServerRecord::CopyOf(record, kRecordTextUnits));
        return callbackResult;
    };
    out.result = process_reply(context, reply, out.lastOne);
    return out;
}

std::string Utf8(const char16_t* text, std::int32_t size) {
    return platform::Utf16ToUtf8(std::u16string_view(text, static_cast<std::size_t>(size)));
}

struct Expected {
    std::string serial, ip, mask, gateway, type, revision, product, name;
    int addressMode = 1;
    int flagsMode = 2;
};

void ExpectRecord(const SrvAttr& a, const Expected& e) {
    EXPECT_STREQ(a.serialNumber, e.serial.c_str());
    EXPECT_STREQ(a.ipAddress, e.ip.c_str());
    EXPECT_STREQ(a.subnetMask, e.mask.c_str());
    EXPECT_STREQ(a.gateway, e.gateway.c_str());
    EXPECT_EQ(Utf8(a.type, a.typeSize), e.type);
    EXPECT_EQ(Utf8(a.swRevision, a.swRevisionSize), e.revision);
    EXPECT_EQ(Utf8(a.productName, a.productNameSize), e.product);
    EXPECT_EQ(Utf8(a.name, a.nameSize), e.name);
    EXPECT_EQ(a.addressMode, e.addressMode);
    EXPECT_EQ(a.flagsMode, e.flagsMode);
    EXPECT_EQ(a.reserved, 1);
}

const Expected kOffice{"00408C123456", "10.0.0.5", "255.255.255.0", "10.0.0.1", "PS", "6.10", "Print server",
                       "Office"};

struct WellFormedCase {
    const char* name;
    std::function<void(ReplySpec&)> change;
    std::function<void(Expected&)> expect;
};

TEST(DiscoveryReader, ReadsWellFormedReplies) {
    const WellFormedCase cases[] = {
        {"the office print server", [](ReplySpec&) {}, [](Expected&) {}},
        {"CDS takes the SMB name",
         [](ReplySpec& s) { s.attributes = "(SERIAL NUMBER=00.40.8C.12.34.56),(TYPE=CDS),(SMB NAME=PRT1),(PS NAME=x)"; },
         [](Expected& e) { e = {"00408C123456", e.ip, e.mask, e.gateway, "CDS", "", "", "PRT1"}; }},
        {"HDS takes the SMB name", [](ReplySpec& s) { s.attributes = "(TYPE=HDS),(SMB NAME=PRT2)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "HDS", "", "", "PRT2"}; }},
        {"another type has no name", [](ReplySpec& s) { s.attributes = "(TYPE=XY),(PS NAME=Office),(SMB NAME=PRT1)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "XY", "", "", ""}; }},
        {"names ignore case", [](ReplySpec& s) { s.attributes = "(serial number=00.40.8c.12.34.56),(type=PS),(ps name=Office)"; },
         [](Expected& e) { e = {"00408c123456", e.ip, e.mask, e.gateway, "PS", "", "", "Office"}; }},
        {"the first of two counts", [](ReplySpec& s) { s.attributes = "(TYPE=PS),(PS NAME=One),(PS NAME=Two)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "PS", "", "", "One"}; }},
        {"escaped comma, first of a value list",
         [](ReplySpec& s) { s.attributes = "(TYPE=PS),(PS NAME=a\\2cb),(PRODUCTNAME=first,second)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "PS", "", "first", "a,b"}; }},
        {"escapes in upper and lower case", [](ReplySpec& s) { s.attributes = "(TYPE=PS),(PS NAME=\\28x\\2C\\29)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "PS", "", "", "(x,)"}; }},
        {"a malformed escape empties the value", [](ReplySpec& s) { s.attributes = "(TYPE=PS),(PS NAME=ab\\2g),(SWREVISION=1\\2)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "PS", "", "", ""}; }},
        {"two- and three-byte UTF-8", [](ReplySpec& s) { s.attributes = "(TYPE=PS),(PS NAME=B\xc3\xbcro \xe2\x82\xac)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "PS", "", "", "B\xc3\xbcro \xe2\x82\xac"}; }},
        {"four-byte UTF-8 is refused", [](ReplySpec& s) { s.attributes = "(TYPE=PS),(PS NAME=\xf0\x9f\x98\x80)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "PS", "", "", ""}; }},
        {"a stray continuation byte is refused", [](ReplySpec& s) { s.attributes = "(TYPE=PS),(PS NAME=a\x80)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "PS", "", "", ""}; }},
        {"an empty value ends the list", [](ReplySpec& s) { s.attributes = "(TYPE=PS),(PS NAME=),(PRODUCTNAME=x)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "PS", "", "", ""}; }},
        {"keywords are skipped", [](ReplySpec& s) { s.attributes = "colour,duplex,(TYPE=PS),(PS NAME=K)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "PS", "", "", "K"}; }},
        {"a serial of more than 12 digits is left empty",
         [](ReplySpec& s) { s.attributes = "(SERIAL NUMBER=00.40.8C.12.34.56.78),(TYPE=PS)"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "PS", "", "", ""}; }},
        {"a long product name is cut to the buffer",
         [](ReplySpec& s) { s.attributes = "(TYPE=PS),(PRODUCTNAME=" + std::string(300, 'p') + ")"; },
         [](Expected& e) { e = {"", e.ip, e.mask, e.gateway, "PS", "", std::string(259, 'p'), ""}; }},
        {"a mode TLV after the gateway leaves it", [](ReplySpec& s) { s.tlvs = {3, 4, 10, 0, 0, 9, 4, 1, 1, 0, 0}; },
         [](Expected& e) { e.ip = e.mask = ""; e.gateway = "10.0.0.9"; }},
        {"a text TLV and an unknown one are read past",
         [](ReplySpec& s) { s.tlvs = {5, 3, 'a', 'b', 'c', 9, 2, 0, 0, 1, 4, 192, 168, 1, 2, 0, 0}; },
         [](Expected& e) { e.ip = "192.168.1.2"; e.mask = e.gateway = ""; }},
        {"no TLVs", [](ReplySpec& s) { s.tlvs = {0, 0}; }, [](Expected& e) { e.ip = e.mask = e.gateway = ""; }},
        {"flag bit 2: address mode 2", [](ReplySpec& s) { s.extensionFlags = 0x4; }, [](Expected& e) { e.addressMode = 2; }},
        {"flag bit 1 wins over bit 0", [](ReplySpec& s) { s.extensionFlags = 0x3; }, [](Expected& e) { e.flagsMode = 0; }},
        {"flag bit 0", [](ReplySpec& s) { s.extensionFlags = 0x1; }, [](Expected& e) { e.flagsMode = 1; }},
        {"language in capitals", [](ReplySpec& s) { s.language = "EN"; }, [](Expected&) {}},
        {"low flag bits are only logged", [](ReplySpec& s) { s.flags = 0x07; }, [](Expected&) {}},
        {"authentication blocks are skipped",
         [](ReplySpec& s) { s.authBlocks = {{0x00, 0x02, 0x00, 0x0A, 1, 2, 3, 4, 0, 0}, {0x00, 0x02, 0x00, 0x04}}; },
         [](Expected&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplySpec spec;
        c.change(spec);
        Expected expected = kOffice;
        c.expect(expected);
        const auto read = Read(BuildReply(spec));
        EXPECT_EQ(read.result, 0);
        EXPECT_FALSE(read.lastOne);
        ASSERT_EQ(read.records.size(), 1u);
        ExpectRecord(read.records[0].Attr(), expected);
    }
}

struct RefusedCase {
    const char* name;
    std::function<void(ReplySpec&, std::vector<std::uint8_t>&)> change;
    int result;
};

TEST(DiscoveryReader, RefusesHostileReplies) {
    const RefusedCase cases[] = {
        {"other XID", [](ReplySpec& s, auto&) { s.xid = 0x1235; }, -2},
        {"other language", [](ReplySpec& s, auto&) { s.language = "de"; }, -2},
        {"longer language", [](ReplySpec& s, auto&) { s.language = "en-US"; }, -2},
        {"version 1", [](ReplySpec& s, auto&) { s.version = 1; }, -2},
        {"13 bytes", [](ReplySpec&, auto& bytes) { bytes.resize(13); }, -2},
        {"language past the end", [](ReplySpec&, auto& bytes) { bytes.resize(15); bytes[13] = 200; }, -2},
        {"length field beyond the datagram", [](ReplySpec& s, auto&) { s.lengthField = 5000; }, -2},
        {"length field shorter than the header", [](ReplySpec& s, auto&) { s.lengthField = 10; }, -2},
        {"error code 4", [](ReplySpec& s, auto&) { s.errorCode = 4; }, -4},
        {"error code 1", [](ReplySpec& s, auto&) { s.errorCode = 1; }, -1},
        {"extension offset 0", [](ReplySpec& s, auto&) { s.extensionOffset = 0; }, -2},
        {"extension offset beyond the end", [](ReplySpec& s, auto&) { s.extensionOffset = 0xFFFFFF; }, -2},
        {"extension offset near the end",
         [](ReplySpec& s, auto&) { s.extensionOffset = static_cast<std::uint32_t>(BuildReply(s).size() - 10); }, -2},
        {"attribute list past the end", [](ReplySpec& s, auto&) { s.attributeLength = 0xFFFF; }, -2},
        {"no terminator", [](ReplySpec& s, auto&) { s.tlvs = {1, 4, 10, 0, 0, 5}; }, -2},
        {"TLV length past the end", [](ReplySpec& s, auto&) { s.tlvs = {5, 200, 'x', 0, 0}; }, -2},
        {"address TLV of 3 bytes", [](ReplySpec& s, auto&) { s.tlvs = {1, 3, 10, 0, 0, 0, 0}; }, -2},
        {"mode TLV of 2 bytes", [](ReplySpec& s, auto&) { s.tlvs = {4, 2, 1, 1, 0, 0}; }, -2},
        {"text TLV of 0 bytes", [](ReplySpec& s, auto&) { s.tlvs = {5, 0, 1, 4, 1, 2, 3, 4, 0, 0}; }, -2},
        {"text TLV not UTF-8", [](ReplySpec& s, auto&) { s.tlvs = {5, 1, 0xFF, 0, 0}; }, -2},
        {"URL past the end", [](ReplySpec& s, auto&) { s.urls = {std::string(20, 'u')}; s.lengthField = 40; }, -2},
        {"authentication block past the end",
         [](ReplySpec& s, auto&) { s.authBlocks = {{0x00, 0x02, 0x40, 0x00}}; }, -2},
        {"authentication block shorter than its header",
         [](ReplySpec& s, auto&) { s.authBlocks = {{0x00, 0x02, 0x00, 0x01}}; }, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplySpec spec;
        std::vector<std::uint8_t> bytes;
        c.change(spec, bytes);
        if (bytes.empty()) {
            bytes = BuildReply(spec);
        } else {
            const std::size_t size = bytes.size();
            bytes = BuildReply(spec);
            const std::uint8_t language = size >= 14 ? 200 : 0;
            bytes.resize(size);
            if (size >= 14) bytes[13] = language;
        }
        const auto read = Read(bytes);
        EXPECT_EQ(read.result, c.result);
        EXPECT_TRUE(read.records.empty());
        EXPECT_FALSE(read.lastOne);
    }
}

TEST(DiscoveryReader, CountsUrlEntriesAndStopsWhenTheCallbackAsks) {
    ReplySpec none;
    none.urlCount = 0;
    none.urls.clear();
    EXPECT_EQ(Read(BuildReply(none)).records.size(), 0u);

    ReplySpec two;
    two.urlCount = 2;
    two.urls = {"service:quelnode.velk://10.0.0.5", "service:quelnode.velk://10.0.0.5"};
    EXPECT_EQ(Read(BuildReply(two)).records.size(), 2u);

    const auto stopped = Read(BuildReply(two), RequestKind::Get, 1);
    EXPECT_EQ(stopped.result, 0);
    EXPECT_TRUE(stopped.lastOne);
    EXPECT_EQ(stopped.records.size(), 1u);
}

TEST(DiscoveryReader, ALengthFieldShorterThanTheDatagramBoundsTheRead) {
    auto bytes = BuildReply(ReplySpec{});
    const std::size_t real = bytes.size();
    bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC});  // trailing junk beyond the message
    const auto read = Read(bytes);
    EXPECT_EQ(read.result, 0);
    ASSERT_EQ(read.records.size(), 1u);
    bytes.resize(real);
}

TEST(ReplyDispatch, OtherMessagesAreDroppedWithResultZero) {
    for (const std::uint8_t function : {7, 8, 10, 11, 1, 99}) {
        SCOPED_TRACE(static_cast<int>(function));
        ReplySpec spec;
        spec.functionId = function;
        const auto read = Read(BuildReply(spec));
        EXPECT_EQ(read.result, 0);
        EXPECT_TRUE(read.records.empty());
    }
    EXPECT_EQ(Read(BuildReply(ReplySpec{}), RequestKind::Other).result, 0);
}

TEST(ReplyDispatch, EndCallGivesTheEmptyRecordOnlyToASearch) {
    const auto request = Request();
    std::vector<std::pair<ServerRecord, int>> calls;
    ReplyContext context;
    context.request = request;
    context.callback = [&](const SrvAttr& record, int last) {
        calls.emplace_back(ServerRecord::CopyOf(record, kRecordTextUnits), last);
        // The end record's texts are empty in buffers of 260 units.
        EXPECT_EQ(record.typeSize, 260);
        EXPECT_EQ(record.nameSize, 260);
        EXPECT_EQ(record.type[0], u'\0');
        return 0;
    };
    const struct {
        RequestKind kind;
        int result;
        std::size_t calls;
    } cases[] = {{RequestKind::Search, 0, 1}, {RequestKind::Get, kNoAnswer, 0}, {RequestKind::Set, kNoAnswer, 0},
                 {RequestKind::Other, -24, 0}};
    for (const auto& c : cases) {
        calls.clear();
        context.kind = c.kind;
        bool lastOne = true;
        EXPECT_EQ(process_reply(context, {}, lastOne), c.result);
        ASSERT_EQ(calls.size(), c.calls);
        if (!calls.empty()) {
            const SrvAttr& a = calls[0].first.Attr();
            EXPECT_EQ(calls[0].second, 1);
            EXPECT_STREQ(a.serialNumber, "");
            EXPECT_EQ(a.reserved, 0);
            EXPECT_EQ(a.addressMode, 0);
            EXPECT_EQ(a.flagsMode, 0);
        }
    }
}

TEST(IpConfigReader, MapsTheResultByte) {
    const struct {
        std::uint8_t resultByte;
        int result;
        bool ends;
    } cases[] = {{0, 0, true}, {1, kResultRefused, true}, {2, kResultTwo, true}, {7, 0, false}, {255, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.resultByte));
        ReplySpec spec;
        spec.subtype = 2;
        spec.result = c.resultByte;
        const auto request = Request();
        std::optional<int> slot;
        ReplyContext context;
        context.kind = RequestKind::Set;
        context.request = request;
        context.resultSlot = &slot;
        bool lastOne = false;
        EXPECT_EQ(process_reply(context, BuildReply(spec), lastOne), c.result);
        EXPECT_EQ(lastOne, c.ends);
        EXPECT_EQ(slot.has_value(), c.ends);
        if (c.ends) {
            EXPECT_EQ(*slot, c.resultByte);
        }
    }
}

TEST(IpConfigReader, RefusesBadReplies) {
    const struct {
        const char* name;
        std::function<void(ReplySpec&)> change;
        int result;
    } cases[] = {
        {"error code 7", [](ReplySpec& s) { s.errorCode = 7; }, -7},
        {"error code 13", [](ReplySpec& s) { s.errorCode = 13; }, -13},
        {"extension offset 0", [](ReplySpec& s) { s.extensionOffset = 0; }, -2},
        {"extension offset near the end", [](ReplySpec& s) { s.extensionOffset = static_cast<std::uint32_t>(BuildReply(s).size() - 14); }, -2},
        {"no URL entries", [](ReplySpec& s) { s.urlCount = 0; s.urls.clear(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplySpec spec;
        spec.subtype = 2;
        spec.result = 1;
        c.change(spec);
        const auto request = Request();
        std::optional<int> slot;
        ReplyContext context;
        context.kind = RequestKind::Set;
        context.request = request;
        context.resultSlot = &slot;
        bool lastOne = false;
        EXPECT_EQ(process_reply(context, BuildReply(spec), lastOne), c.result);
        EXPECT_FALSE(lastOne);
        EXPECT_FALSE(slot.has_value());
    }
}

TEST(ReplyErrors, MapTheLowByte) {
    const std::pair<std::uint32_t, int> cases[] = {{0, 0},   {1, -1},   {2, -2},   {3, -3},   {4, -4},  {5, -2},
                                                   {6, -6},  {7, -7},   {8, -2},   {9, -24},  {10, -24}, {11, -24},
                                                   {12, -24}, {13, -13}, {14, -24}, {15, -2}, {255, -2}};
    for (const auto& [code, result] : cases) EXPECT_EQ(MapReplyError(code), result) << code;
}

TEST(AttributeList, ReadsNamesValuesAndKeywords) {
    const auto attributes = ReadAttributeList("(a=1,2),key word,(b\xc3\xa4=x\\29y),(bad\xff=z),(c=3)");
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes[0].name, u"a");
    EXPECT_EQ(attributes[0].value, u"1");
    EXPECT_EQ(attributes[0].rawValue, "1,2");
    EXPECT_EQ(attributes[1].name, u"key word");
    EXPECT_EQ(attributes[1].value, u"");
    EXPECT_EQ(attributes[2].name, u"b\u00e4");
    EXPECT_EQ(attributes[2].value, u"x)y");
    EXPECT_EQ(attributes[3].name, u"c");  // the undecodable name was dropped
    EXPECT_TRUE(ReadAttributeList("(a=1),(b").size() == 1);
    EXPECT_TRUE(ReadAttributeList("(a1)").empty());
}

}  // namespace
}  // namespace tavrin
