#include "tools/simulator/PrintServerModel.h"

#include <gtest/gtest.h>

#include "tools/simulator/SlpWire.h"

namespace simulator {
namespace {

const Attribute* Find(const std::vector<Attribute>& attributes, const std::string& name) {
    for (const auto& a : attributes) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

TEST(PrintServerModel, ConfigurationFileSetsServersPortsAndAttributes) {
    const char* text = R"(# two print servers
[simulator]
slp-port = 1427
snmp-port = 1161
address-interface = veth0
mtu = 512
[server]
serial = 0080A3112233
address = 10.0.0.5
name = Front office
ports = 9900, 9902
misbehave = slow:250, twice
port.9900.printer-location = Front\, desk
port.9902.x-quelnode = none
port.9902.sides-supported = one-sided,two-sided-short-edge
attr.x-extra =
snmp.community = public
[server]
serial = 0080a3000002
address = 10.0.0.6
)";
    SimulatorConfig config;
    std::string error;
    ASSERT_TRUE(LoadConfigText(text, config, error)) << error;
    EXPECT_EQ(config.slpPort, 1427);
    EXPECT_EQ(config.mtu, 512u);
    EXPECT_EQ(config.snmpPort, 1161);
    EXPECT_EQ(config.addressInterface, "veth0");
    ASSERT_EQ(config.servers.size(), 2u);
    const PrintServer& first = config.servers[0];
    EXPECT_EQ(first.name, "Front office");
    ASSERT_EQ(first.ports.size(), 2u);
    EXPECT_EQ(first.ports[1].tcpPort, 9902);
    EXPECT_EQ(first.misbehaviour.delay, std::chrono::milliseconds(250));
    EXPECT_TRUE(first.misbehaviour.twice);
    EXPECT_EQ(first.settings.at("snmp.community"), "public");
    const Attribute* location = Find(first.ports[0].attributes, "printer-location");
    ASSERT_TRUE(location);
    EXPECT_EQ(location->values, std::vector<std::string>{"Front, desk"});
    EXPECT_FALSE(Find(first.ports[1].attributes, "x-quelnode"));
    EXPECT_EQ(Find(first.ports[1].attributes, "sides-supported")->values.size(), 2u);
    ASSERT_TRUE(Find(first.serverAttributes, "x-extra"));
    EXPECT_TRUE(Find(first.serverAttributes, "x-extra")->keyword);
    // Defaults for the second: three ports and a name from the serial number.
    const PrintServer& second = config.servers[1];
    EXPECT_EQ(second.ports.size(), 3u);
    EXPECT_EQ(second.name, "PS-000002");
    EXPECT_EQ(Find(second.serverAttributes, "SERIAL NUMBER")->values, std::vector<std::string>{"0080a3000002"});
}

TEST(PrintServerModel, ConfigurationErrorsNameTheLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"server without address", "[server]\nserial = 0080A3000001\n", "line 1"},
        {"short serial", "[server]\naddress = 10.0.0.1\nserial = 12345\n", "12 hex"},
        {"bad address", "[server]\naddress = 10.0.0\n", "line 2"},
        {"unknown key", "[server]\nadress = 10.0.0.1\n", "line 2"},
        {"unknown misbehaviour", "[server]\nmisbehave = grumpy\n", "grumpy"},
        {"attribute of a missing port", "[server]\naddress=10.0.0.1\nserial=0080A3000001\nport.9999.x = 1\n", "9999"},
        {"unknown section", "[printer]\n", "line 1"},
        {"unknown state", "[server]\naddress=10.0.0.1\nserial=0080A3000001\nstate = sleepy\n", "sleepy"},
        {"SNMP setting of a missing port", "[server]\naddress=10.0.0.1\nserial=0080A3000001\nsnmp.device.9999 = 4\n",
         "snmp.device.9999"},
        {"misspelt SNMP setting", "[server]\naddress=10.0.0.1\nserial=0080A3000001\nsnmp.comunity = x\n", "comunity"},
        {"vendor type", "[server]\naddress=10.0.0.1\nserial=0080A3000001\nvendor.type = XPS\n", "vendor.type"},
        {"vendor mask", "[server]\naddress=10.0.0.1\nserial=0080A3000001\nvendor.mask = 255.255\n", "vendor.mask"},
        {"bad SNMP port", "[simulator]\nsnmp-port = 70000\n", "line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorConfig config;
        std::string error;
        EXPECT_FALSE(LoadConfigText(c.text, config, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(PrintServerModel, GeneratedServersHaveConsecutiveAddressesAndSerials) {
    std::vector<PrintServer> servers;
    std::string error;
    ASSERT_TRUE(GenerateServers(300, "10.77.1.250", 0x0080A30000FF, servers, error));
    EXPECT_EQ(servers[0].addressText, "10.77.1.250");
    EXPECT_EQ(servers[6].addressText, "10.77.2.0");
    EXPECT_EQ(servers[1].serialNumber, "0080A3000100");
    EXPECT_FALSE(GenerateServers(1, "not an address", 1, servers, error));
}

TEST(PrintServerModel, AttributeListEscapesReservedCharactersAndFiltersTags) {
    const std::vector<Attribute> attributes{
        {"x-quelnode", {}, true},
        {"printer-info", {"Front, desk (2nd floor)"}, false},
        {"sides-supported", {"one-sided", "two-sided-long-edge"}, false},
    };
    EXPECT_EQ(slp::FormatAttributeList(attributes, ""),
              "x-quelnode,(printer-info=Front\\2C desk \\282nd floor\\29),(sides-supported=one-sided,two-sided-long-edge)");
    EXPECT_EQ(slp::FormatAttributeList(attributes, "SIDES-supported"), "(sides-supported=one-sided,two-sided-long-edge)");
    EXPECT_EQ(slp::FormatAttributeList(attributes, "printer-*, x-quelnode"),
              "x-quelnode,(printer-info=Front\\2C desk \\282nd floor\\29)");
}

}  // namespace
}  // namespace simulator
