// The entry points against vendor-sim over real sockets: the test makes a
// client namespace and a print-server namespace joined by a veth pair, so
// no datagram leaves this machine. Needs root; skipped otherwise.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/tavrin/ExportSettings.h"
#include "discovery/tavrin/Tavrin.h"
#include "discovery/tavrin/tests/SearchRecorder.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/TextCodec.h"
#include "tools/netns/Netns.h"

namespace tavrin {
namespace {

using testing::SearchRecorder;
using namespace std::chrono_literals;

class EndToEnd : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << "needs network namespaces: " << *why;
        SetExportSettingsForTesting({});  // the real clock and UDP
        SearchRecorder::Instance().Reset();
        m_lab = std::make_unique<netns::Lab>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_client = m_lab->AddNamespace("client");
        m_servers = m_lab->AddNamespace("servers");
        ASSERT_NE(m_client, nullptr);
        ASSERT_NE(m_servers, nullptr);
        ASSERT_TRUE(m_lab->Link(*m_client, "tv0", "10.77.0.1/24", *m_servers, "tv1", "10.77.0.2/24"));
        ASSERT_TRUE(m_lab->AddAddresses(*m_servers, "tv1", {"10.77.0.3/24", "10.77.0.4/24"}));
    }

    void TearDown() override {
        if (m_client != nullptr) m_client->RunInside([] { UnInitDLL(); });
        EnableLogging(0, nullptr);
    }

    // Three print servers: a PS and a CDS with addresses, and an HDS that
    // has none yet.
    void StartSimulator(const std::string& firstDelay = "0") {
        auto started = m_servers->Start({
            platform::testing::BuildProgram("vendor-sim").string(), "--interface", "10.77.0.2",
            "--server", "source=10.77.0.2", "serial=00408C000001", "type=PS", "name=Office", "product=Print server",
            "revision=6.10", "ip=10.77.0.2", "mask=255.255.255.0", "gateway=10.77.0.254", "password=secret",
            "delay=" + firstDelay,
            "--server", "source=10.77.0.3", "serial=00408C000002", "type=CDS", "name=PRT1", "ip=10.77.0.3",
            "mask=255.255.255.0", "gateway=10.77.0.254", "password=other",
            "--server", "source=10.77.0.4", "serial=00408C000003", "type=HDS", "name=Lab", "password=third",
        });
        ASSERT_TRUE(started.has_value());
        m_simulator.emplace(std::move(*started));
        ASSERT_TRUE(m_simulator->WaitForOutput("ready", 20s)) << m_simulator->Output();
    }

    // Runs the test's calls from inside the client namespace (the
    // library's threads start there too).
    void InClient(const std::function<void()>& work) {
        ASSERT_TRUE(m_client->RunInside([&] {
            ASSERT_EQ(InitDLL(0), 0);
            work();
        }));
    }

    struct Found {
        int result;
        std::string ip;
        std::string name;
        int addressMode;
    };
    static Found Get(const char* serial) {
        SrvAttr record{};
        std::strcpy(record.serialNumber, serial);
        AllocSrvAttrStrings(&record, 260);
        Found found{GetServerAttributes(&record), record.ipAddress, "", record.addressMode};
        if (found.result == 0) {
            found.name = platform::Utf16ToUtf8(std::u16string_view(record.name, static_cast<std::size_t>(record.nameSize)));
        }
        FreeSrvAttrStrings(&record);
        return found;
    }

    std::unique_ptr<netns::Lab> m_lab;
    netns::Namespace* m_client = nullptr;
    netns::Namespace* m_servers = nullptr;
    std::optional<netns::ChildProcess> m_simulator;
};

TEST_F(EndToEnd, SearchFindsTheServersWithAddressesAndEndsAtTheTimeLimit) {
    StartSimulator();
    InClient([&] {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(StartSearch(7, &SearchRecorder::Callback), 0);
        EXPECT_EQ(SearchesRunning(), 1);
        ASSERT_TRUE(SearchRecorder::Instance().WaitForCount(2, 10s));
        EXPECT_FALSE(SearchRecorder::Instance().WaitForEnd(10s)) << "the end record came before the time limit";
        ASSERT_TRUE(SearchRecorder::Instance().WaitForEnd(20s));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, 14900ms);
        EXPECT_LT(elapsed, 20s);

        auto records = SearchRecorder::Instance().Records();
        ASSERT_EQ(records.size(), 3u);
        std::sort(records.begin(), records.end() - 1,
                  [](const auto& a, const auto& b) { return a.serial < b.serial; });
        EXPECT_EQ(records[0].serial, "00408C000001");
        EXPECT_EQ(records[0].ipAddress, "10.77.0.2");
        EXPECT_EQ(records[0].name, "Office");
        EXPECT_EQ(records[1].serial, "00408C000002");
        EXPECT_EQ(records[1].name, "PRT1");
        EXPECT_TRUE(records[2].end);
    });
    // Each answered once: the later sendings carried them in the PR list.
    const std::string output = m_simulator->Output();
    EXPECT_EQ(output.find("discovered 00408C000001"), output.rfind("discovered 00408C000001"));
    EXPECT_EQ(output.find("discovered 00408C000003"), std::string::npos);
}

TEST_F(EndToEnd, StopSearchEndsWithoutTheEndRecord) {
    StartSimulator();
    InClient([&] {
        ASSERT_EQ(StartSearch(4, &SearchRecorder::Callback), 0);
        ASSERT_TRUE(SearchRecorder::Instance().WaitForCount(1, 10s));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(StopSearch(0), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(SearchesRunning(), 0);
        EXPECT_EQ(SearchRecorder::Instance().Records().size(), 1u);
    });
}

TEST_F(EndToEnd, GetFindsAServerBySerialNumber) {
    StartSimulator();
    InClient([&] {
        const auto addressless = Get("00408c000003");
        EXPECT_EQ(addressless.result, 0);
        EXPECT_EQ(addressless.ip, "");
        EXPECT_EQ(addressless.name, "Lab");
        const auto office = Get("00408C000001");
        EXPECT_EQ(office.result, 0);
        EXPECT_EQ(office.ip, "10.77.0.2");
        EXPECT_EQ(office.name, "Office");
    });
}

TEST_F(EndToEnd, SetChangesTheAddressOnlyWithTheRightPassword) {
    StartSimulator();
    InClient([&] {
        EXPECT_EQ(SetServerAttributes(u"secret", "00408C000001", "10.77.0.50", "255.255.0.0", "10.77.0.1", 2), 0);
        ASSERT_TRUE(m_simulator->WaitForOutput(
            "configured 00408C000001 ip=10.77.0.50 mask=255.255.0.0 gateway=10.77.0.1 mode=2", 5s));
        const auto changed = Get("00408C000001");
        EXPECT_EQ(changed.ip, "10.77.0.50");
        EXPECT_EQ(changed.addressMode, 2);

        EXPECT_EQ(SetServerAttributes(u"secret", "00408C000002", "10.77.0.60", nullptr, nullptr, 1), TAVRIN_REFUSED);
        ASSERT_TRUE(m_simulator->WaitForOutput("refused 00408C000002", 5s));
        EXPECT_EQ(Get("00408C000002").ip, "10.77.0.3");

        EXPECT_EQ(SetServerAttributes(u"third", "00408C000003", "10.77.0.70", "255.255.255.0", nullptr, 1), 0);
        EXPECT_EQ(Get("00408C000003").ip, "10.77.0.70");
    });
}

TEST_F(EndToEnd, ConcurrentSetsAreSerialised) {
    StartSimulator("600");  // the first print server answers after 600 ms
    const auto log = Root() / "tavrin.log";
    ASSERT_EQ(EnableLogging(1, log.c_str()), 0);
    InClient([&] {
        auto first = std::async(std::launch::async, [] {
            return SetServerAttributes(u"secret", "00408C000001", "10.77.0.51", nullptr, nullptr, 1);
        });
        auto second = std::async(std::launch::async, [] {
            return SetServerAttributes(u"secret", "00408C000001", "10.77.0.52", nullptr, nullptr, 1);
        });
        EXPECT_EQ(first.get(), 0);
        EXPECT_EQ(second.get(), 0);
    });
    EnableLogging(0, nullptr);
    std::ifstream in(log);
    std::string line;
    std::string order;
    while (std::getline(in, line)) {
        if (line.find("OpenSLP() - performing initialization") != std::string::npos) order += 'O';
        if (line.find("CloseSLP()") != std::string::npos) order += 'C';
    }
    // InitDLL's probe, then one set's exchange after the other.
    EXPECT_EQ(order, "OCOCOC");
}

}  // namespace
}  // namespace tavrin
