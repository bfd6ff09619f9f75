#include "engine/SNMPPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A BER element with a minimal definite length, written independently of the
// codec under test.
Bytes Tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    return Cat({out, content});
}

Bytes Str(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Int(Bytes content) { return Tlv(0x02, content); }
Bytes Oid(Bytes content) { return Tlv(0x06, content); }
Bytes Seq(const Bytes& content) { return Tlv(0x30, content); }

const Bytes kHrDeviceStatusOid = {0x2B, 6, 1, 2, 1, 25, 3, 2, 1, 5, 1};
const Bytes kHrPrinterStatusOid = {0x2B, 6, 1, 2, 1, 25, 3, 5, 1, 1, 1};
const Bytes kHrErrorStateOid = {0x2B, 6, 1, 2, 1, 25, 3, 5, 1, 2, 1};

Bytes Reply(const Bytes& bindings, std::string community = "kurvel", Bytes version = {0}, Bytes errorStatus = {0},
            std::uint8_t pduTag = 0xA2) {
    const Bytes pdu = Tlv(pduTag, Cat({Int({0}), Int(errorStatus), Int({0}), Seq(bindings)}));
    return Seq(Cat({Int(version), Tlv(0x04, Str(community)), pdu}));
}

// The reply of a print server to the status query: device running, printer
// idle, error state "offline".
Bytes StatusReply() {
    return Reply(Cat({Seq(Cat({Oid(kHrDeviceStatusOid), Int({2})})),
                      Seq(Cat({Oid(kHrPrinterStatusOid), Int({3})})),
                      Seq(Cat({Oid(kHrErrorStateOid), Tlv(0x04, {0x02})}))}));
}

// The answer to the port list: eight integers, the maker's ports.
Bytes PortListReply() {
    Bytes bindings;
    for (int i = 0; i < 8; ++i) {
        const Bytes oid = {0x2B, 6, 1, 4, 1, 0x85, 0x66, 2, 3, 2, 0x84, static_cast<std::uint8_t>(0x59 + i), 0};
        const int port = 9900 + i;
        bindings = Cat({bindings, Seq(Cat({Oid(oid), Int({static_cast<std::uint8_t>(port >> 8),
                                                         static_cast<std::uint8_t>(port & 0xFF)})}))});
    }
    return Reply(bindings);
}

Bytes Serialized(SNMPPacket& packet) {
    std::array<std::uint8_t, 256> buffer{};
    EXPECT_TRUE(packet.Serialize(buffer));
    return Bytes(buffer.begin(), buffer.begin() + packet.GetLength());
}

TEST(SNMPPacketEncode, StatusRequestIsTheGoldenVector) {
    SNMPPacket packet(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
    ASSERT_TRUE(packet.EncodeVarBind("2.1.5.1", false));
    const Bytes expected = {0x30, 0x29, 0x02, 0x01, 0x00, 0x04, 0x06, 'k',  'u',  'r',  'v',  'e',  'l',  0xA0, 0x1C,
                            0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x11, 0x30, 0x0F, 0x06, 0x0B,
                            0x2B, 0x06, 0x01, 0x02, 0x01, 0x19, 0x03, 0x02, 0x01, 0x05, 0x01, 0x05, 0x00};
    EXPECT_EQ(Serialized(packet), expected);
    EXPECT_EQ(packet.GetLength(), 43);
}

TEST(SNMPPacketEncode, PortListRequestUsesLongFormLengths) {
    SNMPPacket packet(SNMPPacket::kMakerBase, SNMPPacket::kGetNextRequest, "kurvel");
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(packet.AddVarBind("3.2", 601 + i, i > 0, false));
    const Bytes bytes = Serialized(packet);
    ASSERT_EQ(bytes.size(), 173u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), (Bytes{0x30, 0x81, 0xAA}));
    EXPECT_EQ(Bytes(bytes.begin() + 14, bytes.begin() + 17), (Bytes{0xA1, 0x81, 0x9C}));
    EXPECT_EQ(Bytes(bytes.begin() + 26, bytes.begin() + 29), (Bytes{0x30, 0x81, 0x90}));
    const Bytes firstBinding = {0x30, 0x10, 0x06, 0x0C, 0x2B, 0x06, 0x01, 0x04, 0x01,
                                0x85, 0x66, 0x02, 0x03, 0x02, 0x84, 0x59, 0x05, 0x00};
    EXPECT_EQ(Bytes(bytes.begin() + 29, bytes.begin() + 47), firstBinding);
}

TEST(SNMPPacketEncode, BindingListOf136BytesIsAnnouncedInLongForm) {
    SNMPPacket packet(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(packet.EncodeVarBind("2.1.5.1", i > 0));  // 17 bytes each
    const Bytes bytes = Serialized(packet);
    EXPECT_EQ(Bytes(bytes.begin() + 26, bytes.begin() + 29), (Bytes{0x30, 0x81, 0x88}));
}

TEST(SNMPPacketEncode, WithoutAppendTheRequestStartsAfresh) {
    SNMPPacket packet(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
    ASSERT_TRUE(packet.EncodeVarBind("5.1.1.1", false));
    ASSERT_TRUE(packet.EncodeVarBind("2.1.5.1", false));
    EXPECT_EQ(Serialized(packet).size(), 43u);
}

TEST(SNMPPacketEncode, AddVarBindAppendsIndexAndZero) {
    SNMPPacket withZero(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
    ASSERT_TRUE(withZero.AddVarBind("2.1.5", 1, false, true));
    SNMPPacket spelled(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
    ASSERT_TRUE(spelled.EncodeVarBind("2.1.5.1.0", false));
    EXPECT_EQ(Serialized(withZero), Serialized(spelled));
    EXPECT_FALSE(withZero.AddVarBind("2.1.5", -1, true, false));
}

struct SubIdCase {
    std::uint32_t value;
    Bytes bytes;
};

TEST(SNMPPacketEncode, SubIdentifiersCoverTheWhole32BitRange) {
    const SubIdCase cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {601, {0x84, 0x59}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {(1u << 21) - 1, {0xFF, 0xFF, 0x7F}},
        {1u << 21, {0x81, 0x80, 0x80, 0x00}},
        {1u << 28, {0x81, 0x80, 0x80, 0x80, 0x00}},
        {0xFFFFFFFFu, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::uint8_t out[5];
        const int count = SNMPPacket::EncodeSubId(c.value, out);
        EXPECT_EQ(Bytes(out, out + count), c.bytes);
    }
}

struct LengthCase {
    std::size_t length;
    Bytes bytes;
};

TEST(SNMPPacketEncode, LengthsUseTheShortestForm) {
    const LengthCase cases[] = {
        {0, {0x00}},           {127, {0x7F}},           {128, {0x81, 0x80}}, {136, {0x81, 0x88}},
        {255, {0x81, 0xFF}},   {256, {0x82, 0x01, 0x00}}, {511, {0x82, 0x01, 0xFF}},
        {65536, {0x83, 0x01, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::uint8_t out[5];
        const int count = SNMPPacket::EncodeLength(c.length, out);
        EXPECT_EQ(Bytes(out, out + count), c.bytes);
    }
}

TEST(SNMPPacketEncode, RefusesWhatItCannotEncode) {
    const char* refused[] = {"", "3..2", "3.2.", ".3", "3.x", "3.-1", "3.4294967296", "3.2 "};
    for (const char* oid : refused) {
        SCOPED_TRACE(oid);
        SNMPPacket before(SNMPPacket::kMakerBase, SNMPPacket::kGetRequest, "kurvel");
        ASSERT_TRUE(before.EncodeVarBind("1.1", false));
        SNMPPacket packet(SNMPPacket::kMakerBase, SNMPPacket::kGetRequest, "kurvel");
        ASSERT_TRUE(packet.EncodeVarBind("1.1", false));
        EXPECT_FALSE(packet.EncodeVarBind(oid, true));
        EXPECT_EQ(Serialized(packet), Serialized(before)) << "a refused binding must leave the request as it was";
    }
    // One binding longer than its one-byte length can announce.
    std::string longOid = "1";
    for (int i = 0; i < 30; ++i) longOid += ".4294967295";
    SNMPPacket packet(SNMPPacket::kMakerBase, SNMPPacket::kGetRequest, "kurvel");
    EXPECT_FALSE(packet.EncodeVarBind(longOid, false));
}

TEST(SNMPPacketEncode, SerializeChecksItsCapacity) {
    SNMPPacket packet(SNMPPacket::kMakerBase, SNMPPacket::kGetNextRequest, "kurvel");
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(packet.AddVarBind("3.2", 601 + i, i > 0, false));
    std::array<std::uint8_t, 172> oneShort{};
    EXPECT_FALSE(packet.Serialize(oneShort));
    EXPECT_EQ(packet.GetLength(), 0);
    EXPECT_TRUE(std::all_of(oneShort.begin(), oneShort.end(), [](std::uint8_t b) { return b == 0; }));
    std::array<std::uint8_t, 173> exact{};
    EXPECT_TRUE(packet.Serialize(exact));

    // A community whose length one byte cannot announce in BER, and one that
    // pushes the largest request past the client's 256-byte buffer.
    SNMPPacket tooLong(SNMPPacket::kMakerBase, SNMPPacket::kGetRequest, std::string(128, 'c'));
    ASSERT_TRUE(tooLong.EncodeVarBind("1.1", false));
    std::array<std::uint8_t, 1024> big{};
    EXPECT_FALSE(tooLong.Serialize(big));
    SNMPPacket wide(SNMPPacket::kMakerBase, SNMPPacket::kGetNextRequest, std::string(90, 'c'));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(wide.AddVarBind("3.2", 601 + i, i > 0, false));
    std::array<std::uint8_t, 256> clientBuffer{};
    EXPECT_FALSE(wide.Serialize(clientBuffer));
}

struct ParseCase {
    const char* name;
    Bytes reply;
    int result;
    std::vector<VarBind> bindings;  // oid left empty: not compared
};

VarBind IntBind(int value) { return VarBind{"", VarBind::kInteger, value, ""}; }
VarBind TextBind(std::string text) { return VarBind{"", VarBind::kOctetString, 0, std::move(text)}; }
VarBind OtherBind() { return VarBind{"", VarBind::kOther, 0, ""}; }

Bytes Bind(const Bytes& value) { return Seq(Cat({Oid(kHrDeviceStatusOid), value})); }

TEST(SNMPPacketParse, Replies) {
    const Bytes status = StatusReply();
    const ParseCase cases[] = {
        {"status reply", StatusReply(), 0, {IntBind(2), IntBind(3), TextBind("\x02")}},
        {"port list of eight", PortListReply(), 0,
         {IntBind(9900), IntBind(9901), IntBind(9902), IntBind(9903), IntBind(9904), IntBind(9905), IntBind(9906),
          IntBind(9907)}},
        {"integer FF is 255", Reply(Bind(Int({0xFF}))), 0, {IntBind(255)}},
        {"leading zero bytes", Reply(Bind(Int({0, 0, 0, 0, 0x01, 0x00}))), 0, {IntBind(256)}},
        {"four bytes", Reply(Bind(Int({0x7F, 0xFF, 0xFF, 0xFF}))), 0, {IntBind(0x7FFFFFFF)}},
        {"octet string with NUL", Reply(Bind(Tlv(0x04, {'a', 0, 'b'}))), 0, {TextBind(std::string("a\0b", 3))}},
        {"empty octet string", Reply(Bind(Tlv(0x04, {}))), 0, {TextBind("")}},
        {"single NULL value", Reply(Bind(Tlv(0x05, {}))), 0, {OtherBind()}},
        {"Counter as last binding", Reply(Bind(Tlv(0x41, {0x05}))), 0, {OtherBind()}},
        {"no bindings", Reply({}), 0, {}},
        {"GetNext PDU tag", Reply(Bind(Int({1})), "kurvel", {0}, {0}, 0xA1), 0, {IntBind(1)}},
        {"unknown PDU tag", Reply(Bind(Int({1})), "kurvel", {0}, {0}, 0xA8), 0, {IntBind(1)}},
        {"long-form element lengths",
         Reply(Cat({Bytes{0x30, 0x81, 0x12, 0x06, 0x81, 0x0B}, kHrDeviceStatusOid, Bytes{0x02, 0x81, 0x01, 0x07}})), 0,
         {IntBind(7)}},
        {"error status noSuchName", Reply(Bind(Int({1})), "kurvel", {0}, {2}), 4, {}},
        {"other community", Reply(Bind(Int({1})), "kurvem"), 3, {}},
        {"community differs in case", Reply(Bind(Int({1})), "Kurvel"), 3, {}},
        {"version 1", Reply(Bind(Int({1})), "kurvel", {1}), 3, {}},
        {"Counter in first of two", Reply(Cat({Bind(Tlv(0x41, {5})), Bind(Int({1}))})), 1, {}},
        {"nested sequence value", Reply(Cat({Bind(Seq(Int({1}))), Bind(Int({1}))})), 1, {}},
        {"message SEQUENCE missing", Cat({Bytes{0x31}, Bytes(status.begin() + 1, status.end())}), 1, {}},
        {"version INTEGER missing", Seq(Cat({Tlv(0x04, {0}), Tlv(0x04, Str("kurvel"))})), 2, {}},
        {"community OCTET STRING missing", Seq(Cat({Int({0}), Int({0})})), 2, {}},
        {"binding OID missing", Reply(Seq(Int({1}))), 2, {}},
        {"binding list SEQUENCE missing",
         Seq(Cat({Int({0}), Tlv(0x04, Str("kurvel")), Tlv(0xA2, Cat({Int({0}), Int({0}), Int({0}), Int({0})}))})), 1,
         {}},
        {"binding of length 0", Reply(Bytes{0x30, 0x00}), 2, {}},
        {"integer of length 0", Reply(Bind(Bytes{0x02, 0x00})), 2, {}},
        {"integer of five significant bytes", Reply(Bind(Int({1, 0, 0, 0, 0}))), 2, {}},
        {"integer of nine bytes", Reply(Bind(Int({1, 2, 3, 4, 5, 6, 7, 8, 9}))), 2, {}},
        {"indefinite message length", Cat({Bytes{0x30, 0x80}, Bytes(status.begin() + 2, status.end())}), 1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SNMPPacket packet(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
        const std::vector<std::uint8_t> exact(c.reply);  // exactly the datagram, so ASan sees over-reads
        EXPECT_EQ(packet.ParseResponse(exact), c.result);
        if (c.result != 0) continue;
        ASSERT_EQ(packet.Bindings().size(), c.bindings.size());
        for (std::size_t i = 0; i < c.bindings.size(); ++i) {
            EXPECT_EQ(packet.Bindings()[i].type, c.bindings[i].type) << i;
            EXPECT_EQ(packet.Bindings()[i].intValue, c.bindings[i].intValue) << i;
            EXPECT_EQ(packet.Bindings()[i].textValue, c.bindings[i].textValue) << i;
        }
    }
}

TEST(SNMPPacketParse, NoSuchNameAppendsNoBinding) {
    SNMPPacket packet(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
    EXPECT_EQ(packet.ParseResponse(Reply(Bind(Int({1})), "kurvel", {0}, {2})), 4);
    EXPECT_TRUE(packet.Bindings().empty());
}

TEST(SNMPPacketParse, OidTextIsTheContentBytesInDecimal) {
    SNMPPacket packet(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
    ASSERT_EQ(packet.ParseResponse(StatusReply()), 0);
    EXPECT_EQ(packet.Bindings()[0].oid, "4361212532151");
}

TEST(SNMPPacketParse, EveryTruncationIsAnError) {
    for (const Bytes& full : {StatusReply(), PortListReply()}) {
        for (std::size_t length = 0; length < full.size(); ++length) {
            SCOPED_TRACE(length);
            const std::vector<std::uint8_t> prefix(full.begin(), full.begin() + length);
            SNMPPacket packet(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
            EXPECT_NE(packet.ParseResponse(prefix), 0);
        }
    }
}

// Every byte of a valid reply replaced by hostile length forms. The message
// length is not used, so some answer 0; none may read outside the datagram.
TEST(SNMPPacketParse, HostileLengthsStayInsideTheDatagram) {
    const Bytes full = StatusReply();
    const Bytes hostile[] = {{0xFF}, {0x80}, {0x81, 0x00}, {0x84, 0xFF, 0xFF, 0xFF, 0xFF}, {0x85, 1, 1, 1, 1, 1},
                             {0x82, 0xFF, 0xFF}, {0x7F}, {0x00}};
    for (std::size_t at = 1; at < full.size(); ++at) {
        for (const Bytes& length : hostile) {
            Bytes mutated(full.begin(), full.begin() + at);
            mutated.insert(mutated.end(), length.begin(), length.end());
            mutated.insert(mutated.end(), full.begin() + at + 1, full.end());
            const std::vector<std::uint8_t> exact(mutated);
            SNMPPacket packet(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
            const int result = packet.ParseResponse(exact);
            EXPECT_GE(result, 0);
            EXPECT_LE(result, 4);
        }
    }
    // A list that announces more than the datagram holds.
    Bytes bigList = Reply(Bind(Int({1})));
    bigList[25] = 0x84;  // the binding list's length byte
    SNMPPacket packet(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
    EXPECT_NE(packet.ParseResponse(bigList), 0);
}

TEST(SNMPPacketParse, RoundTripWithOwnRequestShape) {
    // A request mirrored into a reply (the agent echoing NULL values) parses
    // into one NULL binding per request binding.
    SNMPPacket request(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
    ASSERT_TRUE(request.EncodeVarBind("2.1.5.1", false));
    ASSERT_TRUE(request.EncodeVarBind("5.1.1.1", true));
    Bytes bytes = Serialized(request);
    bytes[13] = 0xA2;
    SNMPPacket reply(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
    EXPECT_EQ(reply.ParseResponse(bytes), 1) << "NULL in the first of two bindings stops the list";
    ASSERT_TRUE(request.EncodeVarBind("2.1.5.1", false));
    bytes = Serialized(request);
    EXPECT_EQ(reply.ParseResponse(bytes), 0);
    ASSERT_EQ(reply.Bindings().size(), 1u);
    EXPECT_EQ(reply.Bindings()[0].type, VarBind::kOther);
}

}  // namespace
