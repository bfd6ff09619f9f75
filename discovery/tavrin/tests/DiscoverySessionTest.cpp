// The session's operations on a scripted network.

#include "discovery/tavrin/DiscoverySession.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>

#include "discovery/tavrin/tests/FakeNetwork.h"
#include "discovery/tavrin/tests/SearchRecorder.h"
#include "discovery/tavrin/tests/TestPeers.h"
#include "discovery/tavrin/tests/TestReplies.h"
#include "platform/win/TextCodec.h"

namespace tavrin {
namespace {

using testing::FakeNetwork;
using testing::MakePeer;
using testing::SearchRecorder;
using testing::SteppingClock;

constexpr auto kWait = std::chrono::seconds(20);

class SessionTest : public ::testing::Test {
protected:
    SessionTest() : network(clock) {
        SearchRecorder::Instance().Reset();
        network.AddPeer(MakePeer("00408C000001", "PS", "Office", "10.0.0.5"));
        network.AddPeer(MakePeer("00408C000002", "CDS", "PRT1", "10.0.0.6"));
        network.AddPeer(MakePeer("00408C000003", "HDS", "Lab", ""));  // no address yet
    }

    SteppingClock clock;
    FakeNetwork network;
};

std::string PredicateOf(const std::vector<std::uint8_t>& request) {
    std::size_t pos = 18 + static_cast<std::size_t>(request[16] << 8 | request[17]);
    for (int skip = 0; skip < 2; ++skip) pos += 2 + static_cast<std::size_t>(request[pos] << 8 | request[pos + 1]);
    const std::size_t length = static_cast<std::size_t>(request[pos] << 8 | request[pos + 1]);
    return std::string(request.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                       request.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
}

TEST_F(SessionTest, SearchReportsTheTypesAskedForThenTheEndRecord) {
    DiscoverySession session(0, network.Environment());
    ASSERT_EQ(session.StartSearch(4, &SearchRecorder::Callback), 0);
    ASSERT_TRUE(SearchRecorder::Instance().WaitForEnd(kWait));
    const auto records = SearchRecorder::Instance().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].serial, "00408C000001");
    EXPECT_EQ(records[0].name, "Office");
    EXPECT_TRUE(records[1].end);
    EXPECT_EQ(records[1].typeSize, 260);
    EXPECT_EQ(PredicateOf(network.Sent()[0].bytes), "(type=PS)");
    session.Shutdown();
    EXPECT_EQ(session.SearchesRunning(), 0);
    EXPECT_EQ(session.StopSearch(), TAVRIN_NO_SEARCH);
}

TEST_F(SessionTest, AllTypesFindEveryServerWithAnAddress) {
    DiscoverySession session(1, network.Environment());
    ASSERT_EQ(session.StartSearch(7, &SearchRecorder::Callback), 0);
    ASSERT_TRUE(SearchRecorder::Instance().WaitForEnd(kWait));
    EXPECT_EQ(SearchRecorder::Instance().Records().size(), 3u);
    EXPECT_EQ(PredicateOf(network.Sent()[0].bytes), "(|(type=CDS)(type=HDS)(type=PS))");
}

TEST_F(SessionTest, FlagsWithoutBitZeroStartNothing) {
    DiscoverySession session(2, network.Environment());
    EXPECT_EQ(session.StartSearch(4, &SearchRecorder::Callback), 0);
    EXPECT_EQ(session.SearchesRunning(), 0);
    EXPECT_TRUE(network.Sent().empty());
}

TEST(Session, SecondStartIsRefusedAndStopEndsWithoutTheEndRecord) {
    SearchRecorder::Instance().Reset();
    platform::FakeClock clock;  // never advanced: the search waits in its first slot
    FakeNetwork network(clock);
    DiscoverySession session(0, network.Environment());
    ASSERT_EQ(session.StartSearch(4, &SearchRecorder::Callback), 0);
    EXPECT_EQ(session.StartSearch(4, &SearchRecorder::Callback), TAVRIN_SEARCH_RUNS);
    EXPECT_EQ(session.SearchesRunning(), 1);
    ASSERT_TRUE(network.WaitForSends(1, kWait));
    EXPECT_EQ(session.StopSearch(), 0);
    EXPECT_EQ(session.SearchesRunning(), 0);
    EXPECT_TRUE(SearchRecorder::Instance().Records().empty());
    EXPECT_EQ(session.StopSearch(), TAVRIN_NO_SEARCH);
    // A new search can start at once.
    EXPECT_EQ(session.StartSearch(1, &SearchRecorder::Callback), 0);
    EXPECT_EQ(session.StopSearch(), 0);
}

TEST(Session, ConcurrentStartsStartOneSearch) {
    platform::FakeClock clock;
    FakeNetwork network(clock);
    DiscoverySession session(0, network.Environment());
    std::vector<std::future<int>> starts;
    for (int i = 0; i < 8; ++i) {
        starts.push_back(std::async(std::launch::async, [&] { return session.StartSearch(4, &SearchRecorder::Callback); }));
    }
    int started = 0;
    for (auto& start : starts) started += start.get() == 0 ? 1 : 0;
    EXPECT_EQ(started, 1);
    ASSERT_TRUE(network.WaitForSends(1, kWait));
    EXPECT_EQ(session.StopSearch(), 0);
    EXPECT_EQ(network.MostOpenAtOnce(), 1);
}

struct CallerRecord {
    explicit CallerRecord(const char* serial, int units = 260) {
        std::memset(&attr, 0, sizeof(attr));
        const std::size_t length = std::min(std::strlen(serial), sizeof(attr.serialNumber) - 1);
        std::memcpy(attr.serialNumber, serial, length);
        AllocSrvAttrStrings(&attr, units);
    }
    ~CallerRecord() { FreeSrvAttrStrings(&attr); }
    std::string Text(const char16_t* text, int size) const {
        return platform::Utf16ToUtf8(std::u16string_view(text, static_cast<std::size_t>(size)));
    }
    SrvAttr attr;
};

TEST_F(SessionTest, GetFindsAServerBySerialEvenWithoutAnAddress) {
    DiscoverySession session(0, network.Environment());
    CallerRecord record("00408c000003");
    EXPECT_EQ(session.GetServerAttributes(&record.attr), 0);
    EXPECT_STREQ(record.attr.serialNumber, "00408C000003");
    EXPECT_STREQ(record.attr.ipAddress, "");
    EXPECT_EQ(record.Text(record.attr.type, record.attr.typeSize), "HDS");
    EXPECT_EQ(record.Text(record.attr.name, record.attr.nameSize), "Lab");
    EXPECT_EQ(record.Text(record.attr.productName, record.attr.productNameSize), "Print server");
    EXPECT_EQ(record.attr.reserved, 1);
    EXPECT_EQ(PredicateOf(network.Sent()[0].bytes), "(SERIAL NUMBER=00.40.8C.00.00.03)");
    EXPECT_EQ(network.Sent().size(), 1u);
}

TEST_F(SessionTest, GetWithSmallBuffersEmptiesWhatDoesNotFit) {
    network.AddPeer(MakePeer("00408C123456", "PS", "Ofc", "10.0.0.8"));  // product "Print server": 12 units
    DiscoverySession session(0, network.Environment());
    CallerRecord record("00408C123456", 4);
    EXPECT_EQ(session.GetServerAttributes(&record.attr), TAVRIN_FIELD_TOO_SMALL);
    EXPECT_STREQ(record.attr.ipAddress, "10.0.0.8");
    EXPECT_EQ(record.Text(record.attr.type, record.attr.typeSize), "PS");
    EXPECT_EQ(record.Text(record.attr.name, record.attr.nameSize), "Ofc");
    EXPECT_EQ(record.attr.productNameSize, 0);
    EXPECT_EQ(record.attr.productName[0], u'\0');
    EXPECT_EQ(record.attr.swRevisionSize, 0);  // "6.10" needs 5 units

    // Buffers of no units and no buffers at all are never written to.
    CallerRecord none("00408C123456", 0);
    EXPECT_EQ(session.GetServerAttributes(&none.attr), TAVRIN_FIELD_TOO_SMALL);
    SrvAttr bare{};
    std::strcpy(bare.serialNumber, "00408C123456");
    EXPECT_EQ(session.GetServerAttributes(&bare), TAVRIN_FIELD_TOO_SMALL);
    EXPECT_STREQ(bare.ipAddress, "10.0.0.8");
}

TEST_F(SessionTest, GetWithoutAnswerOrWithABadSerial) {
    DiscoverySession session(0, network.Environment());
    CallerRecord unknown("0040AA000001");
    EXPECT_EQ(session.GetServerAttributes(&unknown.attr), TAVRIN_NO_ANSWER);
    CallerRecord malformed("0040AA00000Z");
    EXPECT_EQ(session.GetServerAttributes(&malformed.attr), TAVRIN_BAD_SERIAL);
    EXPECT_EQ(session.GetServerAttributes(nullptr), TAVRIN_BAD_SERIAL);
}

TEST_F(SessionTest, GetIgnoresARecordOfAnotherServer) {
    // A host that answers first, with a record of another print server.
    testing::ReplySpec other;
    other.attributes = "(SERIAL NUMBER=00.40.8C.99.99.99),(TYPE=PS),(PS NAME=Liar)";
    network.Script(0, testing::BuildReply(other), "10.0.0.9", 0);
    DiscoverySession session(0, network.Environment());
    CallerRecord record("00408C000001");
    EXPECT_EQ(session.GetServerAttributes(&record.attr), 0);
    EXPECT_STREQ(record.attr.serialNumber, "00408C000001");
}

struct SetCase {
    const char* name;
    const char16_t* password;
    const char* ip;
    int result;
    const char* ipAfter;
};

TEST_F(SessionTest, SetMapsTheResultsAndChangesOnlyOnSuccess) {
    const SetCase cases[] = {
        {"wrong password", u"wrong", "10.0.0.50", TAVRIN_REFUSED, "10.0.0.5"},
        {"empty password", u"", "10.0.0.50", TAVRIN_REFUSED, "10.0.0.5"},
        {"unacceptable address", u"secret", "0.0.0.0", TAVRIN_RESULT_2, "10.0.0.5"},
        {"right password", u"secret", "10.0.0.50", TAVRIN_OK, "10.0.0.50"},
    };
    DiscoverySession session(0, network.Environment());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session.SetServerAttributes(c.password, "00408C000001", c.ip, nullptr, "", 1), c.result);
        EXPECT_EQ(simulator::vendor::Ipv4Text(*network.PeerState(0).ipAddress), c.ipAfter);
    }
    EXPECT_EQ(session.SetServerAttributes(u"secret", "0040AA000001", "10.0.0.51", nullptr, nullptr, 1),
              TAVRIN_NO_ANSWER);
    // Only the address and the mode went out: n = 9.
    const auto sent = network.Sent();
    EXPECT_EQ(sent.back().bytes.size(), 50u + 52u);
}

TEST(Session, ConcurrentSetsTakeTurnsOrGiveUpAfterTheBusyWait) {
    platform::SteadyClock clock;
    FakeNetwork network(clock);
    auto slow = MakePeer("00408C000001", "PS", "Office", "10.0.0.5");
    slow.delayMs = 400;
    network.AddPeer(slow);
    auto environment = network.Environment();
    environment.exchangeMs = 3000;
    {
        DiscoverySession session(0, environment, 5000);
        auto first = std::async(std::launch::async, [&] {
            return session.SetServerAttributes(u"secret", "00408C000001", "10.0.0.20", nullptr, nullptr, 1);
        });
        auto second = std::async(std::launch::async, [&] {
            return session.SetServerAttributes(u"secret", "00408C000001", "10.0.0.21", nullptr, nullptr, 1);
        });
        EXPECT_EQ(first.get(), 0);
        EXPECT_EQ(second.get(), 0);
        EXPECT_EQ(network.MostOpenAtOnce(), 1) << "the two exchanges overlapped";
        EXPECT_EQ(network.Sent().size(), 2u);
    }
    {
        DiscoverySession session(0, environment, 100);
        auto first = std::async(std::launch::async, [&] {
            return session.SetServerAttributes(u"secret", "00408C000001", "10.0.0.22", nullptr, nullptr, 1);
        });
        ASSERT_TRUE(network.WaitForSends(3, kWait));
        EXPECT_EQ(session.SetServerAttributes(u"secret", "00408C000001", "10.0.0.23", nullptr, nullptr, 1),
                  TAVRIN_BUSY);
        EXPECT_EQ(first.get(), 0);
        EXPECT_EQ(simulator::vendor::Ipv4Text(*network.PeerState(0).ipAddress), "10.0.0.22");
    }
}

TEST(Session, StopFromTheCallbackDoesNotWaitForItself) {
    static DiscoverySession* current = nullptr;
    static std::atomic<int> stopResult{99};
    static std::atomic<int> startResult{99};
    SteppingClock clock;
    FakeNetwork network(clock);
    network.AddPeer(MakePeer("00408C000001", "PS", "Office", "10.0.0.5"));
    DiscoverySession session(0, network.Environment());
    current = &session;
    SearchRecorder::Instance().Reset();
    ASSERT_EQ(session.StartSearch(4, [](SrvAttr record) {
        stopResult = current->StopSearch();
        startResult = current->StartSearch(4, &SearchRecorder::Callback);
        return SearchRecorder::Callback(record);
    }), 0);
    ASSERT_TRUE(SearchRecorder::Instance().WaitForCount(1, kWait));
    session.Shutdown();
    EXPECT_EQ(stopResult.load(), 0);
    EXPECT_EQ(startResult.load(), TAVRIN_SEARCH_RUNS);
    EXPECT_EQ(SearchRecorder::Instance().Records().size(), 1u);  // no end record after a stop
}

}  // namespace
}  // namespace tavrin
