// The entry points against printserver-sim, which plays the maker's print
// servers with SLP and the vendor extensions from one process: what the
// library finds and changes must agree with what the same servers announce
// by plain SLP (asked by hand). In namespaces the test makes; needs root.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "discovery/tavrin/ExportSettings.h"
#include "discovery/tavrin/Tavrin.h"
#include "discovery/tavrin/tests/SearchRecorder.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/TextCodec.h"
#include "tools/simulator/SimulatedLan.h"
#include "tools/simulator/SlpProbe.h"

namespace tavrin {
namespace {

using testing::SearchRecorder;
using namespace std::chrono_literals;

// A PS and a CDS with addresses, and an HDS without one yet.
const char* const kServers =
    "[server]\nserial = 00408C000011\naddress = 10.77.2.1\nname = Office\nvendor.type = PS\nvendor.password = secret\n"
    "[server]\nserial = 00408C000012\naddress = 10.77.2.2\nname = PRT1\nvendor.type = CDS\nvendor.password = other\n"
    "[server]\nserial = 00408C000013\naddress = 10.77.2.3\nname = Lab\nvendor.type = HDS\nvendor.address = none\n";

class SimulatorEndToEnd : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << "needs network namespaces: " << *why;
        SetExportSettingsForTesting({});  // the real clock and UDP
        SearchRecorder::Instance().Reset();
        simlan::Options options;
        options.servers = 0;
        options.configText = kServers;
        options.configAddresses = {"10.77.2.1", "10.77.2.2", "10.77.2.3"};
        std::string error;
        m_lan = simlan::SimulatedLan::Create(::testing::UnitTest::GetInstance()->current_test_info()->name(), options,
                                             error);
        ASSERT_TRUE(m_lan) << error;
        ASSERT_TRUE(m_lan->Client().RunInside([] { ASSERT_EQ(InitDLL(0), 0); }));
    }

    void TearDown() override {
        if (m_lan) m_lan->Client().RunInside([] { UnInitDLL(); });
    }

    // Who answers a plain SLP request for the print servers' own service,
    // and with which URL.
    std::map<std::string, std::vector<std::string>> SlpResponders() {
        std::string error;
        auto urls = simlan::AnnouncedUrls(m_lan->Client(), simlan::kClientAddress, "service:quelnode.velk", 1000ms, error);
        EXPECT_EQ(error, "");
        return urls;
    }

    // The serial number a server reports in its SLP attributes, asked over TCP.
    std::string SlpSerialAt(const std::string& address) {
        std::string error;
        const auto reply = simlan::AskTcp(m_lan->Client(), address,
                                          simlan::SlpRequest(simlan::kAttrRqst, "", "service:quelnode.velk://" + address,
                                                             "default", "SERIAL NUMBER"),
                                          5s, error);
        if (!reply) return error;
        return simlan::ReplyAttributeList(*reply);
    }

    struct Record {
        int result = 1;
        std::string ip;
        int addressMode = 0;
    };
    Record Get(const char* serial) {
        Record found;
        EXPECT_TRUE(m_lan->Client().RunInside([&] {
            SrvAttr record{};
            std::strcpy(record.serialNumber, serial);
            AllocSrvAttrStrings(&record, 260);
            found = {GetServerAttributes(&record), record.ipAddress, record.addressMode};
            FreeSrvAttrStrings(&record);
        }));
        return found;
    }

    int Set(const char16_t* password, const char* serial, const char* ip, int mode) {
        int result = 1;
        EXPECT_TRUE(m_lan->Client().RunInside(
            [&] { result = SetServerAttributes(password, serial, ip, "255.255.0.0", nullptr, mode); }));
        return result;
    }

    std::unique_ptr<simlan::SimulatedLan> m_lan;
};

TEST_F(SimulatorEndToEnd, SearchFindsTheServersThatSlpAnnounces) {
    const auto responders = SlpResponders();
    ASSERT_EQ(responders.size(), 3u) << "every server announces itself, with an address or not";

    ASSERT_TRUE(m_lan->Client().RunInside([] {
        ASSERT_EQ(StartSearch(7, &SearchRecorder::Callback), 0);
        ASSERT_TRUE(SearchRecorder::Instance().WaitForCount(2, 10s));
        EXPECT_EQ(StopSearch(0), 0);
    }));
    auto records = SearchRecorder::Instance().Records();
    ASSERT_EQ(records.size(), 2u) << "the HDS without an address answers by serial number only";
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.serial < b.serial; });
    const char* names[] = {"Office", "PRT1"};
    const char* types[] = {"PS", "CDS"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].serial);
        EXPECT_EQ(records[i].name, names[i]);
        EXPECT_EQ(records[i].type, types[i]);
        // The address it was found at announces the same server by SLP.
        ASSERT_TRUE(responders.count(records[i].ipAddress));
        EXPECT_EQ(responders.at(records[i].ipAddress),
                  std::vector<std::string>{"service:quelnode.velk://" + records[i].ipAddress});
        EXPECT_EQ(SlpSerialAt(records[i].ipAddress), "(SERIAL NUMBER=" + records[i].serial + ")");
    }
}

TEST_F(SimulatorEndToEnd, SetMovesAServerOnlyWithTheRightPassword) {
    EXPECT_EQ(Set(u"Secret", "00408C000011", "10.77.4.1", 1), TAVRIN_REFUSED);
    ASSERT_TRUE(m_lan->WaitForSimulatorOutput("refused 00408C000011", 5s));
    EXPECT_EQ(Get("00408C000011").ip, "10.77.2.1");
    auto responders = SlpResponders();
    EXPECT_TRUE(responders.count("10.77.2.1"));
    EXPECT_FALSE(responders.count("10.77.4.1"));

    EXPECT_EQ(Set(u"secret", "00408C000011", "10.77.4.1", 2), TAVRIN_OK);
    ASSERT_TRUE(m_lan->WaitForSimulatorOutput("configured 00408C000011 ip=10.77.4.1 mask=255.255.0.0", 5s));
    const auto moved = Get("00408C000011");
    EXPECT_EQ(moved.result, 0);
    EXPECT_EQ(moved.ip, "10.77.4.1");
    EXPECT_EQ(moved.addressMode, 2);
    responders = SlpResponders();
    EXPECT_FALSE(responders.count("10.77.2.1")) << "the old address is silent";
    ASSERT_TRUE(responders.count("10.77.4.1"));
    EXPECT_EQ(responders.at("10.77.4.1"), std::vector<std::string>{"service:quelnode.velk://10.77.4.1"});
    EXPECT_EQ(SlpSerialAt("10.77.4.1"), "(SERIAL NUMBER=00408C000011)");

    // The server without an address takes one; it has no password.
    EXPECT_EQ(Get("00408C000013").ip, "");
    EXPECT_EQ(Set(u"", "00408C000013", "10.77.4.3", 1), TAVRIN_OK);
    EXPECT_EQ(Get("00408C000013").ip, "10.77.4.3");
    EXPECT_TRUE(SlpResponders().count("10.77.4.3"));
}

}  // namespace
}  // namespace tavrin
