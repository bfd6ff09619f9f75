// The servers' shared state: the vendor view taken from the configuration,
// and an IP configuration that moves a server for every module at once.

#include "tools/simulator/ServerTable.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include "tools/simulator/ServerVendor.h"

namespace simulator {
namespace {

using vendor::VendorOutcome;

void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
    Put(out, static_cast<std::uint32_t>(text.size()), 2);
    out.insert(out.end(), text.begin(), text.end());
}

// An IP-configuration request as the maker's tool sends it, signed with
// `key`: address, mask and address mode for the server `serial`.
std::vector<std::uint8_t> IpConfiguration(const std::string& serial, const std::string& key, const std::string& ip,
                                          const std::string& mask, int mode) {
    std::vector<std::uint8_t> out{2, 1, 0, 0, 0, 0x20, 0, 0, 0, 0};
    Put(out, 0x4321, 2);
    PutText(out, "en");
    for (const char* text : {"", "service:quelnode.velk", "742", "", ""}) PutText(out, text);
    const std::size_t extension = out.size();
    out[7] = static_cast<std::uint8_t>(extension >> 16);
    out[8] = static_cast<std::uint8_t>(extension >> 8);
    out[9] = static_cast<std::uint8_t>(extension);

    std::vector<std::uint8_t> tlvs;
    in_addr address{};
    for (const auto& [type, text] : {std::pair{1, ip}, std::pair{2, mask}}) {
        inet_pton(AF_INET, text.c_str(), &address);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.s_addr);
        Put(tlvs, static_cast<std::uint32_t>(type), 1);
        Put(tlvs, 4, 1);
        tlvs.insert(tlvs.end(), bytes, bytes + 4);
    }
    Put(tlvs, 4, 1);
    Put(tlvs, 1, 1);
    Put(tlvs, mode == 2 ? 1 : 0, 1);

    Put(out, 3, 2);    // extension id
    Put(out, 0, 3);    // no further extension
    Put(out, 742, 4);  // the maker's enterprise number
    Put(out, 2, 2);    // IP configuration
    Put(out, static_cast<std::uint32_t>(30 + tlvs.size()), 2);
    Put(out, 1, 1);
    Put(out, 0, 3);
    const auto hardware = vendor::ParseSerial(serial);
    out.insert(out.end(), hardware->begin(), hardware->end());
    out.insert(out.end(), tlvs.begin(), tlvs.end());
    Put(out, 16, 4);  // signature length
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), out.data() + extension + 9, 16 + tlvs.size(), digest,
         &digestLength);
    out.insert(out.end(), digest, digest + digestLength);
    out[2] = static_cast<std::uint8_t>(out.size() >> 16);
    out[3] = static_cast<std::uint8_t>(out.size() >> 8);
    out[4] = static_cast<std::uint8_t>(out.size());
    return out;
}

TEST(ServerVendor, TheStateComesFromTheConfiguration) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        bool good;
    };
    const Case cases[] = {
        {"defaults", {}, true},
        {"every setting", {{"vendor.type", "CDS"}, {"vendor.name", "PRT1"}, {"vendor.product", "Box"},
                           {"vendor.revision", "6.1"}, {"vendor.mask", "255.255.0.0"}, {"vendor.gateway", "10.0.0.254"},
                           {"vendor.password", "secret"}, {"vendor.flags", "4"}}, true},
        {"no address yet", {{"vendor.address", "none"}}, true},
        {"other modules' settings are theirs", {{"snmp.community", "public"}, {"state", "jammed"}}, true},
        {"unknown type", {{"vendor.type", "ps"}}, false},
        {"bad gateway", {{"vendor.gateway", "10.0.0"}}, false},
        {"flags past 16 bits", {{"vendor.flags", "65536"}}, false},
        {"an address other than none", {{"vendor.address", "10.0.0.9"}}, false},
        {"unknown setting", {{"vendor.colour", "red"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrintServer server;
        server.serialNumber = "0080A3000201";
        inet_pton(AF_INET, "10.0.0.5", &server.address);
        CompleteServer(server);
        server.settings = c.settings;
        vendor::PrintServerState state;
        std::string error;
        EXPECT_EQ(VendorStateOf(server, state, error), c.good) << error;
    }
    PrintServer server;
    server.serialNumber = "0080A3000201";
    inet_pton(AF_INET, "10.0.0.5", &server.address);
    CompleteServer(server);
    server.settings = {{"vendor.address", "none"}, {"vendor.type", "HDS"}};
    vendor::PrintServerState state;
    std::string error;
    ASSERT_TRUE(VendorStateOf(server, state, error));
    EXPECT_EQ(vendor::SerialText(state.hardwareAddress), "0080A3000201");
    EXPECT_FALSE(state.ipAddress) << "found by serial number only";
    EXPECT_EQ(state.responderAddress, "10.0.0.5") << "it still answers from somewhere";
    EXPECT_EQ(state.name, server.name);
    EXPECT_EQ(state.type, "HDS");
}

struct Moves : ::testing::Test {
    Moves() {
        std::string error;
        EXPECT_TRUE(LoadConfigText("[server]\nserial = 0080A3000201\naddress = 10.0.0.5\nvendor.password = secret\n"
                                   "[server]\nserial = 0080A3000202\naddress = 10.0.0.6\n",
                                   config, error))
            << error;
        table = ServerTable::Make(config, error);
        EXPECT_TRUE(table) << error;
        table->SetEventSink([this](const std::string& line) { events.push_back(line); });
    }
    in_addr Address(const char* text) {
        in_addr address{};
        inet_pton(AF_INET, text, &address);
        return address;
    }
    SimulatorConfig config;
    std::unique_ptr<ServerTable> table;
    std::vector<std::string> events;
};

TEST_F(Moves, AGoodConfigurationMovesTheServerForEveryModule) {
    const auto request = IpConfiguration("0080A3000201", "secret", "10.0.7.7", "255.255.0.0", 2);
    const auto other = table->HandleVendorRequest(1, request);
    EXPECT_EQ(other.outcome, VendorOutcome::NotForUs);
    EXPECT_TRUE(other.reply.empty());

    const auto answer = table->HandleVendorRequest(0, request);
    EXPECT_EQ(answer.outcome, VendorOutcome::Configured);
    EXPECT_FALSE(answer.reply.empty());
    EXPECT_EQ(answer.from.s_addr, Address("10.0.0.5").s_addr) << "the reply goes from where it was asked";
    EXPECT_EQ(table->AddressOf(0).text, "10.0.7.7");
    EXPECT_EQ(table->IndexAt(Address("10.0.7.7")), 0u);
    EXPECT_FALSE(table->IndexAt(Address("10.0.0.5"))) << "nobody answers on the old address";
    EXPECT_EQ(table->IndexAt(Address("10.0.0.6")), 1u);
    EXPECT_EQ(config.servers[0].addressText, "10.0.0.5") << "the configuration itself stays as loaded";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "configured 0080A3000201 ip=10.0.7.7 mask=255.255.0.0 gateway=0.0.0.0 mode=2");

    // The same request again now comes to a server that already has the
    // address: nothing moves.
    EXPECT_EQ(table->HandleVendorRequest(0, request).outcome, VendorOutcome::Configured);
    EXPECT_EQ(table->IndexAt(Address("10.0.7.7")), 0u);
}

TEST_F(Moves, AWrongSignatureChangesNothing) {
    const auto answer = table->HandleVendorRequest(0, IpConfiguration("0080A3000201", "Secret", "10.0.7.7", "255.255.0.0", 1));
    EXPECT_EQ(answer.outcome, VendorOutcome::Refused);
    EXPECT_FALSE(answer.reply.empty()) << "a refusal is answered";
    EXPECT_EQ(table->AddressOf(0).text, "10.0.0.5");
    EXPECT_FALSE(table->IndexAt(Address("10.0.7.7")));
    EXPECT_EQ(events, std::vector<std::string>{"refused 0080A3000201"});
}

}  // namespace
}  // namespace simulator
