#include "tools/simulator/SlpWire.h"

#include <gtest/gtest.h>

#include "tools/simulator/SlpModule.h"
#include "tools/simulator/SlpProbe.h"

namespace simulator {
namespace {

using simlan::SlpRequest;  // requests as a user agent sends them, built by hand

slp::Request Parse(const std::vector<std::uint8_t>& bytes) {
    auto request = slp::ParseRequest(bytes);
    EXPECT_TRUE(request);
    return request.value_or(slp::Request{});
}

struct SlpAnswers : ::testing::Test {
    SlpAnswers() {
        std::string error;
        EXPECT_TRUE(GenerateServers(2, "10.0.0.5", 0x0080A3000001, config.servers, error));
        table = ServerTable::Make(config, error);
        EXPECT_TRUE(table) << error;
    }
    SimulatorConfig config;
    std::unique_ptr<ServerTable> table;
};

TEST(SlpWire, RequestsAreReadWithTheirFields) {
    const auto bytes = SlpRequest(slp::kSrvRqst, "10.0.0.1,10.0.0.2", "service:printer:raw-tcp");
    const auto request = slp::ParseRequest(bytes);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->xid, 0x1234);
    EXPECT_EQ(request->language, "en");
    EXPECT_EQ(request->prList, "10.0.0.1,10.0.0.2");
    EXPECT_EQ(request->first, "service:printer:raw-tcp");
    EXPECT_EQ(request->scopes, "default");
    // Every cut of the message and a wrong length field are refused.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(slp::ParseRequest(cut)) << n;
    }
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(slp::ParseRequest(longer));
}

TEST_F(SlpAnswers, AnswersFollowThePreviousResponderListAndStayQuietOnMulticastWithoutAMatch) {
    SlpModule module(config, *table);
    const PrintServer& server = config.servers[0];
    struct Case {
        const char* name;
        std::vector<std::uint8_t> request;
        bool multicast;
        bool answered;
    };
    const Case cases[] = {
        {"printer ports", SlpRequest(slp::kSrvRqst, "", "service:printer:raw-tcp"), true, true},
        {"in the PR list", SlpRequest(slp::kSrvRqst, "10.0.0.9,10.0.0.5", "service:printer:raw-tcp"), true, false},
        {"prefix of a PR entry is not a match", SlpRequest(slp::kSrvRqst, "10.0.0.50", "service:printer:raw-tcp"), true, true},
        {"other service type, multicast", SlpRequest(slp::kSrvRqst, "", "service:scanner"), true, false},
        {"other service type, unicast", SlpRequest(slp::kSrvRqst, "", "service:scanner"), false, true},
        {"other scope, multicast", SlpRequest(slp::kSrvRqst, "", "service:printer:raw-tcp", "lab"), true, false},
        {"other scope, unicast", SlpRequest(slp::kSrvRqst, "", "service:printer:raw-tcp", "lab"), false, true},
        {"unmatched predicate, multicast", SlpRequest(slp::kSrvRqst, "", "service:printer:raw-tcp", "default", "(printer-location=Moon)"), true, false},
        {"attributes of another host", SlpRequest(slp::kAttrRqst, "", "service:quelnode.velk://10.0.0.6"), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(module.Answer(server, server.addressText, Parse(c.request), c.multicast, true).has_value(), c.answered);
    }
    const auto reply = module.Answer(server, server.addressText, Parse(cases[0].request), true, true);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[1], slp::kSrvRply);
    EXPECT_EQ(slp::MessageLength(*reply), reply->size());
    EXPECT_EQ((*reply)[10], 0x12);  // the request's XID
    EXPECT_EQ((*reply)[19], 3);     // three URL entries
}

TEST_F(SlpAnswers, UdpRepliesNeverExceedTheMtuAndSetOverflow) {
    PrintServer& server = config.servers[0];
    for (std::uint16_t p = 9903; p < 9960; ++p) server.ports.push_back({p, DefaultPortAttributes(server, p)});
    config.mtu = 400;
    SlpModule module(config, *table);
    const auto request = Parse(SlpRequest(slp::kSrvRqst, "", "service:printer:raw-tcp"));
    const auto udp = module.Answer(server, server.addressText, request, true, true);
    ASSERT_TRUE(udp);
    EXPECT_LE(udp->size(), 400u);
    EXPECT_EQ((*udp)[5] & slp::kFlagOverflow, slp::kFlagOverflow);
    const auto tcp = module.Answer(server, server.addressText, request, false, false);
    ASSERT_TRUE(tcp);
    EXPECT_GT(tcp->size(), 400u);
    EXPECT_EQ((*tcp)[5], 0);

    const auto attributes = Parse(SlpRequest(slp::kAttrRqst, "", "service:printer:raw-tcp://10.0.0.5:9900"));
    config.mtu = 64;
    const auto small = module.Answer(server, server.addressText, attributes, false, true);
    ASSERT_TRUE(small);
    EXPECT_LE(small->size(), 64u);
    EXPECT_EQ((*small)[5], slp::kFlagOverflow);
}

TEST_F(SlpAnswers, AttributeRepliesNameThePortOrTheServer) {
    SlpModule module(config, *table);
    auto listOf = [&](const std::string& url) -> std::string {
        const auto reply = module.Answer(config.servers[0], config.servers[0].addressText,
                                         Parse(SlpRequest(slp::kAttrRqst, "", url)), false, false);
        if (!reply || reply->size() < 20) return "<none>";
        const std::size_t length = (*reply)[18] << 8 | (*reply)[19];
        return std::string(reply->begin() + 20, reply->begin() + 20 + static_cast<std::ptrdiff_t>(length));
    };
    EXPECT_NE(listOf("service:printer:raw-tcp://10.0.0.5:9900").find("two-sided-long-edge"), std::string::npos);
    EXPECT_EQ(listOf("service:printer:raw-tcp://10.0.0.5:9901").find("two-sided"), std::string::npos);
    EXPECT_NE(listOf("service:quelnode.velk://10.0.0.5").find("(SERIAL NUMBER=0080A3000001)"), std::string::npos);
    EXPECT_EQ(listOf("service:printer:raw-tcp://10.0.0.5:9999"), "");
    config.servers[0].misbehaviour.noServerAttributes = true;
    EXPECT_EQ(listOf("service:quelnode.velk://10.0.0.5"), "<none>");
}

}  // namespace
}  // namespace simulator
