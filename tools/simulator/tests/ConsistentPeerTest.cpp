// One simulated print server seen through every protocol it speaks: SLP
// (asked by hand), SNMP (read by the engine's status call) and the maker's
// IP configuration (sent by Tavrin), in namespaces the test makes. What
// the configuration says must be what each of them reports, before and
// after the server is moved.

#include <gtest/gtest.h>

#include "discovery/tavrin/Tavrin.h"
#include "engine/Printer.h"
#include "engine/SNMPClient.h"
#include "platform/testing/ScratchRoot.h"
#include "tools/simulator/SimulatedLan.h"
#include "tools/simulator/SlpProbe.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kSerial = "0080A3000401";
constexpr const char* kAddress = "10.77.2.1";
constexpr const char* kMovedTo = "10.77.3.7";

const char* const kConfig =
    "[server]\n"
    "serial = 0080A3000401\n"
    "address = 10.77.2.1\n"
    "name = Lab printer\n"
    "ports = 9900 9901 9903\n"
    "state = printing\n"
    "snmp.device.9903 = 7\n"
    "snmp.state.9903 = jammed\n"
    "vendor.password = secret\n";

class ConsistentPeer : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << "needs network namespaces: " << *why;
        // A loaded machine may answer slowly; what is checked here is what
        // the server says, not when.
        SNMPClient::SetPollStepForTesting(10 * SNMPClient::kPollStepMs);
        simlan::Options options;
        options.servers = 0;
        options.configText = kConfig;
        options.configAddresses = {kAddress};
        std::string error;
        m_lan = simlan::SimulatedLan::Create(::testing::UnitTest::GetInstance()->current_test_info()->name(), options,
                                             error);
        ASSERT_TRUE(m_lan) << error;
    }

    void TearDown() override {
        SNMPClient::SetPollStepForTesting(0);
        if (m_tavrinOpen) m_lan->Client().RunInside([] { UnInitDLL(); });
    }

    // The printer URLs each server announces to a multicast request.
    std::map<std::string, std::vector<std::string>> Announced() {
        std::string error;
        auto urls = simlan::AnnouncedUrls(m_lan->Client(), simlan::kClientAddress, "service:printer:raw-tcp", 1000ms, error);
        EXPECT_EQ(error, "");
        return urls;
    }

    static std::vector<std::string> PrinterUrls(const std::string& address) {
        std::vector<std::string> urls;
        for (const char* port : {"9900", "9901", "9903"}) urls.push_back("service:printer:raw-tcp://" + address + ":" + port);
        return urls;
    }

    // The engine's status query for one port, from the client namespace.
    UINT Status(const std::string& host, const char* port, int& level) {
        UINT text = 0;
        EXPECT_TRUE(m_lan->Client().RunInside([&] {
            Printer printer;
            printer.InitAttributes();
            printer.SetTextAttribute(Printer::kIpAddress, host);
            printer.SetTextAttribute(Printer::kTcpPort, port);
            printer.SetTextAttribute(Printer::kInterface, "RAW (TCP/IP)");
            text = printer.QueryStatus(level);
        }));
        return text;
    }

    int Configure(const char16_t* password, const char* ip) {
        int result = 1;
        EXPECT_TRUE(m_lan->Client().RunInside([&] {
            ASSERT_EQ(InitDLL(0), 0);
            m_tavrinOpen = true;
            result = SetServerAttributes(password, kSerial, ip, "255.255.0.0", nullptr, 1);
        }));
        return result;
    }

    std::unique_ptr<simlan::SimulatedLan> m_lan;
    bool m_tavrinOpen = false;
};

TEST_F(ConsistentPeer, TheStatusOfAServerFoundBySlpComesFromItsConfiguration) {
    const auto announced = Announced();
    ASSERT_EQ(announced.size(), 1u);
    ASSERT_TRUE(announced.count(kAddress));
    EXPECT_EQ(announced.at(kAddress), PrinterUrls(kAddress));

    int level = -1;
    // 9900 is device 1 by the engine's own rule; 9903 is found in the
    // port list and its device index (7) read over SNMP.
    EXPECT_EQ(Status(kAddress, "9900", level), SNMPClient::kTextPrinting);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(Status(kAddress, "9903", level), SNMPClient::kTextJammed);
    EXPECT_EQ(level, 3);
}

TEST_F(ConsistentPeer, AfterAnIpConfigurationSlpAndSnmpAnswerOnTheNewAddress) {
    ASSERT_EQ(Configure(u"wrong", kMovedTo), TAVRIN_REFUSED);
    ASSERT_TRUE(m_lan->WaitForSimulatorOutput(std::string("refused ") + kSerial, 5s));
    EXPECT_TRUE(Announced().count(kAddress)) << "a refused configuration moves nothing";

    ASSERT_EQ(Configure(u"secret", kMovedTo), TAVRIN_OK);
    ASSERT_TRUE(m_lan->WaitForSimulatorOutput(std::string("configured ") + kSerial + " ip=" + kMovedTo, 5s))
        << m_lan->SimulatorOutput();

    const auto announced = Announced();
    ASSERT_EQ(announced.size(), 1u) << "the old address is silent";
    ASSERT_TRUE(announced.count(kMovedTo));
    EXPECT_EQ(announced.at(kMovedTo), PrinterUrls(kMovedTo));

    std::string error;
    const auto reply = simlan::AskTcp(m_lan->Client(), kMovedTo,
                                      simlan::SlpRequest(simlan::kAttrRqst, "", std::string("service:quelnode.velk://") + kMovedTo),
                                      5s, error);
    ASSERT_TRUE(reply) << error;
    EXPECT_NE(simlan::ReplyAttributeList(*reply).find(std::string("(SERIAL NUMBER=") + kSerial + ")"), std::string::npos);

    int level = -1;
    EXPECT_EQ(Status(kMovedTo, "9903", level), SNMPClient::kTextJammed);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(Status(kMovedTo, "9901", level), SNMPClient::kTextPrinting);
    // Silence takes the whole schedule: the short one will do.
    SNMPClient::SetPollStepForTesting(0);
    EXPECT_EQ(Status(kAddress, "9900", level), SNMPClient::kTextNoAnswer) << "SNMP has left the old address too";
}

}  // namespace
