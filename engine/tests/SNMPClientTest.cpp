#include "engine/SNMPClient.h"

#include "engine/HostResolver.h"
#include "engine/tests/PatientClients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tools/netns/ChildProcess.h"
#include "tools/snmp/Agents.h"
#include "tools/snmp/Ber.h"
#include "tools/snmp/PrintServerSnmp.h"
#include "tools/snmp/UdpResponder.h"

namespace {

using namespace std::chrono_literals;
using snmppeer::Bytes;
using snmppeer::UdpResponder;

constexpr const char* kLoopback = "127.0.0.1";

std::string HrOid(const char* column, int device) { return std::string("1.3.6.1.2.1.25.3.") + column + "." + std::to_string(device); }

Bytes StatusResponse(int device, int deviceStatus, int printerStatus, Bytes errorState,
                     const std::string& community = "kurvel") {
    return snmppeer::Response(community, {{HrOid("2.1.5", device), snmppeer::Integer(deviceStatus)},
                                          {HrOid("5.1.1", device), snmppeer::Integer(printerStatus)},
                                          {HrOid("5.1.2", device), snmppeer::OctetString(errorState)}});
}

// ---------------------------------------------------------------------------
// The status table.

struct StatusCase {
    const char* name;
    int deviceStatus;
    int printerStatus;
    int errorByte;
    UINT text;
    int level;
};

TEST(SNMPClientStatusText, MapsTheHostResourcesState) {
    const StatusCase cases[] = {
        {"unknown device, other printer", 1, 1, 0, SNMPClient::kTextOther, 0},
        {"running, idle", 2, 3, 0, SNMPClient::kTextIdle, 1},
        {"running, printing", 2, 4, 0, SNMPClient::kTextPrinting, 1},
        {"running, warming up", 2, 5, 0, SNMPClient::kTextWarmup, 1},
        {"running, unknown printer state", 2, 2, 0, SNMPClient::kTextOther, 1},
        {"testing counts as running", 4, 3, 0, SNMPClient::kTextIdle, 1},
        {"warning", 3, 3, 0, SNMPClient::kTextIdle, 2},
        {"down", 5, 3, 0, SNMPClient::kTextIdle, 3},
        {"device status out of range", 9, 3, 0, SNMPClient::kTextIdle, 0},
        {"service requested raises to 2", 2, 3, 1, SNMPClient::kTextServiceRequested, 2},
        {"service requested keeps 3", 5, 3, 1, SNMPClient::kTextServiceRequested, 3},
        {"offline sets 2 from 1", 2, 3, 2, SNMPClient::kTextOffline, 2},
        {"offline lowers 3 to 2", 5, 3, 2, SNMPClient::kTextOffline, 2},
        {"offline raises 0 to 2", 1, 3, 2, SNMPClient::kTextOffline, 2},
        {"jammed", 2, 4, 4, SNMPClient::kTextJammed, 3},
        {"door open", 2, 3, 8, SNMPClient::kTextDoorOpen, 3},
        {"no toner", 3, 3, 16, SNMPClient::kTextNoToner, 3},
        {"low toner raises to 2", 2, 3, 32, SNMPClient::kTextLowToner, 2},
        {"low toner keeps 3", 5, 3, 32, SNMPClient::kTextLowToner, 3},
        {"no paper", 2, 3, 64, SNMPClient::kTextNoPaper, 3},
        {"no paper and door open change nothing", 2, 3, 0x48, SNMPClient::kTextIdle, 1},
        {"low paper (top bit, negative) changes nothing", 2, 4, -128, SNMPClient::kTextPrinting, 1},
        {"top bit as 128 changes nothing", 3, 4, 128, SNMPClient::kTextPrinting, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int level = -7;
        EXPECT_EQ(SNMPClient::StatusTextId(c.deviceStatus, c.printerStatus, c.errorByte, level), c.text);
        EXPECT_EQ(level, c.level);
    }
}

// Every state a print server can report, read over the wire from snmpsim:
// the agent's encoding (signed bytes, empty error states, multi-byte
// integers) must give what the table gives for the same values.
TEST(SNMPClientStatusText, EveryRowAgainstSnmpsim) {
    if (snmppeer::FindProgram("snmpsimd").empty()) GTEST_SKIP() << "snmpsim is not installed";
    struct Row {
        int device;
        snmppeer::DeviceState state;
    };
    const std::vector<std::vector<std::uint8_t>> errorStates = {
        {}, {0x00}, {0x01}, {0x02}, {0x04}, {0x08}, {0x10}, {0x20}, {0x40}, {0x48}, {0x80}, {0x02, 0x80}};
    snmppeer::PrintServerSnmp server;
    std::vector<Row> rows;
    int device = 0;
    for (int deviceStatus = 1; deviceStatus <= 5; ++deviceStatus) {
        for (int printerStatus = 1; printerStatus <= 5; ++printerStatus) {
            for (const auto& errorState : errorStates) {
                // Device indexes past 127 take two bytes on the wire.
                device += 3;
                rows.push_back({device, {deviceStatus, printerStatus, errorState}});
                server.devices[device] = rows.back().state;
            }
        }
    }
    std::string error;
    auto agent = snmppeer::SnmpSimAgent::Start(server, "kurvel", error);
    ASSERT_TRUE(agent) << error;
    PatientClients patient;
    SNMPClient client("kurvel", agent->Port());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        const int errorByte = row.state.errorState.empty() ? 0 : static_cast<std::int8_t>(row.state.errorState[0]);
        int expectedLevel = -1;
        const UINT expected =
            SNMPClient::StatusTextId(row.state.deviceStatus, row.state.printerStatus, errorByte, expectedLevel);
        int level = -1;
        EXPECT_EQ(client.GetPrinterStatusId(agent->Address(), row.device, level), expected);
        EXPECT_EQ(level, expectedLevel);
    }
}

// ---------------------------------------------------------------------------
// The maker's MIB on snmpsim.

class SNMPClientSnmpsim : public ::testing::Test {
protected:
    void StartAgent(const snmppeer::PrintServerSnmp& server) {
        if (snmppeer::FindProgram("snmpsimd").empty()) GTEST_SKIP() << "snmpsim is not installed";
        std::string error;
        m_agent = snmppeer::SnmpSimAgent::Start(server, "kurvel", error);
        ASSERT_TRUE(m_agent) << error;
        m_client = std::make_unique<SNMPClient>("kurvel", m_agent->Port());
    }
    const std::string& Host() const { return m_agent->Address(); }
    SNMPClient& Client() { return *m_client; }

private:
    PatientClients m_patient;
    std::unique_ptr<snmppeer::SnmpSimAgent> m_agent;
    std::unique_ptr<SNMPClient> m_client;
};

TEST_F(SNMPClientSnmpsim, FindsPortsAndDeviceIndexes) {
    snmppeer::PrintServerSnmp server = snmppeer::DefaultPrintServerSnmp({9900, 9901, 9902, 9903, 9950});
    server.ports[3].deviceIndex = 7;
    server.ports[3].tableColumns = {2, 2, 2, 1};
    StartAgent(server);

    int position = 0;
    ASSERT_TRUE(Client().FindPortByNumber(Host(), 9903, position));
    EXPECT_EQ(position, 4);
    ASSERT_TRUE(Client().FindPortByNumber(Host(), 9950, position));
    EXPECT_EQ(position, 5);
    position = -1;
    EXPECT_FALSE(Client().FindPortByNumber(Host(), 9904, position));
    EXPECT_EQ(position, -1);

    int device = 0;
    ASSERT_TRUE(Client().GetDeviceIndex(Host(), 4, device));
    EXPECT_EQ(device, 7);
    int first = -1;
    ASSERT_TRUE(Client().GetFirstValue(Host(), first));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(Client().GetTableValue(Host(), "4", "3"), 2);
    EXPECT_EQ(Client().GetTableValue(Host(), "4", "6"), 1);
    EXPECT_EQ(Client().GetTableValue(Host(), "9", "6"), 0) << "noSuchName reads as 0";
    EXPECT_EQ(Client().GetTableValue(Host(), "x", "6"), 0) << "an index that is no number is not sent";
}

TEST_F(SNMPClientSnmpsim, DeviceIndexFallsBackToTheFirstValue) {
    snmppeer::PrintServerSnmp server = snmppeer::DefaultPrintServerSnmp({9900, 9901});
    server.ports[1].deviceIndex = 0;  // no device-index entry: noSuchName
    StartAgent(server);
    int device = -1;
    ASSERT_TRUE(Client().GetDeviceIndex(Host(), 2, device));
    EXPECT_EQ(device, 1);
}

TEST_F(SNMPClientSnmpsim, NoFallbackUnlessTheFirstValueIsOne) {
    snmppeer::PrintServerSnmp server = snmppeer::DefaultPrintServerSnmp({9900, 9901});
    server.ports[1].deviceIndex = 0;
    server.firstTableValue = 2;
    StartAgent(server);
    int device = -1;
    EXPECT_FALSE(Client().GetDeviceIndex(Host(), 2, device));
    EXPECT_EQ(device, -1);
}

// ---------------------------------------------------------------------------
// net-snmp's agent: this machine's Host Resources, errors and silence.

class SNMPClientSnmpd : public ::testing::Test {
protected:
    void SetUp() override {
        if (snmppeer::FindProgram("snmpd").empty() || snmppeer::FindProgram("snmpgetnext").empty()) {
            GTEST_SKIP() << "snmpd or snmp is not installed";
        }
        // The first device of this machine's hrDeviceTable, and its status,
        // as net-snmp's own tool reads them.
        std::string error;
        auto probe = snmppeer::SnmpdAgent::Start("kurvel", {}, error);
        ASSERT_TRUE(probe) << error;
        std::string output;
        ASSERT_TRUE(netns::RunProgram({snmppeer::FindProgram("snmpgetnext"), "-v1", "-c", "kurvel", "-On", "-Oq",
                                       "127.0.0.1:" + std::to_string(probe->Port()), "1.3.6.1.2.1.25.3.2.1.5"},
                                      10s, &output));
        std::istringstream in(output);
        std::string oid;
        in >> oid >> m_deviceStatus;
        const std::string prefix = ".1.3.6.1.2.1.25.3.2.1.5.";
        ASSERT_EQ(oid.rfind(prefix, 0), 0u) << output;
        m_device = std::stoi(oid.substr(prefix.size()));
        probe.reset();
        // This machine has no printer in its hrPrinterTable; give the device
        // one, as a print server would have.
        m_agent = snmppeer::SnmpdAgent::Start(
            "kurvel",
            {{HrOid("5.1.1", m_device), "integer", "4"}, {HrOid("5.1.2", m_device), "octet_str", "0x08"}}, error);
        ASSERT_TRUE(m_agent) << error;
    }

    std::unique_ptr<snmppeer::SnmpdAgent> m_agent;
    int m_device = 0;
    int m_deviceStatus = 0;
};

// What the agent answers, not when.
class SNMPClientSnmpdAnswers : public SNMPClientSnmpd {
    PatientClients m_patient;
};

TEST_F(SNMPClientSnmpdAnswers, ReadsTheStatusOfARealDevice) {
    SNMPClient client("kurvel", m_agent->Port());
    int expectedLevel = -1;
    const UINT expected = SNMPClient::StatusTextId(m_deviceStatus, 4, 0x08, expectedLevel);
    int level = -1;
    EXPECT_EQ(client.GetPrinterStatusId(kLoopback, m_device, level), expected);
    EXPECT_EQ(level, expectedLevel);
}

TEST_F(SNMPClientSnmpdAnswers, NoSuchNameIsAnUnavailableStatus) {
    SNMPClient client("kurvel", m_agent->Port());
    int level = -1;
    EXPECT_EQ(client.GetPrinterStatusId(kLoopback, m_device + 1000000, level), SNMPClient::kTextUnavailable);
    EXPECT_EQ(level, -1) << "the level is set only by a well-formed answer";
    // No maker's MIB here: the device index and its fallback both fail.
    int device = -1;
    EXPECT_FALSE(client.GetDeviceIndex(kLoopback, 1, device));
    EXPECT_EQ(device, -1);
}

TEST_F(SNMPClientSnmpd, WrongCommunityMeetsSilence) {
    SNMPClient client("not-kurvel", m_agent->Port());
    int level = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.GetPrinterStatusId(kLoopback, m_device, level), SNMPClient::kTextNoAnswer);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 700ms);
    EXPECT_LT(elapsed, 1500ms);
    EXPECT_EQ(level, -1);
}

// ---------------------------------------------------------------------------
// A scripted peer for what real agents will not send.

class SNMPClientScripted : public ::testing::Test {
protected:
    SNMPClientScripted() : m_client("kurvel", m_responder.Port()) {}

    UINT Status(int device, int& level) { return m_client.GetPrinterStatusId(kLoopback, device, level); }

    UdpResponder m_responder;
    SNMPClient m_client;
};

TEST_F(SNMPClientScripted, SendsTheStatusRequestOfTheDevice) {
    m_responder.SetHandler([](const UdpResponder::Datagram&, std::size_t) {
        return std::vector<Bytes>{StatusResponse(300, 2, 3, {0x00})};
    });
    int level = -1;
    EXPECT_EQ(Status(300, level), SNMPClient::kTextIdle);
    EXPECT_EQ(level, 1);
    const auto requests = m_responder.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto request = snmppeer::ReadRequest(requests[0].bytes);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->version, 0);
    EXPECT_EQ(request->community, "kurvel");
    EXPECT_EQ(request->pduTag, 0xA0);
    EXPECT_EQ(request->requestId, 0);
    EXPECT_EQ(request->oids, (std::vector<std::string>{HrOid("2.1.5", 300), HrOid("5.1.1", 300), HrOid("5.1.2", 300)}));
}

TEST_F(SNMPClientScripted, SilenceGivesNoAnswerAfterTwoAttempts) {
    int level = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Status(1, level), SNMPClient::kTextNoAnswer);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 700ms);
    EXPECT_LT(elapsed, 1500ms);
    EXPECT_EQ(level, -1);
    ASSERT_TRUE(m_responder.WaitForRequests(2, 1s));
    const auto requests = m_responder.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].bytes, requests[1].bytes);
    EXPECT_EQ(requests[0].from.sin_port, requests[1].from.sin_port) << "both attempts of one query share its socket";
}

TEST_F(SNMPClientScripted, ASecondAttemptIsAnswered) {
    m_responder.SetHandler([](const UdpResponder::Datagram&, std::size_t number) {
        return number == 0 ? std::vector<Bytes>{} : std::vector<Bytes>{StatusResponse(1, 2, 4, {0x00})};
    });
    int level = -1;
    EXPECT_EQ(Status(1, level), SNMPClient::kTextPrinting);
    EXPECT_EQ(level, 1);
}

TEST_F(SNMPClientScripted, ALateReplyToAnEarlierQueryIsNeverTheAnswer) {
    int level = -1;
    EXPECT_EQ(Status(1, level), SNMPClient::kTextNoAnswer);
    const auto first = m_responder.Requests().front();
    // The agent answers the first query only once the next one is under
    // way, and the next one not at all.
    m_responder.SetHandler([this, first](const UdpResponder::Datagram&, std::size_t number) {
        if (number == 2) m_responder.ReplyTo(first, StatusResponse(1, 5, 3, {0x04}));
        return std::vector<Bytes>{};
    });
    level = -1;
    EXPECT_EQ(Status(1, level), SNMPClient::kTextNoAnswer);
    EXPECT_EQ(level, -1);
    const auto requests = m_responder.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[2].from.sin_port, first.from.sin_port) << "each query has a port of its own";
}

TEST_F(SNMPClientScripted, ADuplicateReplyDoesNotAnswerTheNextQuery) {
    m_responder.SetHandler([](const UdpResponder::Datagram&, std::size_t number) {
        if (number == 0) return std::vector<Bytes>{StatusResponse(1, 2, 3, {0x00}), StatusResponse(1, 2, 4, {0x00})};
        return std::vector<Bytes>{StatusResponse(1, 2, 3, {0x04})};
    });
    int level = -1;
    EXPECT_EQ(Status(1, level), SNMPClient::kTextIdle);
    EXPECT_EQ(Status(1, level), SNMPClient::kTextJammed);
    EXPECT_EQ(level, 3);
}

TEST_F(SNMPClientScripted, RepliesFromAnotherPortAreNotTaken) {
    m_responder.SetHandler([this](const UdpResponder::Datagram& request, std::size_t) {
        m_responder.ReplyFromOtherPort(request, StatusResponse(1, 2, 3, {0x00}));
        return std::vector<Bytes>{};
    });
    int level = -1;
    EXPECT_EQ(Status(1, level), SNMPClient::kTextNoAnswer);
}

// Only a positive INTEGER is a device index: anything else falls back to
// the maker's first value, as an agent error does.
TEST_F(SNMPClientScripted, DeviceIndexMustBeAPositiveInteger) {
    const std::pair<const char*, Bytes> values[] = {
        {"zero", snmppeer::Integer(0)},
        {"negative in four bytes", snmppeer::Tlv(0x02, {0xFF, 0xFF, 0xFF, 0xFD})},
        {"NULL", snmppeer::Null()},
        {"text", snmppeer::OctetString("7")}};
    for (const auto& [name, value] : values) {
        SCOPED_TRACE(name);
        m_responder.SetHandler([&value](const UdpResponder::Datagram& request, std::size_t) {
            const auto parsed = snmppeer::ReadRequest(request.bytes);
            const std::string& oid = parsed->oids.at(0);
            if (oid == "1.3.6.1.4.1.742.2.1.1") {
                return std::vector<Bytes>{snmppeer::Response("kurvel", {{oid + ".1.0", snmppeer::Integer(1)}})};
            }
            return std::vector<Bytes>{snmppeer::Response("kurvel", {{oid, value}})};
        });
        const std::size_t before = m_responder.Requests().size();
        int device = -1;
        ASSERT_TRUE(m_client.GetDeviceIndex(kLoopback, 2, device));
        EXPECT_EQ(device, 1);
        EXPECT_EQ(m_responder.Requests().size() - before, 2u) << "device index, then the first value";
    }
    m_responder.SetHandler([](const UdpResponder::Datagram& request, std::size_t) {
        const auto parsed = snmppeer::ReadRequest(request.bytes);
        return std::vector<Bytes>{snmppeer::Response("kurvel", {{parsed->oids.at(0), snmppeer::Integer(5)}})};
    });
    int device = -1;
    ASSERT_TRUE(m_client.GetDeviceIndex(kLoopback, 2, device));
    EXPECT_EQ(device, 5);
    EXPECT_EQ(snmppeer::ReadRequest(m_responder.Requests().back().bytes)->oids.at(0), "1.3.6.1.4.1.742.2.3.7.2.1.2.2");
}

struct ReplyCase {
    const char* name;
    std::vector<Bytes> replies;
    UINT text;
    int level;  // -1: untouched
};

TEST_F(SNMPClientScripted, ReplyShapes) {
    const Bytes valid = StatusResponse(1, 3, 5, {0x00});
    Bytes oversized = snmppeer::Response(
        "kurvel", {{"1.3.6.1.2.1.1.1.0", snmppeer::OctetString(std::string(300, 'x'))},
                   {HrOid("2.1.5", 1), snmppeer::Integer(2)},
                   {HrOid("5.1.1", 1), snmppeer::Integer(3)}});
    const ReplyCase cases[] = {
        {"valid", {valid}, SNMPClient::kTextWarmup, 2},
        {"empty datagram first", {Bytes{}, valid}, SNMPClient::kTextWarmup, 2},
        {"wrong community", {StatusResponse(1, 2, 3, {0}, "other")}, SNMPClient::kTextUnavailable, -1},
        {"agent error", {snmppeer::Response("kurvel", {{HrOid("2.1.5", 1), snmppeer::Null()}}, 2, 1)},
         SNMPClient::kTextUnavailable, -1},
        {"truncated", {Bytes(valid.begin(), valid.end() - 5)}, SNMPClient::kTextUnavailable, -1},
        {"longer than 256 bytes is cut", {oversized}, SNMPClient::kTextUnavailable, -1},
        {"two bindings", {snmppeer::Response("kurvel", {{HrOid("2.1.5", 1), snmppeer::Integer(2)},
                                                        {HrOid("5.1.1", 1), snmppeer::Integer(3)}})},
         SNMPClient::kTextNoAnswer, -1},
        {"text where an integer belongs",
         {snmppeer::Response("kurvel", {{HrOid("2.1.5", 1), snmppeer::OctetString("2")},
                                        {HrOid("5.1.1", 1), snmppeer::Integer(3)},
                                        {HrOid("5.1.2", 1), snmppeer::OctetString("")}})},
         SNMPClient::kTextNoAnswer, -1},
        {"empty error state", {StatusResponse(1, 2, 4, {})}, SNMPClient::kTextPrinting, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_responder.SetHandler([&c](const UdpResponder::Datagram&, std::size_t) { return c.replies; });
        int level = -1;
        EXPECT_EQ(Status(1, level), c.text);
        EXPECT_EQ(level, c.level);
    }
}

TEST(SNMPClient, AClosedPortEndsTheQueryAtOnce) {
    const std::uint16_t closed = snmppeer::FreeUdpPort();
    ASSERT_NE(closed, 0);
    SNMPClient client("kurvel", closed);
    int level = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.GetPrinterStatusId(kLoopback, 1, level), SNMPClient::kTextNoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "port unreachable must not wait for the time-out";
}

// A name service that knows no name: no look-up may leave this machine.
class NoNames final : public HostResolver {
public:
    std::optional<std::string> AddressOf(std::string_view name) override {
        asked.push_back(std::string(name));
        return std::nullopt;
    }
    std::optional<std::string> NameOf(std::string_view) override { return std::nullopt; }
    std::vector<std::string> asked;
};

TEST(SNMPClient, AHostThatDoesNotResolveIsNoAnswer) {
    NoNames names;
    HostResolver::SetForTesting(&names);
    UdpResponder responder;
    SNMPClient client("kurvel", responder.Port());
    int level = -1;
    EXPECT_EQ(client.GetPrinterStatusId("printsrv", 1, level), SNMPClient::kTextNoAnswer);
    EXPECT_EQ(client.GetPrinterStatusId("", 1, level), SNMPClient::kTextNoAnswer);
    EXPECT_EQ(client.GetPrinterStatusId(kLoopback, -1, level), SNMPClient::kTextNoAnswer);
    HostResolver::SetForTesting(nullptr);
    EXPECT_EQ(level, -1);
    EXPECT_EQ(names.asked, (std::vector<std::string>{"printsrv", ""}));
    EXPECT_TRUE(responder.Requests().empty());
}

// Threads sharing one client each get the answer to their own query.
TEST(SNMPClient, ConcurrentQueriesOfOneClientKeepTheirAnswers) {
    UdpResponder responder;
    responder.SetHandler([](const UdpResponder::Datagram& request, std::size_t) {
        const auto parsed = snmppeer::ReadRequest(request.bytes);
        const std::string& oid = parsed->oids.at(0);
        const int device = std::stoi(oid.substr(oid.rfind('.') + 1));
        // Device d reports printer state 3, 4 or 5 by d % 3.
        return std::vector<Bytes>{StatusResponse(device, 2, 3 + device % 3, {0x00})};
    });
    SNMPClient client("kurvel", responder.Port());
    std::vector<std::jthread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const int device = t * 100 + i + 1;
                int level = -1;
                const UINT text = client.GetPrinterStatusId(kLoopback, device, level);
                const UINT expected = device % 3 == 0 ? SNMPClient::kTextIdle
                                      : device % 3 == 1 ? SNMPClient::kTextPrinting
                                                        : SNMPClient::kTextWarmup;
                if (text != expected) ++wrong;
            }
        });
    }
    threads.clear();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
