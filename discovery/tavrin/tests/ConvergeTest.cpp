// The multicast exchange on a scripted network: its timeline, the PR list,
// what ends it and how failures come out.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "discovery/tavrin/SlpCore.h"
#include "discovery/tavrin/tests/FakeNetwork.h"
#include "discovery/tavrin/tests/TestPeers.h"
#include "discovery/tavrin/tests/TestReplies.h"

namespace tavrin {
namespace {

using testing::FakeNetwork;
using testing::MakePeer;
using testing::SteppingClock;

struct Found {
    std::string serial;
    int last;
    std::uint64_t atMs;
};

// Runs one search or get on a fresh handle of `network`.
int Find(FakeNetwork& network, platform::Clock& clock, const char* predicate, bool search, std::vector<Found>& found,
         int stopAfter = 0, const SearchCancel* cancel = nullptr) {
    std::unique_ptr<SlpHandle> handle;
    const int opened = SLPOpen(network.Environment(), handle);
    if (opened != SLP_OK) return opened;
    RecordCallback callback = [&](const SrvAttr& record, int last) {
        found.push_back({record.serialNumber, last, clock.NowMs()});
        return stopAfter > 0 && static_cast<int>(found.size()) >= stopAfter ? 1 : 0;
    };
    const int result = SLPFindQuelnds(handle.get(), kServiceType, kScope, predicate, callback, search, cancel);
    SLPClose(handle);
    return result;
}

std::string PrListOf(const std::vector<std::uint8_t>& request) {
    const std::size_t length = static_cast<std::size_t>(request[16] << 8 | request[17]);
    return std::string(request.begin() + 18, request.begin() + 18 + static_cast<std::ptrdiff_t>(length));
}

std::vector<std::uint64_t> SendTimes(FakeNetwork& network) {
    std::vector<std::uint64_t> times;
    for (const auto& sent : network.Sent()) times.push_back(sent.atMs);
    return times;
}

TEST(Convergence, SendsAtTheStartOfEachSlotAndEndsAtFifteenSeconds) {
    // On a fake clock advanced by the test: every wake-up lands exactly on
    // a slot boundary, which is where a send is due.
    platform::FakeClock clock;
    FakeNetwork network(clock);
    std::vector<Found> found;
    auto search = std::async(std::launch::async, [&] { return Find(network, clock, "(type=PS)", true, found); });
    ASSERT_TRUE(network.WaitForSends(1, std::chrono::seconds(10)));
    for (std::size_t send = 2; send <= 3; ++send) {
        ASSERT_TRUE(clock.WaitForSleepers(1, std::chrono::seconds(10)));
        clock.Advance(std::chrono::milliseconds(4999));
        ASSERT_TRUE(clock.WaitForSleepers(1, std::chrono::seconds(10)));
        EXPECT_EQ(network.Sent().size(), send - 1) << "no send before the boundary";
        clock.Advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(network.WaitForSends(send, std::chrono::seconds(10)));
    }
    ASSERT_TRUE(clock.WaitForSleepers(1, std::chrono::seconds(10)));
    clock.Advance(std::chrono::milliseconds(5000));
    ASSERT_EQ(search.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(search.get(), SLP_OK);
    EXPECT_EQ(SendTimes(network), (std::vector<std::uint64_t>{0, 5000, 10000}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].last, 1);
    EXPECT_EQ(found[0].atMs, 15000u);
}

TEST(Convergence, GetOrSetWithoutAnswerEndsByTimeWithNoAnswer) {
    SteppingClock clock;
    FakeNetwork network(clock);
    std::vector<Found> found;
    EXPECT_EQ(Find(network, clock, "(SERIAL NUMBER=00.40.8C.12.34.56)", false, found), kNoAnswer);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(SendTimes(network), (std::vector<std::uint64_t>{0, 5000, 10000}));
    EXPECT_EQ(clock.NowMs(), 15000u);

    std::unique_ptr<SlpHandle> handle;
    ASSERT_EQ(SLPOpen(network.Environment(), handle), SLP_OK);
    std::optional<int> slot;
    IpConfigTexts texts;
    texts.password = u"secret";
    texts.serialNumber = "00408C123456";
    texts.ipAddress = "10.0.0.7";
    texts.mode = 1;
    EXPECT_EQ(SLPQuelnodeIPConfig(handle.get(), kServiceType, kScope, "", &slot, texts), kNoAnswer);
    EXPECT_FALSE(slot.has_value());
}

TEST(Convergence, ResponderListGrowsAndSilencesThoseWhoAnswered) {
    SteppingClock clock;
    FakeNetwork network(clock);
    network.AddPeer(MakePeer("00408C000001", "PS", "One", "10.0.0.5"));
    auto twice = MakePeer("00408C000002", "PS", "Two", "10.0.0.6");
    twice.answerTwice = true;  // a second reply in one exchange adds no second entry
    twice.delayMs = 700;
    network.AddPeer(twice);
    network.AddPeer(MakePeer("00408C000003", "CDS", "Three", "10.0.0.7"));  // not asked for
    std::vector<Found> found;
    EXPECT_EQ(Find(network, clock, "(type=PS)", true, found), SLP_OK);

    const auto sent = network.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(PrListOf(sent[0].bytes), "");
    EXPECT_EQ(PrListOf(sent[1].bytes), "10.0.0.5,10.0.0.6");
    EXPECT_EQ(PrListOf(sent[2].bytes), "10.0.0.5,10.0.0.6");
    std::vector<std::string> serials;
    for (const auto& f : found) serials.push_back(f.serial);
    EXPECT_EQ(serials, (std::vector<std::string>{"00408C000001", "00408C000002", "00408C000002", ""}));
    EXPECT_EQ(found.back().last, 1);
}

TEST(Convergence, DropsJunkAndGoesOn) {
    SteppingClock clock;
    FakeNetwork network(clock);
    network.Script(100, std::vector<std::uint8_t>(17, 0x02), "10.0.0.66");  // shorter than any SLPv2 message
    network.Script(200, testing::BuildReply(testing::ReplySpec{}), "10.0.0.67", 1);  // another XID
    auto peer = MakePeer("00408C123456", "PS", "Office", "10.0.0.5");
    peer.delayMs = 300;
    network.AddPeer(peer);
    std::vector<Found> found;
    EXPECT_EQ(Find(network, clock, "", true, found), SLP_OK);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].serial, "00408C123456");
    // Dropped senders stay out of the PR list.
    EXPECT_EQ(PrListOf(network.Sent()[1].bytes), "10.0.0.5");
}

TEST(Convergence, GetEndsAtTheFirstRecord) {
    SteppingClock clock;
    FakeNetwork network(clock);
    network.AddPeer(MakePeer("00408C123456", "PS", "Office", ""));  // no address: found by serial only
    std::vector<Found> found;
    EXPECT_EQ(Find(network, clock, "(SERIAL NUMBER=00.40.8C.12.34.56)", false, found, 1), SLP_OK);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].last, 0);
    EXPECT_EQ(network.Sent().size(), 1u);
}

TEST(Convergence, CancelledSearchEndsWithoutTheEndRecord) {
    SteppingClock clock;
    FakeNetwork network(clock);
    auto peer = MakePeer("00408C123456", "PS", "Office", "10.0.0.5");
    peer.delayMs = 1200;
    network.AddPeer(peer);
    std::atomic<bool> cancelled{false};
    SearchCancel cancel;
    cancel.cancelled = [&] { return cancelled.load(); };
    std::vector<Found> found;
    std::unique_ptr<SlpHandle> handle;
    ASSERT_EQ(SLPOpen(network.Environment(), handle), SLP_OK);
    RecordCallback callback = [&](const SrvAttr& record, int last) {
        found.push_back({record.serialNumber, last, clock.NowMs()});
        cancelled = true;
        return 0;
    };
    EXPECT_EQ(SLPFindQuelnds(handle.get(), kServiceType, kScope, "", callback, true, &cancel), SLP_OK);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].last, 0);
    EXPECT_LT(clock.NowMs(), 5000u);

    std::stop_source stop;
    stop.request_stop();
    SearchCancel stopped;
    stopped.stop = stop.get_token();
    found.clear();
    EXPECT_EQ(SLPFindQuelnds(handle.get(), kServiceType, kScope, "", callback, true, &stopped), SLP_OK);
    EXPECT_TRUE(found.empty());
}

TEST(Convergence, NetworkFailuresGiveNetworkError) {
    SteppingClock clock;
    FakeNetwork network(clock);
    std::vector<Found> found;
    network.FailSend(true);
    EXPECT_EQ(Find(network, clock, "", true, found), SLP_NETWORK_ERROR);
    network.FailSend(false);
    network.FailWait(true);
    EXPECT_EQ(Find(network, clock, "", true, found), SLP_NETWORK_ERROR);
    EXPECT_TRUE(found.empty());
    network.FailOpen(true);
    std::unique_ptr<SlpHandle> handle;
    EXPECT_EQ(SLPOpen(network.Environment(), handle), SLP_NETWORK_ERROR);
    EXPECT_EQ(handle, nullptr);
}

TEST(Convergence, MissingParametersAreRefused) {
    SteppingClock clock;
    FakeNetwork network(clock);
    std::unique_ptr<SlpHandle> handle;
    ASSERT_EQ(SLPOpen(network.Environment(), handle), SLP_OK);
    RecordCallback none;
    RecordCallback some = [](const SrvAttr&, int) { return 0; };
    EXPECT_EQ(SLPFindQuelnds(nullptr, kServiceType, kScope, "", some, true, nullptr), SLP_PARAMETER_BAD);
    EXPECT_EQ(SLPFindQuelnds(handle.get(), nullptr, kScope, "", some, true, nullptr), SLP_PARAMETER_BAD);
    EXPECT_EQ(SLPFindQuelnds(handle.get(), kServiceType, kScope, "", none, true, nullptr), SLP_PARAMETER_BAD);
    std::optional<int> slot;
    IpConfigTexts texts;
    EXPECT_EQ(SLPQuelnodeIPConfig(handle.get(), kServiceType, kScope, "", &slot, texts), SLP_PARAMETER_BAD);
    EXPECT_TRUE(network.Sent().empty());
    // A request of 1400 bytes or more is never sent.
    const std::string predicate(1400, 'x');
    EXPECT_EQ(SLPFindQuelnds(handle.get(), kServiceType, kScope, predicate.c_str(), some, true, nullptr),
              SLP_BUFFER_OVERFLOW);
    EXPECT_TRUE(network.Sent().empty());
}

TEST(Convergence, IpConfigurationIsSignedWithTheAnsiPassword) {
    SteppingClock clock;
    FakeNetwork network(clock);
    // The print server holds the CP1252 bytes of "pässwörd€".
    network.AddPeer(MakePeer("00408C123456", "PS", "Office", "10.0.0.5", "p\xe4sswp\xf6rd\x80"));
    const struct {
        const char16_t* password;
        int result;
    } cases[] = {{u"p\u00e4sswp\u00f6rd\u20ac", SLP_OK}, {u"passwoerd", kResultRefused}};
    for (const auto& c : cases) {
        std::unique_ptr<SlpHandle> handle;
        ASSERT_EQ(SLPOpen(network.Environment(), handle), SLP_OK);
        std::optional<int> slot;
        IpConfigTexts texts;
        texts.password = c.password;
        texts.serialNumber = "00408c123456";
        texts.ipAddress = "10.0.0.8";
        texts.mode = 2;
        EXPECT_EQ(SLPQuelnodeIPConfig(handle.get(), kServiceType, kScope, "", &slot, texts), c.result);
        ASSERT_TRUE(slot.has_value());
    }
    const auto state = network.PeerState(0);
    EXPECT_EQ(simulator::vendor::Ipv4Text(*state.ipAddress), "10.0.0.8");
    EXPECT_EQ(state.flags & 0x4, 0x4);
}

TEST(Convergence, XidAdvancesPerRequest) {
    const std::uint16_t first = NextXid();
    const std::uint16_t second = NextXid();
    // Past 0xFFFF the counter starts again from the generator.
    if (first != 0xFFFF) {
        EXPECT_EQ(static_cast<std::uint16_t>(first + 1), second);
    }
}

}  // namespace
}  // namespace tavrin
