#include "discovery/tavrin/SlpRequests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/tavrin/Md5.h"
#include "discovery/tavrin/SlpCodes.h"
#include "discovery/tavrin/tests/TestHex.h"

namespace tavrin {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::ToHex;

std::vector<std::uint8_t> BuildDiscovery(std::string_view predicate, std::uint16_t xid = 0x1234) {
    std::vector<std::uint8_t> buffer(kSendBufferSize);
    std::size_t length = 0;
    EXPECT_EQ(generate_quelnddiscrqst(buffer, length, xid, kLanguage, kServiceType, kScope, predicate), SLP_OK);
    buffer.resize(length);
    return buffer;
}

std::vector<std::uint8_t> BuildIpConfig(const IpConfigRequest& config) {
    std::vector<std::uint8_t> buffer(kSendBufferSize);
    std::size_t length = 0;
    EXPECT_EQ(generate_quelndipconfigrqst(buffer, length, 0x0102, kLanguage, kServiceType, kScope, "", config), SLP_OK);
    buffer.resize(length);
    return buffer;
}

TEST(DiscoveryRequest, IsByteExactForTypePs) {
    const auto request = BuildDiscovery("(type=PS)");
    const std::string expected =
        "02 01 000055 20 00 00003b 1234 0002 656e"   // header: length 85, extension at 59
        "0000"                                       // empty PR list
        "0015" + ToHex(Bytes("service:quelnode.velk")) +
        "0003" + ToHex(Bytes("742")) +
        "0009" + ToHex(Bytes("(type=PS)")) +
        "0000"                                       // SPI
        "0003 000000 000002e6 0001 000d 20 8000 000000000000 0000 00 00";
    EXPECT_EQ(ToHex(request), ToHex(FromHex(expected)));
    EXPECT_EQ(request.size(), 85u);
}

TEST(DiscoveryRequest, OffsetFollowsThePredicate) {
    for (const std::string predicate : {"", "(type=CDS)", "(|(type=CDS)(type=HDS)(type=PS))"}) {
        SCOPED_TRACE(predicate);
        const auto request = BuildDiscovery(predicate);
        const std::size_t offset = 24 + 2 + 21 + 3 + predicate.size();
        EXPECT_EQ(request.size(), offset + 26);
        EXPECT_EQ((request[7] << 16) | (request[8] << 8) | request[9], static_cast<int>(offset));
    }
}

TEST(SearchPredicate, FollowsTheTypeMask) {
    const struct {
        int mask;
        const char* predicate;
    } cases[] = {
        {0, ""}, {1, "(type=CDS)"}, {2, "(type=HDS)"}, {4, "(type=PS)"},
        {3, "(|(type=CDS)(type=HDS))"}, {7, "(|(type=CDS)(type=HDS)(type=PS))"}, {8, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SearchPredicate(c.mask), c.predicate) << c.mask;
}

TEST(Requests, RefuseWhatDoesNotFit) {
    std::vector<std::uint8_t> small(84);
    std::size_t length = 0;
    EXPECT_EQ(generate_quelnddiscrqst(small, length, 1, kLanguage, kServiceType, kScope, "(type=PS)"),
              SLP_BUFFER_OVERFLOW);
    std::vector<std::uint8_t> buffer(kSendBufferSize);
    EXPECT_EQ(generate_quelnddiscrqst(buffer, length, 1, "e", kServiceType, kScope, ""), SLP_PARAMETER_BAD);
    IpConfigRequest config;
    std::vector<std::uint8_t> tiny(60);
    EXPECT_EQ(generate_quelndipconfigrqst(tiny, length, 1, kLanguage, kServiceType, kScope, "", config),
              SLP_BUFFER_OVERFLOW);
}

const std::array<std::uint8_t, 6> kHardwareAddress{0x00, 0x40, 0x8C, 0x12, 0x34, 0x56};
const std::string kKey = "secret";

IpConfigRequest Config(int mode) {
    IpConfigRequest config;
    config.hardwareAddress = kHardwareAddress;
    config.mode = mode;
    config.key = Bytes(kKey);
    return config;
}

TEST(IpConfigRequest, OnlyAddressAndModeOneIsByteExact) {
    IpConfigRequest config = Config(1);
    config.ipAddress = Ipv4Bytes{10, 0, 0, 5};
    const auto request = BuildIpConfig(config);
    const std::size_t offset = 24 + 2 + 21 + 3 + 0;
    ASSERT_EQ(request.size(), offset + 52);
    const auto extension = std::span(request).subspan(offset);
    const std::string unsignedPart =
        "0003 000000 000002e6 0002 0027 01 00 8000 00408c123456"
        "01 04 0a000005 04 01 00"   // n = 9
        "0000 0010";
    EXPECT_EQ(ToHex(extension.first(36)), ToHex(FromHex(unsignedPart)));
    // The signature covers extension bytes 9 to 33.
    EXPECT_EQ(ToHex(extension.subspan(36, 16)), ToHex(HmacMd5(extension.subspan(9, 25), Bytes(kKey))));
    EXPECT_EQ((request[7] << 16) | (request[8] << 8) | request[9], static_cast<int>(offset));
    EXPECT_EQ((request[2] << 16) | (request[3] << 8) | request[4], static_cast<int>(request.size()));
}

TEST(IpConfigRequest, AllAddressesAndModes) {
    const struct {
        const char* name;
        int mode;
        bool addresses;
        const char* tlvs;
    } cases[] = {
        {"all three, mode 2", 2, true, "01 04 0a000005 02 04 ffffff00 03 04 0a000001 04 01 01"},
        {"mode 3 sends no mode", 3, true, "01 04 0a000005 02 04 ffffff00 03 04 0a000001"},
        {"mode 0 sends no mode", 0, true, "01 04 0a000005 02 04 ffffff00 03 04 0a000001"},
        {"only the mode", 1, false, "04 01 00"},
        {"nothing", 7, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IpConfigRequest config = Config(c.mode);
        if (c.addresses) {
            config.ipAddress = Ipv4Bytes{10, 0, 0, 5};
            config.subnetMask = Ipv4Bytes{255, 255, 255, 0};
            config.gateway = Ipv4Bytes{10, 0, 0, 1};
        }
        const auto request = BuildIpConfig(config);
        const auto tlvs = FromHex(c.tlvs);
        const std::size_t n = tlvs.size();
        const auto extension = std::span(request).subspan(50);
        ASSERT_EQ(extension.size(), 43 + n);
        EXPECT_EQ((extension[11] << 8) | extension[12], static_cast<int>(30 + n));
        EXPECT_EQ(ToHex(extension.subspan(23, n)), ToHex(tlvs));
        EXPECT_EQ(ToHex(extension.subspan(23 + n, 4)), "00000010");
        EXPECT_EQ(ToHex(extension.subspan(27 + n)), ToHex(HmacMd5(extension.subspan(9, 16 + n), Bytes(kKey))));
    }
}

TEST(IpConfigRequest, SignatureDependsOnEverySignedField) {
    IpConfigRequest base = Config(1);
    base.ipAddress = Ipv4Bytes{10, 0, 0, 5};
    const auto reference = BuildIpConfig(base);
    const auto signature = [](const std::vector<std::uint8_t>& request) {
        return ToHex(std::span(request).last(16));
    };
    IpConfigRequest otherAddress = base;
    otherAddress.ipAddress = Ipv4Bytes{10, 0, 0, 6};
    IpConfigRequest otherServer = base;
    otherServer.hardwareAddress[5] ^= 1;
    IpConfigRequest otherMode = base;
    otherMode.mode = 2;
    const std::string otherKeyText = "secreT";
    IpConfigRequest otherKey = base;
    otherKey.key = Bytes(otherKeyText);
    for (const auto* changed : {&otherAddress, &otherServer, &otherMode, &otherKey}) {
        EXPECT_NE(signature(BuildIpConfig(*changed)), signature(reference));
    }
    // The XID lies outside the signed range.
    std::vector<std::uint8_t> buffer(kSendBufferSize);
    std::size_t length = 0;
    ASSERT_EQ(generate_quelndipconfigrqst(buffer, length, 0x7777, kLanguage, kServiceType, kScope, "", base), SLP_OK);
    buffer.resize(length);
    EXPECT_EQ(signature(buffer), signature(reference));
}

std::uint32_t Field24(const std::vector<std::uint8_t>& bytes, std::size_t pos) {
    return static_cast<std::uint32_t>(bytes[pos] << 16 | bytes[pos + 1] << 8 | bytes[pos + 2]);
}

TEST(RecalcSendBuf, RewritesTheListAndMovesTheRest) {
    const auto original = BuildDiscovery("(type=PS)");
    const std::vector<std::uint8_t> tail(original.begin() + 18, original.end());
    const struct {
        const char* name;
        std::vector<std::string> lists;  // written one after the other
    } cases[] = {
        {"one address", {"10.0.0.5"}},
        {"two addresses", {"10.0.0.5", "10.0.0.5,10.0.0.6"}},
        {"grows, then shrinks", {"10.0.0.5,10.0.0.6,10.0.0.7", "10.0.0.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> buffer(original);
        buffer.resize(kSendBufferSize);
        std::size_t length = original.size();
        for (const auto& list : c.lists) {
            ASSERT_EQ(recalc_sendBuf(buffer, length, list, kSendBufferSize), SLP_OK);
            EXPECT_EQ(length, original.size() + list.size());
            EXPECT_EQ(Field24(buffer, 2), length);
            EXPECT_EQ(Field24(buffer, 7), 59 + list.size());
            EXPECT_EQ((buffer[16] << 8) | buffer[17], static_cast<int>(list.size()));
            EXPECT_EQ(std::string(buffer.begin() + 18, buffer.begin() + 18 + list.size()), list);
            EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 18 + list.size(), buffer.begin() + length), tail);
        }
    }
}

TEST(RecalcSendBuf, KeepsTheOldMessageAtTheLimit) {
    const auto original = BuildDiscovery("(type=PS)");
    const struct {
        std::size_t listLength;
        bool rewritten;
    } cases[] = {{1400 - 85 - 1, true}, {1400 - 85, false}, {5000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listLength);
        std::vector<std::uint8_t> buffer(original);
        buffer.resize(kSendBufferSize);
        std::size_t length = original.size();
        ASSERT_EQ(recalc_sendBuf(buffer, length, std::string(c.listLength, '1'), kSendBufferSize), SLP_OK);
        if (c.rewritten) {
            EXPECT_EQ(length, 1399u);
        } else {
            EXPECT_EQ(length, original.size());
            EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + length), original);
        }
    }
}

TEST(RecalcSendBuf, LeavesAZeroExtensionOffsetAlone) {
    auto request = BuildDiscovery("");
    request[7] = request[8] = request[9] = 0;
    request.resize(kSendBufferSize);
    std::size_t length = 85 - 9;
    ASSERT_EQ(recalc_sendBuf(request, length, "10.0.0.5", kSendBufferSize), SLP_OK);
    EXPECT_EQ(Field24(request, 7), 0u);
}

}  // namespace
}  // namespace tavrin
