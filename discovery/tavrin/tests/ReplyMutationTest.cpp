// Replies come from any host of the network: many thousands of mutated
// replies go through the readers, which must refuse or read them without
// touching memory outside the datagram (AddressSanitizer watches).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "discovery/tavrin/ServerRecord.h"
#include "discovery/tavrin/SlpReplies.h"
#include "discovery/tavrin/SlpRequests.h"
#include "discovery/tavrin/tests/TestReplies.h"
#include "tools/simulator-vendor/VendorExtension.h"

namespace tavrin {
namespace {

constexpr std::uint16_t kXid = 0x4242;

std::vector<std::uint8_t> DiscoveryRequest() {
    std::vector<std::uint8_t> buffer(kSendBufferSize);
    std::size_t length = 0;
    EXPECT_EQ(generate_quelnddiscrqst(buffer, length, kXid, kLanguage, kServiceType, kScope, ""), SLP_OK);
    buffer.resize(length);
    return buffer;
}

std::vector<std::vector<std::uint8_t>> Seeds(const std::vector<std::uint8_t>& request) {
    std::vector<std::vector<std::uint8_t>> seeds;
    testing::ReplySpec plain;
    plain.xid = kXid;
    seeds.push_back(testing::BuildReply(plain));
    testing::ReplySpec rich = plain;
    rich.urlCount = 2;
    rich.urls = {"service:quelnode.velk://10.0.0.5", "service:quelnode.velk://10.0.0.6"};
    rich.authBlocks = {{0x00, 0x02, 0x00, 0x08, 1, 2, 3, 4}};
    rich.attributes = "key,(TYPE=CDS),(SMB NAME=PRT\\2c1),(PRODUCTNAME=B\xc3\xbcro),(SERIAL NUMBER=00.40.8C.12.34.56)";
    rich.tlvs = {1, 4, 10, 0, 0, 5, 4, 1, 1, 5, 3, 'a', 'b', 'c', 9, 1, 7, 0, 0};
    seeds.push_back(testing::BuildReply(rich));
    testing::ReplySpec config = plain;
    config.subtype = 2;
    config.result = 1;
    seeds.push_back(testing::BuildReply(config));
    // And what the simulator's own encoder makes.
    simulator::vendor::PrintServerState state;
    state.hardwareAddress = {0x00, 0x40, 0x8C, 0x12, 0x34, 0x56};
    state.ipAddress = simulator::vendor::Ipv4{10, 0, 0, 5};
    state.name = "Office";
    state.productName = "Print server";
    state.swRevision = "6.10";
    std::vector<std::uint8_t> reply;
    simulator::vendor::HandleVendorRequest(state, request, reply);
    EXPECT_FALSE(reply.empty());
    seeds.push_back(reply);
    return seeds;
}

void Mutate(std::vector<std::uint8_t>& bytes, std::mt19937& random) {
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
        const std::size_t size = bytes.size();
        const std::size_t at = size == 0 ? 0 : random() % size;
        switch (random() % 9) {
            case 0: if (size > 0) bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
            case 1: if (size > 0) bytes[at] = static_cast<std::uint8_t>(random()); break;
            case 2: bytes.resize(random() % (size + 1)); break;
            case 3: for (unsigned n = random() % 40; n > 0; --n) bytes.push_back(static_cast<std::uint8_t>(random())); break;
            case 4: if (size > 0) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
            case 5: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
            case 6: if (size > at + 1) bytes[at] = bytes[at + 1] = 0xFF; break;  // a big 16-bit length
            case 7: if (size >= 10) { bytes[7] = static_cast<std::uint8_t>(random()); bytes[8] = static_cast<std::uint8_t>(random()); bytes[9] = static_cast<std::uint8_t>(random()); } break;
            default: if (size >= 5) { bytes[2] = 0; bytes[3] = static_cast<std::uint8_t>(random()); bytes[4] = static_cast<std::uint8_t>(random()); } break;
        }
    }
    // Most mutants keep the right XID so they get past the header test.
    if (bytes.size() >= 12 && random() % 8 != 0) {
        bytes[10] = kXid >> 8;
        bytes[11] = kXid & 0xFF;
    }
}

TEST(ReplyMutation, HostileRepliesNeverCrashTheReaders) {
    const auto request = DiscoveryRequest();
    const auto seeds = Seeds(request);
    std::mt19937 random(20240611);
    constexpr int kReplies = 100000;
    int accepted = 0;
    int records = 0;
    for (int i = 0; i < kReplies; ++i) {
        std::vector<std::uint8_t> reply = seeds[random() % seeds.size()];
        Mutate(reply, random);
        // The receive buffer holds exactly what arrived.
        std::vector<std::uint8_t> datagram(reply);
        for (const RequestKind kind : {RequestKind::Search, RequestKind::Get, RequestKind::Set}) {
            std::optional<int> slot;
            ReplyContext context;
            context.kind = kind;
            context.request = request;
            context.resultSlot = &slot;
            context.callback = [&](const SrvAttr& record, int) {
                ++records;
                // Every text of a record read is terminated within its buffer.
                EXPECT_LT(record.typeSize, kRecordTextUnits);
                EXPECT_EQ(record.type[record.typeSize], u'\0');
                EXPECT_EQ(record.name[record.nameSize], u'\0');
                EXPECT_LT(std::strlen(record.serialNumber), sizeof(record.serialNumber));
                return 0;
            };
            bool lastOne = false;
            if (process_reply(context, datagram, lastOne) == SLP_OK) ++accepted;
        }
    }
    std::printf("reply mutation: %d mutated replies read as search, get and set (%d readings); %d accepted, %d records\n",
                kReplies, kReplies * 3, accepted, records);
    RecordProperty("mutated_replies", kReplies);
    EXPECT_GT(records, 0);  // the mutations do not only make junk
}

}  // namespace
}  // namespace tavrin
