// The simulator on a real (namespaced) network, asked with requests built
// by hand, so these tests do not lean on the suite's user agent.

#include <gtest/gtest.h>

#include "tools/simulator/SimulatedLan.h"
#include "tools/simulator/SlpProbe.h"

namespace {

using namespace std::chrono_literals;
using simlan::SlpRequest;

// One multicast request from the client; the replies by sender.
simlan::SlpReplies AskGroup(simlan::SimulatedLan& lan, const std::vector<std::uint8_t>& request, std::size_t expected,
                            std::chrono::milliseconds window = 1500ms) {
    std::string error;
    auto replies = simlan::AskUdp(lan.Client(), simlan::kClientAddress, simlan::kSlpGroup, request, expected, window, error);
    EXPECT_EQ(error, "");
    return replies;
}

#define MAKE_LAN(lan, options)                                                   \
    if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << *why;      \
    std::string error;                                                           \
    auto lan = simlan::SimulatedLan::Create(test_info_->name(), options, error); \
    ASSERT_TRUE(lan) << error

TEST(SimulatorNetwork, EachServerAnswersAMulticastRequestFromItsOwnAddress) {
    simlan::Options options;
    options.servers = 3;
    MAKE_LAN(lan, options);
    auto replies = AskGroup(*lan, SlpRequest(simlan::kSrvRqst, "", "service:printer:raw-tcp"), 3);
    ASSERT_EQ(replies.size(), 3u) << lan->SimulatorOutput();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& reply = replies[simlan::SimulatedLan::ServerAddress(i)];
        ASSERT_GE(reply.size(), 20u);
        EXPECT_EQ(reply[1], 2);  // SrvRply
        EXPECT_EQ(reply[10] << 8 | reply[11], 0x1234);  // the request's XID
        EXPECT_EQ(reply[18] << 8 | reply[19], 3);  // ports 9900-9902
        const std::string text(reply.begin(), reply.end());
        EXPECT_NE(text.find("service:printer:raw-tcp://" + simlan::SimulatedLan::ServerAddress(i) + ":9901"),
                  std::string::npos);
    }
    // Servers named in the previous-responder list stay quiet.
    replies = AskGroup(*lan, SlpRequest(simlan::kSrvRqst, "10.77.1.1,10.77.1.3", "service:printer:raw-tcp"), 0, 700ms);
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies.count("10.77.1.2"));
}

TEST(SimulatorNetwork, AttributesComeOverTcpFromTheServerAsked) {
    simlan::Options options;
    options.servers = 2;
    MAKE_LAN(lan, options);
    const auto reply = simlan::AskTcp(lan->Client(), "10.77.1.2",
                                      SlpRequest(simlan::kAttrRqst, "", "service:quelnode.velk://10.77.1.2"), 5s, error);
    ASSERT_TRUE(reply) << error;
    const std::string list = simlan::ReplyAttributeList(*reply);
    EXPECT_NE(list.find("(SERIAL NUMBER=0080A3000002)"), std::string::npos) << list;
}

TEST(SimulatorNetwork, MisbehavingServersAreSilentOrSlowOnRequest) {
    simlan::Options options;
    options.servers = 0;
    options.configText =
        "[server]\nserial=0080A3000101\naddress=10.77.2.1\nmisbehave=silent\n"
        "[server]\nserial=0080A3000102\naddress=10.77.2.2\nmisbehave=slow:300,twice\n"
        "[server]\nserial=0080A3000103\naddress=10.77.2.3\nmisbehave=truncated\n";
    options.configAddresses = {"10.77.2.1", "10.77.2.2", "10.77.2.3"};
    MAKE_LAN(lan, options);
    const auto replies = AskGroup(*lan, SlpRequest(simlan::kSrvRqst, "", "service:printer:raw-tcp"), 0, 1000ms);
    EXPECT_FALSE(replies.count("10.77.2.1"));
    ASSERT_TRUE(replies.count("10.77.2.2"));
    ASSERT_TRUE(replies.count("10.77.2.3"));
    const auto& cut = replies.at("10.77.2.3");
    EXPECT_LT(cut.size(), static_cast<std::size_t>(cut[2] << 16 | cut[3] << 8 | cut[4]));
}

}  // namespace
