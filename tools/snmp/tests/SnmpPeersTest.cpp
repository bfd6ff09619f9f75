#include <gtest/gtest.h>

#include "tools/netns/ChildProcess.h"
#include "tools/snmp/Agents.h"
#include "tools/snmp/Ber.h"
#include "tools/snmp/PrintServerSnmp.h"

namespace {

using namespace snmppeer;

// net-snmp's snmpget, as an independent reader of what the agents serve.
std::string SnmpGet(std::uint16_t port, const std::vector<std::string>& oids, const std::string& command = "snmpget") {
    std::vector<std::string> argv = {FindProgram(command), "-v1", "-c", "kurvel", "-On", "-Oq", "-r", "0", "-t", "2",
                                     "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), oids.begin(), oids.end());
    std::string output;
    EXPECT_TRUE(netns::RunProgram(argv, std::chrono::seconds(10), &output).has_value());
    return output;
}

TEST(PrintServerSnmp, RecordsAreSortedByNumericOid) {
    PrintServerSnmp server = DefaultPrintServerSnmp({9900, 9901});
    server.devices[10] = DeviceState{5, 1, {0x48}};
    const std::string text = SnmprecText(server);
    // Device 10 sorts after device 2 although "10" < "2" as text.
    EXPECT_LT(text.find("1.3.6.1.2.1.25.3.2.1.5.2|2|2"), text.find("1.3.6.1.2.1.25.3.2.1.5.10|2|5"));
    EXPECT_NE(text.find("1.3.6.1.2.1.25.3.5.1.2.10|4x|48"), std::string::npos);
    EXPECT_NE(text.find("1.3.6.1.4.1.742.2.3.2.608.0|2|0"), std::string::npos) << "unused positions read 0";
}

TEST(PrintServerSnmp, SnmpsimServesTheDataToNetSnmpTools) {
    if (FindProgram("snmpsimd").empty() || FindProgram("snmpget").empty()) GTEST_SKIP() << "snmpsim or snmp not installed";
    PrintServerSnmp server = DefaultPrintServerSnmp({9900, 9901, 9902, 9903});
    server.devices[4] = DeviceState{3, 4, {0x20}};
    std::string error;
    auto agent = SnmpSimAgent::Start(server, "kurvel", error);
    ASSERT_TRUE(agent) << error;
    const std::string output = SnmpGet(agent->Port(), {"1.3.6.1.4.1.742.2.3.2.604.0", "1.3.6.1.4.1.742.2.3.7.2.1.2.4",
                                                       "1.3.6.1.2.1.25.3.2.1.5.4", "1.3.6.1.2.1.25.3.5.1.1.4",
                                                       "1.3.6.1.2.1.25.3.5.1.2.4"});
    EXPECT_NE(output.find(".1.3.6.1.4.1.742.2.3.2.604.0 9903"), std::string::npos) << output;
    EXPECT_NE(output.find(".1.3.6.1.4.1.742.2.3.7.2.1.2.4 4"), std::string::npos) << output;
    EXPECT_NE(output.find(".1.3.6.1.2.1.25.3.2.1.5.4 3"), std::string::npos) << output;
    EXPECT_NE(output.find(".1.3.6.1.2.1.25.3.5.1.1.4 4"), std::string::npos) << output;
    EXPECT_NE(output.find(".1.3.6.1.2.1.25.3.5.1.2.4 \" \""), std::string::npos) << output;
    // The maker's table begins with its first value.
    const std::string next = SnmpGet(agent->Port(), {"1.3.6.1.4.1.742.2.1.1"}, "snmpgetnext");
    EXPECT_NE(next.find(".1.3.6.1.4.1.742.2.1.1.1.0 1"), std::string::npos) << next;
}

TEST(Ber, RequestsReadBackAsWritten) {
    const Bytes message = Message(0, "kurvel", 0xA1, 0, 0, 0,
                                  {{"1.3.6.1.4.1.742.2.3.2.601", Null()}, {"1.3.6.1.2.1.25.3.2.1.5.196608", Null()}});
    const auto request = ReadRequest(message);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->community, "kurvel");
    EXPECT_EQ(request->pduTag, 0xA1);
    EXPECT_EQ(request->oids, (std::vector<std::string>{"1.3.6.1.4.1.742.2.3.2.601", "1.3.6.1.2.1.25.3.2.1.5.196608"}));
    for (std::size_t cut = 0; cut < message.size(); ++cut) {
        EXPECT_FALSE(ReadRequest(Bytes(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(cut))));
    }
    EXPECT_EQ(Integer(255), (Bytes{0x02, 0x02, 0x00, 0xFF}));
    EXPECT_EQ(Integer(-1), (Bytes{0x02, 0x01, 0xFF}));
}

}  // namespace
