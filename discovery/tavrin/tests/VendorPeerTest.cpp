// The simulator's vendor module against the library's requests and
// readers: each side is an independent implementation of the extensions
// (the module checks signatures with OpenSSL's HMAC).

#include "tools/simulator-vendor/VendorExtension.h"

#include <gtest/gtest.h>

#include "discovery/tavrin/AddressText.h"
#include "discovery/tavrin/Md5.h"
#include "discovery/tavrin/ServerRecord.h"
#include "discovery/tavrin/SlpReplies.h"
#include "discovery/tavrin/SlpRequests.h"
#include "discovery/tavrin/tests/TestHex.h"
#include "discovery/tavrin/tests/TestPeers.h"

namespace tavrin {
namespace {

using simulator::vendor::HandleVendorRequest;
using simulator::vendor::VendorOutcome;
using testing::Bytes;
using testing::MakePeer;

std::vector<std::uint8_t> Discovery(const std::string& predicate) {
    std::vector<std::uint8_t> buffer(kSendBufferSize);
    std::size_t length = 0;
    EXPECT_EQ(generate_quelnddiscrqst(buffer, length, 0x0A0B, kLanguage, kServiceType, kScope, predicate), SLP_OK);
    buffer.resize(length);
    return buffer;
}

std::vector<std::uint8_t> IpConfig(const std::string& key, const char* serial = "00408C123456", int mode = 1) {
    IpConfigRequest config;
    config.hardwareAddress = SerialToHardwareAddress(serial);
    config.ipAddress = Ipv4Bytes{10, 0, 0, 77};
    config.subnetMask = Ipv4Bytes{255, 255, 0, 0};
    config.mode = mode;
    config.key = Bytes(key);
    std::vector<std::uint8_t> buffer(kSendBufferSize);
    std::size_t length = 0;
    EXPECT_EQ(generate_quelndipconfigrqst(buffer, length, 0x0A0C, kLanguage, kServiceType, kScope, "", config), SLP_OK);
    buffer.resize(length);
    return buffer;
}

TEST(VendorPeer, AnswersDiscoveryByTypeAndBySerial) {
    const struct {
        const char* predicate;
        bool withAddress;
        bool answers;
    } cases[] = {
        {"(type=PS)", true, true},
        {"(|(type=CDS)(type=HDS)(type=PS))", true, true},
        {"(type=CDS)", true, false},
        {"", true, true},
        {"(SERIAL NUMBER=00.40.8C.12.34.56)", true, true},
        {"(SERIAL NUMBER=00.40.8C.12.34.57)", true, false},
        {"(type=PS)", false, false},
        {"", false, false},
        {"(SERIAL NUMBER=00.40.8c.12.34.56)", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.predicate) + (c.withAddress ? "" : ", no address"));
        auto peer = MakePeer("00408C123456", "PS", "Office", c.withAddress ? "10.0.0.5" : "");
        std::vector<std::uint8_t> reply;
        const auto outcome = HandleVendorRequest(peer.state, Discovery(c.predicate), reply);
        EXPECT_EQ(outcome == VendorOutcome::Discovered, c.answers);
        EXPECT_EQ(!reply.empty(), c.answers);
    }
}

TEST(VendorPeer, ItsDiscoveryReplyReadsAsTheLibraryExpects) {
    auto peer = MakePeer("00408C123456", "CDS", "PRT,1", "10.0.0.5");
    peer.state.flags = 0x4;
    const auto request = Discovery("(type=CDS)");
    std::vector<std::uint8_t> reply;
    ASSERT_EQ(HandleVendorRequest(peer.state, request, reply), VendorOutcome::Discovered);
    std::vector<ServerRecord> records;
    ReplyContext context;
    context.kind = RequestKind::Search;
    context.request = request;
    context.callback = [&](const SrvAttr& record, int) {
        records.push_back(ServerRecord::CopyOf(record, kRecordTextUnits));
        return 0;
    };
    bool lastOne = false;
    ASSERT_EQ(process_reply(context, reply, lastOne), SLP_OK);
    ASSERT_EQ(records.size(), 1u);
    const SrvAttr& a = records[0].Attr();
    EXPECT_STREQ(a.serialNumber, "00408C123456");
    EXPECT_STREQ(a.ipAddress, "10.0.0.5");
    EXPECT_STREQ(a.subnetMask, "255.255.255.0");
    EXPECT_STREQ(a.gateway, "10.0.0.1");
    EXPECT_EQ(std::u16string(a.name, static_cast<std::size_t>(a.nameSize)), u"PRT,1");  // escaped on the wire
    EXPECT_EQ(a.addressMode, 2);
}

TEST(VendorPeer, StaysSilentWhenItsAddressIsInThePrList) {
    auto peer = MakePeer("00408C123456", "PS", "Office", "10.0.0.5");
    auto request = Discovery("(type=PS)");
    request.resize(kSendBufferSize);
    std::size_t length = 85;
    ASSERT_EQ(recalc_sendBuf(request, length, "10.0.0.4,10.0.0.5", kSendBufferSize), SLP_OK);
    request.resize(length);
    std::vector<std::uint8_t> reply;
    EXPECT_EQ(HandleVendorRequest(peer.state, request, reply), VendorOutcome::NotForUs);
    EXPECT_TRUE(reply.empty());
}

TEST(VendorPeer, ChecksTheSignatureBeforeChangingItsAddress) {
    const struct {
        const char* name;
        std::string peerPassword;
        std::string key;
        const char* serial;
        int flipByte;  // offset from the extension's start; -1: none
        VendorOutcome outcome;
        const char* ipAfter;
    } cases[] = {
        {"empty password, empty key", "", "", "00408C123456", -1, VendorOutcome::Configured, "10.0.0.77"},
        {"empty key for a password", "secret", "", "00408C123456", -1, VendorOutcome::Refused, "10.0.0.5"},
        {"right password", "secret", "secret", "00408C123456", -1, VendorOutcome::Configured, "10.0.0.77"},
        {"wrong password", "secret", "Secret", "00408C123456", -1, VendorOutcome::Refused, "10.0.0.5"},
        {"other print server", "secret", "secret", "00408C123457", -1, VendorOutcome::NotForUs, "10.0.0.5"},
        {"signed TLV changed", "secret", "secret", "00408C123456", 26, VendorOutcome::Refused, "10.0.0.5"},
        {"flags are signed", "secret", "secret", "00408C123456", 15, VendorOutcome::Refused, "10.0.0.5"},
        {"another enterprise number is not ours", "secret", "secret", "00408C123456", 5, VendorOutcome::NotForUs, "10.0.0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = MakePeer("00408C123456", "PS", "Office", "10.0.0.5", c.peerPassword);
        auto request = IpConfig(c.key, c.serial);
        if (c.flipByte >= 0) request[50 + static_cast<std::size_t>(c.flipByte)] ^= 0x01;
        std::vector<std::uint8_t> reply;
        EXPECT_EQ(HandleVendorRequest(peer.state, request, reply), c.outcome);
        EXPECT_EQ(simulator::vendor::Ipv4Text(*peer.state.ipAddress), c.ipAfter);
        if (c.outcome == VendorOutcome::Configured || c.outcome == VendorOutcome::Refused) {
            std::optional<int> slot;
            ReplyContext context;
            context.kind = RequestKind::Set;
            context.request = request;
            context.resultSlot = &slot;
            bool lastOne = false;
            EXPECT_EQ(process_reply(context, reply, lastOne),
                      c.outcome == VendorOutcome::Configured ? SLP_OK : kResultRefused);
            EXPECT_TRUE(lastOne);
        }
    }
}

TEST(VendorPeer, AnswersResultTwoForASignedButUnusableConfiguration) {
    auto peer = MakePeer("00408C123456", "PS", "Office", "10.0.0.5");
    auto request = IpConfig("secret");
    // TLV type 1 becomes type 7, re-signed: the signature is good, the
    // content is not.
    const std::size_t extension = 50;
    request[extension + 23] = 7;
    const std::size_t n = 15;
    const auto signature = HmacMd5(std::span(request).subspan(extension + 9, 16 + n), Bytes("secret"));
    std::copy(signature.begin(), signature.end(), request.begin() + static_cast<std::ptrdiff_t>(extension + 27 + n));
    std::vector<std::uint8_t> reply;
    EXPECT_EQ(HandleVendorRequest(peer.state, request, reply), VendorOutcome::Unacceptable);
    EXPECT_EQ(simulator::vendor::Ipv4Text(*peer.state.ipAddress), "10.0.0.5");
}

}  // namespace
}  // namespace tavrin
