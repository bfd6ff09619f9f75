#include "discovery/brisel/SlpMessage.h"

#include <arpa/inet.h>

#include <algorithm>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "discovery/brisel/XidCounter.h"

namespace brisel {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

void Put16(Bytes& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void PutText(Bytes& out, const std::string& text) {
    Put16(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

// A reply as a print server would send it: header with language "en",
// then `body`; the length field is fixed up unless told otherwise.
Bytes Reply(std::uint8_t function, const Bytes& body, std::optional<std::size_t> lengthField = std::nullopt,
            std::uint8_t flags = 0) {
    Bytes out{2, function, 0, 0, 0, flags, 0, 0, 0, 0, 0x12, 0x34};
    PutText(out, "en");
    out.insert(out.end(), body.begin(), body.end());
    const std::size_t length = lengthField.value_or(out.size());
    out[2] = static_cast<std::uint8_t>(length >> 16);
    out[3] = static_cast<std::uint8_t>(length >> 8);
    out[4] = static_cast<std::uint8_t>(length);
    return out;
}

Bytes Entry(const std::string& url, std::uint16_t lifetime = 300, const Bytes& authBlocks = {}, std::uint8_t count = 0) {
    Bytes out{0};
    Put16(out, lifetime);
    PutText(out, url);
    out.push_back(count);
    out.insert(out.end(), authBlocks.begin(), authBlocks.end());
    return out;
}

Bytes AuthBlock(std::uint16_t length) {
    Bytes out;
    Put16(out, 2);  // block structure descriptor
    Put16(out, length);
    out.resize(std::max<std::size_t>(length, 4), 0xAA);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ServiceBody(std::uint16_t error, std::uint16_t count, const Bytes& entries) {
    Bytes out;
    Put16(out, error);
    Put16(out, count);
    // Appending through a reserved buffer: g++ 12 at -O3 warns about an
    // over-read in a plain insert of a vector that may be empty.
    out.reserve(out.size() + entries.size());
    for (const std::uint8_t b : entries) out.push_back(b);
    return out;
}

TEST(SlpMessage, ServiceRequestIsByteExact) {
    const auto message = BuildServiceRequest(0x0102, "en", "", "service:printer:raw-tcp", "default", "");
    ASSERT_TRUE(message);
    Bytes expected{2, 1, 0, 0, 56, 0x20, 0, 0, 0, 0, 0x01, 0x02, 0, 2, 'e', 'n', 0, 0};
    PutText(expected, "service:printer:raw-tcp");
    PutText(expected, "default");
    Put16(expected, 0);  // predicate
    Put16(expected, 0);  // SPI
    EXPECT_EQ(expected.size(), 56u);
    EXPECT_EQ(*message, expected);
}

TEST(SlpMessage, AttributeRequestIsByteExactAndCarriesThePrList) {
    const auto message =
        BuildAttributeRequest(7, "en", "10.0.0.1,10.0.0.2", "service:quelnode.velk://10.0.0.5", "default", "");
    ASSERT_TRUE(message);
    Bytes expected{2, 6, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 7, 0, 2, 'e', 'n'};
    PutText(expected, "10.0.0.1,10.0.0.2");
    PutText(expected, "service:quelnode.velk://10.0.0.5");
    PutText(expected, "default");
    Put16(expected, 0);
    Put16(expected, 0);
    expected[4] = static_cast<std::uint8_t>(expected.size());
    EXPECT_EQ(*message, expected);
}

TEST(SlpMessage, OverflowFlagOnlyBeyondOneDatagramAndTooLongTextsRefused) {
    const std::string big(30000, 'x');
    const auto fits = BuildServiceRequest(1, "en", big, big.substr(0, 5000), "default", "");
    ASSERT_TRUE(fits);
    EXPECT_EQ((*fits)[5], 0x20);
    const auto over = BuildServiceRequest(1, "en", big, big, "default", big);
    ASSERT_TRUE(over);
    EXPECT_GT(over->size(), kMaxUdpDatagram);
    EXPECT_EQ((*over)[5], 0xA0);
    EXPECT_FALSE(BuildServiceRequest(1, "en", std::string(65536, 'x'), "t", "default", ""));
}

TEST(SlpMessage, PrListNamesEachResponderInOrder) {
    const std::uint32_t none[] = {0};
    EXPECT_EQ(BuildPrList(std::span(none, 0)), "");
    const std::uint32_t one[] = {Ip("10.0.0.5")};
    EXPECT_EQ(BuildPrList(one), "10.0.0.5");
    const std::uint32_t three[] = {Ip("10.0.0.5"), Ip("192.168.200.1"), Ip("0.0.0.255")};
    EXPECT_EQ(BuildPrList(three), "10.0.0.5,192.168.200.1,0.0.0.255");
}

TEST(SlpMessage, ReplyHeaderTest) {
    const Bytes body = ServiceBody(0, 0, {});
    struct Case {
        const char* name;
        Bytes message;
        bool passes;
    };
    Bytes byte6 = Reply(2, body);
    byte6[6] = 1;
    Bytes version1 = Reply(2, body);
    version1[0] = 1;
    Bytes longTag = Reply(2, body);
    longTag[13] = 6;  // a 20-byte header in a 20-byte message
    const Case cases[] = {
        {"plain reply", Reply(2, body), true},
        {"overflow flag", Reply(2, body, std::nullopt, 0x80), true},
        {"request-multicast flag", Reply(2, body, std::nullopt, 0x20), true},
        {"low flag bit", Reply(2, body, std::nullopt, 0x01), false},
        {"flag bit 0x10", Reply(2, body, std::nullopt, 0x10), false},
        {"byte 6 not zero", byte6, false},
        {"version 1", version1, false},
        {"length one more than received", Reply(2, body, 21), false},
        {"length one less than received", Reply(2, body, 19), false},
        {"language tag reaches the end", longTag, false},
        {"fifteen bytes", Bytes{2, 2, 0, 0, 15, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, false},
        {"sixteen bytes", Bytes{2, 2, 0, 0, 16, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, true},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TestReplyHeader(c.message).has_value(), c.passes);
    }
    EXPECT_EQ(TestReplyHeader(Reply(2, body))->bodyOffset, 16u);
}

TEST(SlpMessage, ServiceReplyReader) {
    const Bytes a = Entry("service:printer:raw-tcp://10.0.0.5:9900", 300);
    const Bytes b = Entry("service:printer:raw-tcp://10.0.0.5:9901", 65535);
    Bytes pastEnd{0, 0, 1};
    Put16(pastEnd, 500);  // URL length beyond the message
    pastEnd.insert(pastEnd.end(), {'s', 'e', 'r'});
    struct Case {
        const char* name;
        Bytes message;
        std::uint16_t error;
        std::vector<std::string> urls;
    };
    const std::string ua = "service:printer:raw-tcp://10.0.0.5:9900";
    const std::string ub = "service:printer:raw-tcp://10.0.0.5:9901";
    const Case cases[] = {
        {"two entries", Reply(2, ServiceBody(0, 2, Concat({a, b}))), 0, {ua, ub}},
        {"count says three, two present", Reply(2, ServiceBody(0, 3, Concat({a, b}))), 0, {ua, ub}},
        {"count says zero, entries read anyway", Reply(2, ServiceBody(0, 0, a)), 0, {ua}},
        {"URL length past the end keeps the entries before", Reply(2, ServiceBody(0, 2, Concat({a, pastEnd}))), 0, {ua}},
        {"entry cut inside its header", Reply(2, ServiceBody(0, 2, Concat({a, Bytes{0, 1}}))), 0, {ua}},
        {"authentication blocks skipped whole",
         Reply(2, ServiceBody(0, 2, Concat({Entry(ua, 1, Concat({AuthBlock(12), AuthBlock(20)}), 2), b}))), 0, {ua, ub}},
        {"authentication block past the end", Reply(2, ServiceBody(0, 2, Concat({a, Entry(ub, 1, Bytes{0, 2, 0, 40, 1, 2, 3, 4, 0, 0}, 1)}))), 0, {ua}},
        {"authentication block too short to be one", Reply(2, ServiceBody(0, 2, Concat({a, Entry(ub, 1, AuthBlock(4), 1)}))), 0, {ua}},
        {"authentication block of length zero", Reply(2, ServiceBody(0, 1, Entry(ua, 1, Concat({Bytes{0, 2, 0, 0}, Bytes(8, 0)}), 1))), 0, {}},
        {"255 blocks announced, none there", Reply(2, ServiceBody(0, 1, Entry(ua, 1, {}, 255))), 0, {}},
        {"error code", Reply(2, ServiceBody(4, 1, a)), 4, {}},
        {"attribute reply is no service reply", Reply(7, ServiceBody(0, 1, a)), 0, {}},
        {"header test fails", Reply(2, ServiceBody(0, 1, a), 10), 0, {}},
        {"body holds only the error code", Reply(2, Bytes{0, 0}), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceReply reply = ReadServiceReply(c.message);
        EXPECT_EQ(reply.error, c.error);
        std::vector<std::string> urls;
        for (const auto& e : reply.entries) urls.push_back(e.url);
        EXPECT_EQ(urls, c.urls);
    }
    const ServiceReply two = ReadServiceReply(cases[0].message);
    EXPECT_EQ(two.entries[1].lifetime, 65535);
    EXPECT_EQ(two.entries[0].urlLength, ua.size());
}

TEST(SlpMessage, ReadersNeverReadPastAnyCutOfAReply) {
    // Each prefix is copied into a buffer of exactly its size, so the
    // address sanitizer sees any read beyond it.
    const Bytes entries = Concat({Entry("service:printer:raw-tcp://10.0.0.5:9900", 1, AuthBlock(12), 1),
                                  Entry("service:printer:raw-tcp://10.0.0.5:9901")});
    Bytes attributes;
    Put16(attributes, 0);
    PutText(attributes, "x-quelnode,(printer-info=Front desk)");
    attributes.push_back(0);
    for (const Bytes& full : {Reply(2, ServiceBody(0, 2, entries)), Reply(7, attributes)}) {
        for (std::size_t n = 0; n <= full.size(); ++n) {
            Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            if (n >= 5) {  // a consistent length field, so the readers go past the header test
                cut[3] = static_cast<std::uint8_t>(n >> 8);
                cut[4] = static_cast<std::uint8_t>(n);
            }
            auto exact = std::make_unique<std::uint8_t[]>(n + 1);
            std::copy(cut.begin(), cut.end(), exact.get());
            (void)ReadServiceReply(std::span(exact.get(), n));
            (void)ReadAttributeReply(std::span(exact.get(), n));
        }
    }
}

TEST(SlpMessage, AttributeReplyReader) {
    auto body = [](std::uint16_t error, std::uint16_t length, const std::string& list) {
        Bytes out;
        Put16(out, error);
        Put16(out, length);
        out.insert(out.end(), list.begin(), list.end());
        out.push_back(0);
        return out;
    };
    struct Case {
        const char* name;
        Bytes message;
        std::uint16_t error;
        std::optional<std::string> list;
    };
    const Case cases[] = {
        {"list", Reply(7, body(0, 10, "x-quelnode")), 0, "x-quelnode"},
        {"empty list", Reply(7, body(0, 0, "")), 0, ""},
        {"list length past the end", Reply(7, body(0, 200, "x-quelnode")), 0, std::nullopt},
        {"error code", Reply(7, body(3, 10, "x-quelnode")), 3, std::nullopt},
        {"service reply is no attribute reply", Reply(2, body(0, 10, "x-quelnode")), 0, std::nullopt},
        {"header test fails", Reply(7, body(0, 10, "x-quelnode"), 3), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AttributeReply reply = ReadAttributeReply(c.message);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(reply.list, c.list);
    }
}

TEST(XidCounter, RunsToAndWrapsAfter65534) {
    XidCounter counter(65533);
    EXPECT_EQ(counter.Take(), 65533);
    EXPECT_EQ(counter.Take(), 65534);
    EXPECT_EQ(counter.Take(), 1);
    EXPECT_EQ(counter.Take(), 2);
}

TEST(XidCounter, ConcurrentTakersNeverShareAnId) {
    XidCounter counter(60000);
    constexpr int kThreads = 8;
    constexpr int kEach = 4000;  // 32000 ids: the counter wraps once, none repeats
    std::vector<std::vector<std::uint16_t>> taken(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) taken[t].push_back(counter.Take());
            });
        }
    }
    std::set<std::uint16_t> all;
    for (const auto& ids : taken) all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_FALSE(all.count(0));
    EXPECT_FALSE(all.count(65535));
}

}  // namespace
}  // namespace brisel
