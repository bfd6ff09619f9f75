// The simulator's SNMP side: the view its configuration gives, its agent's
// answers, and the agent beside snmpsim serving the same data, both read
// with net-snmp's tools.

#include "tools/simulator/SnmpModule.h"

#include <gtest/gtest.h>

#include "tools/netns/ChildProcess.h"
#include "tools/snmp/Agents.h"

namespace simulator {
namespace {

using snmppeer::Bytes;

constexpr const char* kHr = "1.3.6.1.2.1.25.3";
constexpr const char* kMaker = "1.3.6.1.4.1.742.2";

// One print server at `address`; `extra` adds lines to its section.
SimulatorConfig Config(const std::string& extra, const std::string& address = "10.0.0.5") {
    SimulatorConfig config;
    std::string error;
    EXPECT_TRUE(LoadConfigText("[server]\nserial = 0080A3000301\naddress = " + address + "\nname = Lab\n" + extra, config,
                               error))
        << error;
    return config;
}

const std::string kLabServer =
    "ports = 9900 9901 9903\nstate = printing\nsnmp.device.9903 = 7\nsnmp.state.9903 = jammed\n"
    "snmp.table.9901 = 2 2 2 1\nsnmp.first-value = none\nsnmp.community = public\n";

TEST(SnmpView, TheConfigurationChoosesPortsDevicesAndStates) {
    const SimulatorConfig config = Config(kLabServer);
    ASSERT_EQ(config.servers.size(), 1u);
    ServerSnmp view;
    std::string error;
    ASSERT_TRUE(SnmpViewOf(config.servers[0], view, error)) << error;
    EXPECT_EQ(view.community, "public");
    ASSERT_EQ(view.data.ports.size(), 3u);
    EXPECT_EQ(view.data.ports[2].tcpPort, 9903);
    EXPECT_EQ(view.data.ports[0].deviceIndex, 1);
    EXPECT_EQ(view.data.ports[2].deviceIndex, 7);
    EXPECT_EQ(view.data.ports[1].tableColumns, (std::array<int, 4>{2, 2, 2, 1}));
    EXPECT_FALSE(view.data.firstTableValue);
    ASSERT_EQ(view.data.devices.size(), 3u) << "devices 1, 2 and 7; none for the third position";
    EXPECT_EQ(view.data.devices.at(1).printerStatus, 4);
    EXPECT_EQ(view.data.devices.at(7).deviceStatus, 5);
    EXPECT_EQ(view.data.devices.at(7).errorState, std::vector<std::uint8_t>{0x04});

    // Without settings: the maker's community and idle devices.
    ASSERT_TRUE(SnmpViewOf(Config("").servers[0], view, error)) << error;
    EXPECT_EQ(view.community, "kurvel");
    EXPECT_EQ(view.data.devices.at(3).printerStatus, 3);
}

TEST(SnmpView, StatesByNameOrAsThreeValues) {
    struct Case {
        const char* text;
        std::optional<snmppeer::DeviceState> state;
    };
    const Case cases[] = {
        {"idle", snmppeer::DeviceState{2, 3, {0x00}}},
        {"low-toner", snmppeer::DeviceState{3, 3, {0x20}}},
        {"offline", snmppeer::DeviceState{5, 1, {0x02}}},
        {"3,4,2080", snmppeer::DeviceState{3, 4, {0x20, 0x80}}},
        {"2, 3,", snmppeer::DeviceState{2, 3, {}}},
        {"Idle", std::nullopt},
        {"2,3", std::nullopt},
        {"2,x,00", std::nullopt},
        {"2,3,0", std::nullopt},
        {"-1,3,00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        snmppeer::DeviceState state{9, 9, {0x99}};
        ASSERT_EQ(ParseDeviceState(c.text, state), c.state.has_value());
        if (!c.state) continue;
        EXPECT_EQ(state.deviceStatus, c.state->deviceStatus);
        EXPECT_EQ(state.printerStatus, c.state->printerStatus);
        EXPECT_EQ(state.errorState, c.state->errorState);
    }
}

Bytes Request(std::uint8_t pdu, const std::vector<std::string>& oids, const std::string& community = "public",
              int version = 0) {
    std::vector<snmppeer::Binding> bindings;
    for (const auto& oid : oids) bindings.push_back({oid, snmppeer::Null()});
    return snmppeer::Message(version, community, pdu, 4711, 0, 0, bindings);
}

Bytes Response(const std::vector<snmppeer::Binding>& bindings, int status = 0, int index = 0) {
    return snmppeer::Message(0, "public", 0xA2, 4711, status, index, bindings);
}

TEST(SnmpAgent, AnswersFromTheServersRecords) {
    SimulatorConfig config = Config(kLabServer);
    std::string error;
    auto table = ServerTable::Make(config, error);
    ASSERT_TRUE(table) << error;
    SnmpModule module(config, *table);
    const std::string hrStatus7 = std::string(kHr) + ".5.1.1.7";
    const std::string portList = std::string(kMaker) + ".3.2";
    struct Case {
        const char* name;
        Bytes request;
        std::optional<Bytes> reply;
    };
    const Case cases[] = {
        {"get", Request(0xA0, {hrStatus7, std::string(kHr) + ".5.1.2.7"}),
         Response({{hrStatus7, snmppeer::Integer(1)}, {std::string(kHr) + ".5.1.2.7", snmppeer::OctetString(Bytes{0x04})}})},
        {"get of a missing object names it", Request(0xA0, {hrStatus7, std::string(kHr) + ".5.1.1.3"}),
         Response({{hrStatus7, snmppeer::Null()}, {std::string(kHr) + ".5.1.1.3", snmppeer::Null()}}, 2, 2)},
        {"get-next of a port list entry", Request(0xA1, {portList + ".601", portList + ".603"}),
         Response({{portList + ".601.0", snmppeer::Integer(9900)}, {portList + ".603.0", snmppeer::Integer(9903)}})},
        {"get-next of an object gives the one after it", Request(0xA1, {portList + ".603.0"}),
         Response({{portList + ".604.0", snmppeer::Integer(0)}})},
        {"get-next past the last object", Request(0xA1, {"1.3.6.1.4.1.742.3"}),
         Response({{"1.3.6.1.4.1.742.3", snmppeer::Null()}}, 2, 1)},
        {"set is refused", Request(0xA3, {hrStatus7}), Response({{hrStatus7, snmppeer::Null()}}, 2, 1)},
        {"another community gets silence", Request(0xA0, {hrStatus7}, "kurvel"), std::nullopt},
        {"version 2c gets silence", Request(0xA0, {hrStatus7}, "public", 1), std::nullopt},
        {"a trap is not answered", Request(0xA4, {hrStatus7}), std::nullopt},
        {"not SNMP", Bytes{0x30, 0x03, 0x02, 0x01}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(module.Answer(0, c.request), c.reply);
    }
    // The system group names the server.
    EXPECT_EQ(module.Answer(0, Request(0xA0, {"1.3.6.1.2.1.1.5.0"})),
              Response({{"1.3.6.1.2.1.1.5.0", snmppeer::OctetString(std::string_view("Lab"))}}));

    // Too many objects for one datagram: tooBig, as a v1 agent answers.
    EXPECT_EQ(module.Answer(0, Request(0xA0, std::vector<std::string>(200, hrStatus7))), Response({}, 1, 0));

    config.servers[0].misbehaviour.silent = true;
    EXPECT_FALSE(module.Answer(0, Request(0xA0, {hrStatus7})));
}

// net-snmp's reading of one request, as text.
std::string Ask(const std::string& command, std::uint16_t port, const std::vector<std::string>& oids) {
    std::vector<std::string> argv = {snmppeer::FindProgram(command), "-v1", "-c", "public", "-On", "-Oe", "-r", "1",
                                     "-t", "3", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), oids.begin(), oids.end());
    std::string output;
    EXPECT_TRUE(netns::RunProgram(argv, std::chrono::seconds(20), &output).has_value());
    return output;
}

TEST(SnmpAgent, AgreesWithSnmpsimOnTheSameData) {
    if (snmppeer::FindProgram("snmpsimd").empty() || snmppeer::FindProgram("snmpget").empty()) {
        GTEST_SKIP() << "snmpsim or net-snmp's tools are not installed";
    }
    SimulatorConfig config = Config(kLabServer + "port.9900.printer-location = Lab\n", "127.0.0.1");
    config.snmpPort = 0;
    std::string error;
    auto table = ServerTable::Make(config, error);
    ASSERT_TRUE(table) << error;
    SnmpModule module(config, *table);
    ASSERT_TRUE(module.Start(error)) << error;
    ServerSnmp view;
    ASSERT_TRUE(SnmpViewOf(config.servers[0], view, error)) << error;
    auto snmpsim = snmppeer::SnmpSimAgent::Start(view.data, "public", error);
    ASSERT_TRUE(snmpsim) << error;

    const std::string hr = kHr;
    const std::string maker = kMaker;
    const struct {
        const char* command;
        std::vector<std::string> oids;
    } requests[] = {
        {"snmpget", {hr + ".2.1.5.7", hr + ".5.1.1.7", hr + ".5.1.2.7", hr + ".5.1.2.1"}},
        {"snmpget", {maker + ".3.2.603.0", maker + ".3.7.2.1.2.3", maker + ".1.1.2.1.6.2"}},
        {"snmpget", {hr + ".5.1.1.3"}},
        {"snmpgetnext", {maker + ".3.2.601", maker + ".3.2.602", maker + ".3.2.603", maker + ".3.2.604"}},
        {"snmpgetnext", {maker + ".1.1", hr + ".2", hr + ".5.1.2.7"}},
        {"snmpgetnext", {maker + ".3.7.2.1.2.3"}},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.oids.front());
        const std::string ours = Ask(request.command, module.Port(), request.oids);
        EXPECT_EQ(ours, Ask(request.command, snmpsim->Port(), request.oids));
        EXPECT_EQ(ours.find("Timeout"), std::string::npos) << ours;
    }
    module.Stop();
}

}  // namespace
}  // namespace simulator
