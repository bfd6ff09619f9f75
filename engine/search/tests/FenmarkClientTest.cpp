#include "engine/search/FenmarkClient.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/ScratchRoot.h"
#include "tools/simulator/SimulatedLan.h"

namespace {

// One receiver standing in for all three pages; it records what arrives.
class Page final : public FoundPrintersReceiver, public SelectPrinterReceiver, public AddIPManualReceiver {
public:
    struct Call {
        std::string what;
        std::vector<std::string> texts;
        std::vector<int> numbers;
    };
    void AddSLPPrinter(std::string a, std::string b, std::string c, std::string d, std::string e, std::string f,
                       std::string g, std::string h, std::string i, std::string j, std::string k, std::string l, int n1,
                       int n2, int n3, int n4, int n5, int kind) override {
        Add({"AddSLPPrinter", {a, b, c, d, e, f, g, h, i, j, k, l}, {n1, n2, n3, n4, n5, kind}});
    }
    void NoMorePrinters() override { Add({"NoMorePrinters", {}, {}}); }
    void ServerFound(std::string a, std::string b, std::string c, std::string d, std::string e, std::string f,
                     std::string g, std::string h, std::string i, std::string j, int n1, int n2, int n3, int n4,
                     int n5) override {
        Add({"ServerFound", {a, b, c, d, e, f, g, h, i, j}, {n1, n2, n3, n4, n5}});
    }
    std::vector<Call> Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void Add(Call call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;  // guards m_calls
    std::vector<Call> m_calls;
};

std::vector<std::string> Texts(int count) {
    std::vector<std::string> texts;
    for (int i = 1; i <= count; ++i) texts.push_back("text " + std::to_string(i));
    return texts;
}

void SendAll(PrintServerSearchSink& sink) {
    const auto t = Texts(12);
    sink.ServerFound(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], 13, 14, 15, 16, 17);
    sink.SingleServerFound(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], 11, 12, 13, 14, 15);
    sink.NoMorePrinters();
}

TEST(FenmarkClient, EachClientForwardsOnlyWhatItsPageTakesInTheSameOrder) {
    Page page;
    {
        FenmarkClient client(static_cast<FoundPrintersReceiver*>(&page));
        SendAll(client);
    }
    auto calls = page.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "AddSLPPrinter");
    EXPECT_EQ(calls[0].texts, Texts(12));  // the identifier too, "9900" and all, unchanged
    EXPECT_EQ(calls[0].numbers, (std::vector<int>{13, 14, 15, 16, 17, 0}));
    EXPECT_EQ(calls[1].what, "NoMorePrinters");

    for (bool select : {true, false}) {
        SCOPED_TRACE(select ? "select printer" : "manual address");
        Page wizard;
        if (select) {
            FenmarkClient client(static_cast<SelectPrinterReceiver*>(&wizard));
            SendAll(client);
        } else {
            FenmarkClient client(static_cast<AddIPManualReceiver*>(&wizard));
            SendAll(client);
        }
        calls = wizard.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].what, "ServerFound");
        EXPECT_EQ(calls[0].texts, Texts(10));
        EXPECT_EQ(calls[0].numbers, (std::vector<int>{11, 12, 13, 14, 15}));
    }
}

class FenmarkClientSearch : public platform::testing::MachineRootTest {};

TEST_F(FenmarkClientSearch, SearchesThroughTheLibraryEndToEnd) {
    if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << *why;
    simlan::Options options;
    options.servers = 2;
    std::string error;
    auto lan = simlan::SimulatedLan::Create("FenmarkClientSearch", options, error);
    ASSERT_TRUE(lan) << error;
    Page page;
    Page wizard;
    ASSERT_TRUE(lan->Client().RunInside([&] {
        FenmarkClient(static_cast<FoundPrintersReceiver*>(&page)).StartSearch();
        FenmarkClient(static_cast<AddIPManualReceiver*>(&wizard)).FindSingleServer("10.77.1.2");
    }));
    const auto calls = page.Calls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls.back().what, "NoMorePrinters");
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(calls[i].what, "AddSLPPrinter");
        EXPECT_EQ(calls[i].numbers.back(), 0);
    }
    const auto single = wizard.Calls();
    ASSERT_EQ(single.size(), 3u);
    EXPECT_EQ(single[0].texts[0], "10.77.1.2_9900");
    EXPECT_EQ(single[0].texts[8], "10.77.1.2");
}

}  // namespace
