// The simulator on a real (namespaced) network, asked with requests built
// by hand, so these tests do not lean on the suite's user agent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "tools/simulator/SimulatedLan.h"

namespace {

void Put16(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::vector<std::uint8_t> Request(std::uint8_t function, const std::string& prList, const std::string& first) {
    std::vector<std::uint8_t> out{2, function, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 7, 0, 2, 'e', 'n'};
    for (const std::string& text : {prList, first, std::string("default"), std::string()}) {
        Put16(out, text.size());
        out.insert(out.end(), text.begin(), text.end());
    }
    Put16(out, 0);
    out[4] = static_cast<std::uint8_t>(out.size());
    out[3] = static_cast<std::uint8_t>(out.size() >> 8);
    return out;
}

sockaddr_in Address(const std::string& text, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, text.c_str(), &a.sin_addr);
    return a;
}

// Sends one multicast request from the client and collects the replies
// that arrive within `window` (an answer that never comes is what some
// cases check, so the window bounds the wait).
std::map<std::string, std::vector<std::uint8_t>> AskGroup(simlan::SimulatedLan& lan, const std::vector<std::uint8_t>& request,
                                                          std::size_t expected, int windowMs = 1500) {
    std::map<std::string, std::vector<std::uint8_t>> replies;
    EXPECT_TRUE(lan.Client().RunInside([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = Address(simlan::kClientAddress, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
        sockaddr_in group = Address("239.255.255.253", 427);
        ASSERT_GT(::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group), 0);
        while (replies.size() < expected || expected == 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, windowMs) <= 0) break;
            std::vector<std::uint8_t> buffer(65536);
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) break;
            buffer.resize(static_cast<std::size_t>(n));
            char text[INET_ADDRSTRLEN];
            replies[inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)] = buffer;
        }
        ::close(fd);
    }));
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
    auto replies = AskGroup(*lan, Request(1, "", "service:printer:raw-tcp"), 3);
    ASSERT_EQ(replies.size(), 3u) << lan->SimulatorOutput();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& reply = replies[simlan::SimulatedLan::ServerAddress(i)];
        ASSERT_GE(reply.size(), 20u);
        EXPECT_EQ(reply[1], 2);  // SrvRply
        EXPECT_EQ(reply[10] << 8 | reply[11], 7);
        EXPECT_EQ(reply[18] << 8 | reply[19], 3);  // ports 9900-9902
        const std::string text(reply.begin(), reply.end());
        EXPECT_NE(text.find("service:printer:raw-tcp://" + simlan::SimulatedLan::ServerAddress(i) + ":9901"),
                  std::string::npos);
    }
    // Servers named in the previous-responder list stay quiet.
    replies = AskGroup(*lan, Request(1, "10.77.1.1,10.77.1.3", "service:printer:raw-tcp"), 0, 700);
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies.count("10.77.1.2"));
}

TEST(SimulatorNetwork, AttributesComeOverTcpFromTheServerAsked) {
    simlan::Options options;
    options.servers = 2;
    MAKE_LAN(lan, options);
    std::string list;
    ASSERT_TRUE(lan->Client().RunInside([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in server = Address("10.77.1.2", 427);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
        const auto request = Request(6, "", "service:quelnode.velk://10.77.1.2");
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::vector<std::uint8_t> reply;
        std::uint8_t chunk[512];
        while (reply.size() < 5 || reply.size() < static_cast<std::size_t>(reply[2] << 16 | reply[3] << 8 | reply[4])) {
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1);
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            ASSERT_GT(n, 0);
            reply.insert(reply.end(), chunk, chunk + n);
        }
        ::close(fd);
        ASSERT_EQ(reply[1], 7);  // AttrRply
        const std::size_t length = reply[18] << 8 | reply[19];
        list.assign(reply.begin() + 20, reply.begin() + 20 + static_cast<std::ptrdiff_t>(length));
    }));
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
    const auto replies = AskGroup(*lan, Request(1, "", "service:printer:raw-tcp"), 0, 1000);
    EXPECT_FALSE(replies.count("10.77.2.1"));
    ASSERT_TRUE(replies.count("10.77.2.2"));
    ASSERT_TRUE(replies.count("10.77.2.3"));
    const auto& cut = replies.at("10.77.2.3");
    EXPECT_LT(cut.size(), static_cast<std::size_t>(cut[2] << 16 | cut[3] << 8 | cut[4]));
}

}  // namespace
