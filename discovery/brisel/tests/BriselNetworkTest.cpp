// Brisel against the print-server simulator, in namespaces the test makes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "discovery/brisel/Brisel.h"
#include "discovery/brisel/tests/Collector.h"
#include "tools/simulator/SimulatedLan.h"

namespace brisel::testing {
namespace {

using namespace std::chrono_literals;

class BriselNetwork : public ::testing::Test {
protected:
    // A network with `options`' print servers; skips without root.
    void MakeLan(const simlan::Options& options) {
        if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << *why;
        std::string error;
        m_lan = simlan::SimulatedLan::Create(::testing::UnitTest::GetInstance()->current_test_info()->name(), options,
                                             error);
        ASSERT_TRUE(m_lan) << error;
    }
    void Inside(const std::function<void()>& work) { ASSERT_TRUE(m_lan->Client().RunInside(work)); }

    // A synchronous search; its result code.
    int FindSync(Collector& collector, char* target = nullptr, const char* type = "service:printer:raw-tcp") {
        int result = 99;
        Inside([&] {
            BriselHandle handle = nullptr;
            ASSERT_EQ(SLPOpen("en", 0, &handle), BRISEL_OK);
            result = SLPFindSrvs(handle, type, "default", "", &Collector::OnUrl, &collector, target);
            SLPClose(handle);
        });
        return result;
    }

    std::vector<std::string> FindAttributes(const std::string& url, int& result) {
        Collector collector;
        Inside([&] {
            BriselHandle handle = nullptr;
            ASSERT_EQ(SLPOpen("en", 0, &handle), BRISEL_OK);
            result = SLPFindAttrs(handle, url.c_str(), "default", "", &Collector::OnAttributes, &collector);
            SLPClose(handle);
        });
        EXPECT_EQ(collector.lastCalls, result == BRISEL_OK ? 1 : 0);
        return collector.items;
    }

    static std::string PortUrl(std::size_t server, int port) {
        return "service:printer:raw-tcp://" + simlan::SimulatedLan::ServerAddress(server) + ":" + std::to_string(port);
    }

    std::unique_ptr<simlan::SimulatedLan> m_lan;
};

TEST_F(BriselNetwork, AsynchronousSearchFindsEveryPortOnceOnItsOwnThread) {
    simlan::Options options;
    options.servers = 3;
    MakeLan(options);
    Collector collector;
    Inside([&] {
        BriselHandle handle = nullptr;
        ASSERT_EQ(SLPOpen("en", 1, &handle), BRISEL_OK);
        ASSERT_EQ(SLPFindSrvs(handle, "service:printer:raw-tcp", "default", "", &Collector::OnUrl, &collector, nullptr),
                  BRISEL_OK);
        // While it runs, the handle takes no second request.
        char* target = Target("10.77.1.1");
        EXPECT_EQ(SLPFindSrvs(handle, "service:printer:raw-tcp", "default", "", &Collector::OnUrl, &collector, target),
                  BRISEL_HANDLE_IN_USE);
        std::free(target);
        EXPECT_EQ(SLPFindAttrs(handle, "service:x://10.77.1.1", "default", "", &Collector::OnAttributes, &collector),
                  BRISEL_HANDLE_IN_USE);
        EXPECT_TRUE(collector.WaitForLastCall(30s));
        SLPClose(handle);
    });
    std::lock_guard lock(collector.mutex);
    std::multiset<std::string> urls(collector.items.begin(), collector.items.end());
    std::multiset<std::string> expected;
    for (std::size_t s = 0; s < 3; ++s) {
        for (int port : {9900, 9901, 9902}) expected.insert(PortUrl(s, port));
    }
    EXPECT_EQ(urls, expected);
    EXPECT_EQ(collector.lastCalls, 1);
    EXPECT_EQ(collector.errors.back(), BRISEL_LAST_CALL);
    const std::set<std::thread::id> threads(collector.threads.begin(), collector.threads.end());
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

TEST_F(BriselNetwork, TargetAsksOnlyThatServer) {
    simlan::Options options;
    options.servers = 3;
    MakeLan(options);
    Collector collector;
    EXPECT_EQ(FindSync(collector, Target("10.77.1.2")), BRISEL_OK);
    EXPECT_EQ(collector.items, (std::vector<std::string>{PortUrl(1, 9900), PortUrl(1, 9901), PortUrl(1, 9902)}));
    EXPECT_EQ(collector.lastCalls, 1);

    // A name nobody knows reaches nobody (not this machine by way of 0.0.0.0).
    Collector nobody;
    EXPECT_EQ(FindSync(nobody, Target("no-such-print-server.invalid")), BRISEL_OK);
    EXPECT_TRUE(nobody.items.empty());
    EXPECT_EQ(nobody.lastCalls, 1);
}

TEST_F(BriselNetwork, CallbackAnsweringFalseEndsTheExchange) {
    simlan::Options options;
    options.servers = 2;
    MakeLan(options);
    Collector collector;
    collector.stopAfter = 1;
    EXPECT_EQ(FindSync(collector), BRISEL_OK);
    EXPECT_EQ(collector.items.size(), 1u);
    EXPECT_EQ(collector.lastCalls, 1);
}

TEST_F(BriselNetwork, AttributesOverTcp) {
    simlan::Options options;
    options.servers = 2;
    options.configText = "[server]\nserial=0080A3000201\naddress=10.77.3.1\nmisbehave=trickle:2\n"
                         "[server]\nserial=0080A3000202\naddress=10.77.3.2\nmisbehave=truncated\n";
    options.configAddresses = {"10.77.3.1", "10.77.3.2"};
    MakeLan(options);
    int result = 0;
    auto lists = FindAttributes(PortUrl(1, 9900), result);
    EXPECT_EQ(result, BRISEL_OK);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_NE(lists[0].find("x-quelnode"), std::string::npos);
    EXPECT_NE(lists[0].find("(sides-supported=one-sided,two-sided-long-edge)"), std::string::npos);

    lists = FindAttributes("service:quelnode.velk://10.77.1.2", result);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_NE(lists[0].find("(SERIAL NUMBER=0080A3000002)"), std::string::npos);

    // A reply that arrives a byte at a time is read once complete.
    lists = FindAttributes("service:quelnode.velk://10.77.3.1", result);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_NE(lists[0].find("0080A3000201"), std::string::npos);

    // A print server that closes before its reply is complete gives only the last call.
    lists = FindAttributes("service:quelnode.velk://10.77.3.2", result);
    EXPECT_EQ(result, BRISEL_OK);
    EXPECT_TRUE(lists.empty());

    // No agent at the URL's host: -20 and no callback.
    lists = FindAttributes("service:printer:raw-tcp://10.77.0.2:9900", result);
    EXPECT_EQ(result, BRISEL_NETWORK_INIT_FAILED);
    EXPECT_TRUE(lists.empty());
}

TEST_F(BriselNetwork, AttributesOfAServiceTypeComeByMulticast) {
    simlan::Options options;
    options.servers = 2;
    MakeLan(options);
    int result = 0;
    const auto lists = FindAttributes("service:quelnode.velk", result);
    EXPECT_EQ(result, BRISEL_OK);
    ASSERT_EQ(lists.size(), 2u);
    const std::multiset<std::string> serials{lists[0].substr(lists[0].find("SERIAL NUMBER")),
                                             lists[1].substr(lists[1].find("SERIAL NUMBER"))};
    EXPECT_EQ(serials, (std::multiset<std::string>{"SERIAL NUMBER=0080A3000001),(x-printserver-name=PS-000001)",
                                                   "SERIAL NUMBER=0080A3000002),(x-printserver-name=PS-000002)"}));
}

TEST_F(BriselNetwork, HostileRepliesHideNoOtherServer) {
    simlan::Options options;
    options.servers = 1;
    options.configText =
        "[server]\nserial=0080A3000301\naddress=10.77.4.1\nmisbehave=malformed\n"
        "[server]\nserial=0080A3000302\naddress=10.77.4.2\nmisbehave=truncated\n"
        "[server]\nserial=0080A3000303\naddress=10.77.4.3\nmisbehave=error:5\n"
        "[server]\nserial=0080A3000304\naddress=10.77.4.4\nmisbehave=twice\nports=9900\n";
    options.configAddresses = {"10.77.4.1", "10.77.4.2", "10.77.4.3", "10.77.4.4"};
    options.misbehave = "slow:300";  // the good server answers after the bad ones
    MakeLan(options);
    Collector collector;
    EXPECT_EQ(FindSync(collector), BRISEL_OK);
    std::multiset<std::string> urls(collector.items.begin(), collector.items.end());
    EXPECT_EQ(urls, (std::multiset<std::string>{PortUrl(0, 9900), PortUrl(0, 9901), PortUrl(0, 9902),
                                                "service:printer:raw-tcp://10.77.4.4:9900"}));
    EXPECT_EQ(collector.lastCalls, 1);
}

// Records the requests that reach the simulator's side of the link.
struct RequestLog {
    std::vector<std::pair<std::chrono::steady_clock::duration, std::string>> arrivals;  // time, source
};

TEST_F(BriselNetwork, RealTimeTimelineSendsFromEveryLocalAddress) {
    simlan::Options options;
    options.startSimulator = false;
    options.extraClientAddresses = {"10.77.0.3", "10.77.0.4"};
    MakeLan(options);
    int listener = -1;
    ASSERT_TRUE(m_lan->Simulator().RunInside([&] {
        listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(427);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        ip_mreqn join{};
        inet_pton(AF_INET, "239.255.255.253", &join.imr_multiaddr);
        ASSERT_EQ(::setsockopt(listener, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);
    }));
    RequestLog log;
    std::atomic<bool> searching{true};
    const auto start = std::chrono::steady_clock::now();
    std::jthread recorder([&] {
        while (searching) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            std::uint8_t buffer[2048];
            if (::recvfrom(listener, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) <= 0) continue;
            char text[INET_ADDRSTRLEN];
            log.arrivals.emplace_back(std::chrono::steady_clock::now() - start,
                                      inet_ntop(AF_INET, &from.sin_addr, text, sizeof text));
        }
    });
    Collector collector;
    EXPECT_EQ(FindSync(collector), BRISEL_OK);
    const auto total = std::chrono::steady_clock::now() - start;
    searching = false;
    recorder.join();
    ::close(listener);
    EXPECT_EQ(collector.lastCalls, 1);
    EXPECT_NEAR(std::chrono::duration<double>(total).count(), 15.0, 0.5);
    ASSERT_EQ(log.arrivals.size(), 12u);
    const double passes[] = {0, 1, 3, 7};
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_NEAR(std::chrono::duration<double>(log.arrivals[i].first).count(), passes[i / 3], 0.3) << i;
    }
    std::set<std::string> sources;
    for (std::size_t i = 0; i < 3; ++i) sources.insert(log.arrivals[i].second);
    EXPECT_EQ(sources, (std::set<std::string>{"10.77.0.2", "10.77.0.3", "10.77.0.4"}));
}

TEST_F(BriselNetwork, TsharkDecodesTheRequestsAsSent) {
    if (::access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
    simlan::Options options;
    options.servers = 1;
    MakeLan(options);
    const std::string capture = "/tmp/quillon-brisel-" + std::to_string(::getpid()) + ".pcap";
    {
        auto tshark = m_lan->Client().Start(
            {"/usr/bin/tshark", "-i", "veth0", "-f", "udp port 427 or udp port 9", "-w", capture, "-P"});
        ASSERT_TRUE(tshark);
        ASSERT_TRUE(tshark->WaitForOutput("Capturing on", 30s)) << tshark->Output();
        // tshark says it captures a little before it does: send markers to
        // the discard port until one shows up in its packet list.
        bool capturing = false;
        for (int attempt = 0; attempt < 100 && !capturing; ++attempt) {
            Inside([] {
                const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(9);
                inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
                ::sendto(fd, "mark", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                ::close(fd);
            });
            capturing = tshark->WaitForOutput("Len=4", 100ms);
        }
        ASSERT_TRUE(capturing) << tshark->Output();
        Collector collector;
        EXPECT_EQ(FindSync(collector), BRISEL_OK);
        EXPECT_EQ(collector.items.size(), 3u);
        tshark->Signal(SIGINT, 20s);
    }
    std::string decoded;
    const auto code = netns::RunProgram(
        {"/usr/bin/tshark", "-r", capture, "-Y", "srvloc.function == 1", "-T", "fields", "-E", "separator=|", "-e",
         "srvloc.version", "-e", "srvloc.function", "-e", "srvloc.pktlen", "-e", "srvloc.flags_v2.reqmulti", "-e",
         "srvloc.langtag", "-e", "srvloc.srvreq.prlist", "-e", "srvloc.srvreq.srvtypelist", "-e", "srvloc.srvreq.scopelist",
         "-e", "srvloc.srvreq.predicatelen"},
        60s, &decoded);
    std::filesystem::remove(capture);
    ASSERT_EQ(code, 0) << decoded;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < decoded.size();) {
        const auto end = decoded.find('\n', at);
        const std::string line = decoded.substr(at, end - at);
        if (line.find('|') != std::string::npos) lines.push_back(line);
        at = end == std::string::npos ? decoded.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 2u) << decoded;
    EXPECT_EQ(lines[0], "2|1|56|1|en||service:printer:raw-tcp|default|0");
    EXPECT_EQ(lines[1], "2|1|65|1|en|10.77.1.1|service:printer:raw-tcp|default|0");
}

}  // namespace
}  // namespace brisel::testing

namespace brisel::testing {
namespace {

TEST(BriselSockets, NoUsableInterfaceGivesMinus24AndTheAsynchronousCallerALastCall) {
    if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << *why;
    // A namespace with only loopback and no multicast route: no socket can
    // join the group.
    netns::Lab lab("BriselNoInterface");
    netns::Namespace* alone = lab.AddNamespace("alone");
    ASSERT_TRUE(alone);
    Collector sync;
    Collector async;
    int syncResult = 0;
    int asyncResult = 0;
    ASSERT_TRUE(alone->RunInside([&] {
        BriselHandle handle = nullptr;
        ASSERT_EQ(SLPOpen("en", 0, &handle), BRISEL_OK);
        syncResult = SLPFindSrvs(handle, "service:printer:raw-tcp", "default", "", &Collector::OnUrl, &sync, nullptr);
        SLPClose(handle);
        ASSERT_EQ(SLPOpen("en", 1, &handle), BRISEL_OK);
        asyncResult = SLPFindSrvs(handle, "service:printer:raw-tcp", "default", "", &Collector::OnUrl, &async, nullptr);
        EXPECT_TRUE(async.WaitForLastCall(std::chrono::seconds(20)));
        SLPClose(handle);
    }));
    EXPECT_EQ(syncResult, BRISEL_INTERNAL_SYSTEM_ERROR);
    EXPECT_EQ(sync.lastCalls, 0);
    EXPECT_EQ(asyncResult, BRISEL_OK);  // the failure comes later, on the request's thread
    EXPECT_EQ(async.lastCalls, 1);
    EXPECT_TRUE(async.items.empty());
}

TEST(BriselSockets, OpenWithIsAsyncTwoGivesASynchronousHandle) {
    if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << *why;
    netns::Lab lab("BriselIsAsyncTwo");
    netns::Namespace* alone = lab.AddNamespace("alone");
    ASSERT_TRUE(alone);
    Collector collector;
    int result = 0;
    ASSERT_TRUE(alone->RunInside([&] {
        BriselHandle handle = nullptr;
        ASSERT_EQ(SLPOpen("en", 2, &handle), BRISEL_OK);
        // Nobody listens on 127.0.0.1:427 in this namespace: the request
        // runs (and fails to connect) instead of being refused with -17.
        result = SLPFindAttrs(handle, "service:x://127.0.0.1", "default", "", &Collector::OnAttributes, &collector);
        SLPClose(handle);
    }));
    EXPECT_EQ(result, BRISEL_NETWORK_INIT_FAILED);
    EXPECT_TRUE(collector.errors.empty());
}

}  // namespace
}  // namespace brisel::testing
