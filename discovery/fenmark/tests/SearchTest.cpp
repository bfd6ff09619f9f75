// Whole and single searches against the simulated print servers, and
// against a stand-in for Brisel where a failure must be forced.

#include <atomic>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "discovery/fenmark/Fenmark.h"
#include "discovery/fenmark/PrinterSearch.h"
#include "discovery/fenmark/tests/RecordingSink.h"
#include "platform/testing/ScratchRoot.h"
#include "tools/simulator/SimulatedLan.h"

namespace fenmark {
namespace {

using testing::RecordingSink;
using testing::SinkCall;

class FenmarkSearch : public platform::testing::MachineRootTest {
protected:
    void MakeLan(const simlan::Options& options) {
        if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << *why;
        std::string error;
        m_lan = simlan::SimulatedLan::Create(::testing::UnitTest::GetInstance()->current_test_info()->name(), options,
                                             error);
        ASSERT_TRUE(m_lan) << error;
    }
    std::vector<SinkCall> Search() {
        RecordingSink sink;
        std::thread::id caller;
        EXPECT_TRUE(m_lan->Client().RunInside([&] {
            caller = std::this_thread::get_id();
            FenmarkStartSearch(&sink);
        }));
        auto calls = sink.Calls();
        for (const auto& call : calls) EXPECT_EQ(call.thread, caller) << call.kind;
        return calls;
    }
    std::unique_ptr<simlan::SimulatedLan> m_lan;
};

// Every port of every generated server once, as the sink's arguments say.
void ExpectAllPorts(const std::vector<SinkCall>& calls, std::size_t servers) {
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, "NoMorePrinters");
    std::map<std::string, const SinkCall*> found;
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
        ASSERT_EQ(calls[i].kind, "ServerFound");
        EXPECT_TRUE(found.emplace(calls[i].texts[0], &calls[i]).second) << "twice: " << calls[i].texts[0];
    }
    EXPECT_EQ(found.size(), servers * 3);
    for (std::size_t s = 0; s < servers; ++s) {
        const std::string address = simlan::SimulatedLan::ServerAddress(s);
        char serial[16];
        std::snprintf(serial, sizeof serial, "%012llX", 0x0080A3000001ull + s);
        for (int port : {9900, 9901, 9902}) {
            const auto it = found.find(address + "_" + std::to_string(port));
            ASSERT_NE(it, found.end()) << address << ":" << port;
            const SinkCall& call = *it->second;
            const std::string portLabel = port == 9900 ? "LPT1" : port == 9901 ? "COM1" : "LPT2";
            const std::vector<std::string> texts{address + "_" + std::to_string(port),
                                                 "ACME",
                                                 "Laser 5",
                                                 "Printer on " + portLabel,
                                                 "",  // location "unknown"
                                                 "",  // service person "unknown"
                                                 "PS-" + std::string(serial).substr(6),
                                                 serial,
                                                 "iso-a4-white,na-letter-white",
                                                 address,
                                                 "",
                                                 std::to_string(port)};
            EXPECT_EQ(call.texts, texts);
            const int both = port == 9900 ? 1 : -1;
            EXPECT_EQ(call.numbers, (std::vector<int>{0, 0, both, -1, both}));
        }
    }
}

class FenmarkSearchSize : public FenmarkSearch, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FenmarkSearchSize, FindsEveryPortOnceAndEnds) {
    simlan::Options options;
    options.servers = GetParam();
    MakeLan(options);
    ExpectAllPorts(Search(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Servers, FenmarkSearchSize, ::testing::Values(1, 10, 100));

TEST_F(FenmarkSearch, OnlyMarkedPrintersWithAnAnsweringServerAreDelivered) {
    simlan::Options options;
    options.servers = 0;
    options.configText =
        "[server]\nserial=0080A3000401\naddress=10.77.5.1\nports=9900 9901\nport.9901.x-quelnode = none\n"
        "[server]\nserial=0080A3000402\naddress=10.77.5.2\nports=9900\nmisbehave=no-server-attrs\n"
        "[server]\nserial=0080A3000403\naddress=10.77.5.3\nports=9900\nmisbehave=silent-tcp\n";
    options.configAddresses = {"10.77.5.1", "10.77.5.2", "10.77.5.3"};
    MakeLan(options);
    const auto calls = Search();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].texts[0], "10.77.5.1_9900");
    EXPECT_EQ(calls[0].texts[7], "0080A3000401");
    EXPECT_EQ(calls[1].kind, "NoMorePrinters");
}

TEST_F(FenmarkSearch, NoPrinterStillEndsWithNoMorePrinters) {
    simlan::Options options;
    options.startSimulator = false;
    MakeLan(options);
    const auto calls = Search();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "NoMorePrinters");
}

TEST_F(FenmarkSearch, ConcurrentSearchesBothEnd) {
    simlan::Options options;
    options.servers = 4;
    MakeLan(options);
    RecordingSink first;
    RecordingSink second;
    ASSERT_TRUE(m_lan->Client().RunInside([&] {
        std::jthread other([&] { FenmarkStartSearch(&second); });
        FenmarkStartSearch(&first);
    }));
    for (RecordingSink* sink : {&first, &second}) {
        const auto calls = sink->Calls();
        ASSERT_EQ(calls.size(), 13u);
        EXPECT_EQ(calls.back().kind, "NoMorePrinters");
    }
}

TEST_F(FenmarkSearch, SingleSearchAsksOneServer) {
    simlan::Options options;
    options.servers = 3;
    MakeLan(options);
    RecordingSink sink;
    ASSERT_TRUE(m_lan->Client().RunInside([&] { FenmarkFindSingleNPS(&sink, "10.77.1.2"); }));
    const auto calls = sink.Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.kind, "SingleServerFound");
        ASSERT_EQ(call.texts.size(), 10u);
        EXPECT_EQ(call.texts[8], "10.77.1.2");
    }
    EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"10.77.1.2_9900", "ACME", "Laser 5", "Printer on LPT1", "", "",
                                                         "PS-000002", "iso-a4-white,na-letter-white", "10.77.1.2", "9900"}));
    EXPECT_EQ(calls[0].numbers, (std::vector<int>{0, 0, 1, -1, 1}));
}

// ---- A stand-in for Brisel, for what the network cannot be made to do.

struct FakeBrisel {
    static inline std::atomic<int> opens{0};
    static inline std::atomic<bool> failAsyncOpen{false};  // the search's own handle
    static inline std::atomic<bool> failSyncOpen{false};   // the workers' handles
    static inline std::vector<std::string> urls;
    static inline std::string attributes = "x-quelnode";
    static inline std::vector<std::string> attributeRequests;
    static inline std::mutex mutex;  // guards attributeRequests

    static BriselError Open(const char*, int isAsync, BriselHandle* handle) {
        const int n = opens++;
        if (isAsync == 1 ? failAsyncOpen.load() : failSyncOpen.load()) return BRISEL_INTERNAL_SYSTEM_ERROR;
        *handle = reinterpret_cast<BriselHandle>(0x1000 + n);
        return BRISEL_OK;
    }
    static void Close(BriselHandle) {}
    static BriselError FindSrvs(BriselHandle h, const char*, const char*, const char*, BriselUrlCallback* cb,
                                void* cookie, char* target) {
        std::free(target);
        for (const auto& url : urls) {
            if (cb(h, url.c_str(), 300, BRISEL_OK, cookie) == 0) break;
        }
        cb(h, nullptr, 0, BRISEL_LAST_CALL, cookie);
        return BRISEL_OK;
    }
    static BriselError FindAttrs(BriselHandle h, const char* url, const char*, const char*, BriselAttrCallback* cb,
                                 void* cookie) {
        {
            std::lock_guard lock(mutex);
            attributeRequests.push_back(url);
        }
        cb(h, attributes.c_str(), BRISEL_OK, cookie);
        cb(h, nullptr, BRISEL_LAST_CALL, cookie);
        return BRISEL_OK;
    }
    static const SlpApi& Api() {
        static const SlpApi api{&Open, &Close, &FindSrvs, &FindAttrs};
        return api;
    }
    static void Reset() {
        opens = 0;
        failAsyncOpen = false;
        failSyncOpen = false;
        urls.clear();
        attributes = "x-quelnode";
        attributeRequests.clear();
    }
};

class FenmarkWithFakeBrisel : public platform::testing::MachineRootTest {
protected:
    FenmarkWithFakeBrisel() { FakeBrisel::Reset(); }
};

TEST_F(FenmarkWithFakeBrisel, FailedOpenEndsTheSearchWithoutPrinters) {
    for (auto [failAsync, failSync] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(std::to_string(failAsync) + std::to_string(failSync));
        FakeBrisel::Reset();
        FakeBrisel::failAsyncOpen = failAsync;
        FakeBrisel::failSyncOpen = failSync;
        FakeBrisel::urls = {"service:printer:raw-tcp://10.0.0.5:9900"};
        RecordingSink sink;
        PrinterSearch search(sink, FakeBrisel::Api());
        search.Run();
        const auto calls = sink.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "NoMorePrinters");
    }
}

TEST_F(FenmarkWithFakeBrisel, DuplicateUrlsAreAskedOnce) {
    FakeBrisel::urls = {"service:printer:raw-tcp://10.0.0.5:9900", "service:printer:raw-tcp://10.0.0.5:9900",
                        "service:printer:raw-tcp://10.0.0.5:9901"};
    RecordingSink sink;
    PrinterSearch search(sink, FakeBrisel::Api());
    search.Run();
    std::multiset<std::string> asked(FakeBrisel::attributeRequests.begin(), FakeBrisel::attributeRequests.end());
    EXPECT_EQ(asked, (std::multiset<std::string>{"service:printer:raw-tcp://10.0.0.5:9900",
                                                 "service:printer:raw-tcp://10.0.0.5:9901",
                                                 "service:quelnode.velk://10.0.0.5", "service:quelnode.velk://10.0.0.5"}));
    EXPECT_EQ(sink.Calls().size(), 3u);
}

TEST_F(FenmarkWithFakeBrisel, SingleSearchKeepsUrlsThatContainTheAddress) {
    FakeBrisel::urls = {"service:printer:raw-tcp://10.0.0.5:9100", "service:printer:raw-tcp://10.0.0.50:9100",
                        "service:printer:raw-tcp://10.0.0.6:9100", "service:printer:raw-tcp://PRINTSRV:9100"};
    for (const char* address : {"10.0.0.5", "printsrv"}) {
        SCOPED_TRACE(address);
        FakeBrisel::attributeRequests.clear();
        RecordingSink sink;
        SinglePrinterSearch search(sink, address, FakeBrisel::Api());
        search.Run();
        if (std::string(address) == "10.0.0.5") {
            EXPECT_EQ(FakeBrisel::attributeRequests,
                      (std::vector<std::string>{"service:printer:raw-tcp://10.0.0.5:9100",
                                                "service:printer:raw-tcp://10.0.0.50:9100"}));
            EXPECT_EQ(sink.Calls().size(), 2u);
        } else {
            EXPECT_EQ(FakeBrisel::attributeRequests, std::vector<std::string>{"service:printer:raw-tcp://PRINTSRV:9100"});
        }
    }
    // Unmarked printers are asked but not delivered.
    FakeBrisel::attributes = "(printer-info=other maker)";
    RecordingSink sink;
    SinglePrinterSearch search(sink, "10.0.0.6", FakeBrisel::Api());
    search.Run();
    EXPECT_TRUE(sink.Calls().empty());
}

TEST_F(FenmarkWithFakeBrisel, SingleSearchWhoseOpenFailsDeliversNothing) {
    FakeBrisel::failSyncOpen = true;
    RecordingSink sink;
    FenmarkFindSingleNPS(nullptr, "10.0.0.5");
    SinglePrinterSearch search(sink, "10.0.0.5", FakeBrisel::Api());
    search.Run();
    EXPECT_TRUE(sink.Calls().empty());
    EXPECT_TRUE(FakeBrisel::attributeRequests.empty());
}

}  // namespace
}  // namespace fenmark
