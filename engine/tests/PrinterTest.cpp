#include "engine/Printer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/tests/PatientClients.h"
#include "engine/tests/TestLanguage.h"
#include "platform/registry/Registry.h"
#include "platform/testing/ScratchRoot.h"
#include "support/RegistryHelper.h"
#include "tools/snmp/Agents.h"
#include "tools/snmp/Ber.h"
#include "tools/snmp/PrintServerSnmp.h"
#include "tools/snmp/UdpResponder.h"

namespace {

using namespace std::chrono_literals;
using snmppeer::Bytes;
using snmppeer::UdpResponder;

// A printer with its table, as AvailablePrinter and MyPrinter make one.
class TablePrinter : public Printer {
public:
    TablePrinter() { InitAttributes(); }
};

// ---------------------------------------------------------------------------
// Attributes.

TEST(PrinterAttributes, EachIdHasItsType) {
    const int text = PrinterAttribute::kText, integer = PrinterAttribute::kInteger, state = PrinterAttribute::kState,
              none = PrinterAttribute::kUndefined;
    const int expected[Printer::kAttributeCount] = {text, text, text, text,    text,    text,  text, text, text,
                                                    none, state, state, integer, integer, text,  text, text, text,
                                                    text, text, integer, text,   text,    state, text, text, integer};
    TablePrinter printer;
    for (int id = 0; id < Printer::kAttributeCount; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(printer.GetAttributeType(id), expected[id]);
        EXPECT_TRUE(printer.HasAttribute(id));
        // Exactly the setter of the id's type stores a value.
        EXPECT_EQ(printer.SetTextAttribute(id, "x"), expected[id] == text);
        EXPECT_EQ(printer.SetIntAttribute(id, 7), expected[id] == integer);
        EXPECT_EQ(printer.SetStateAttribute(id, 1), expected[id] == state);
        int out = -99;
        EXPECT_EQ(printer.GetIntAttribute(id, out), expected[id] == integer);
        EXPECT_EQ(out, expected[id] == integer ? 7 : -99);
        out = -99;
        EXPECT_EQ(printer.GetStateAttribute(id, out), expected[id] == state);
        EXPECT_EQ(out, expected[id] == state ? 1 : -99);
    }
    EXPECT_FALSE(printer.HasAttribute(-1));
    EXPECT_FALSE(printer.HasAttribute(27));
    EXPECT_EQ(printer.GetAttributeType(27), PrinterAttribute::kUndefined);
    EXPECT_FALSE(printer.SetTextAttribute(-1, "x"));
}

TEST(PrinterAttributes, IdNineIsTheDefaultRecord) {
    TablePrinter printer;
    EXPECT_FALSE(printer.SetTextAttribute(9, "x"));
    EXPECT_FALSE(printer.SetIntAttribute(9, 1));
    EXPECT_FALSE(printer.SetStateAttribute(9, 1));
    EXPECT_EQ(printer.GetAttributeType(9), PrinterAttribute::kUndefined);
    EXPECT_EQ(printer.GetAttributeText(9), "");
    EXPECT_TRUE(printer.HasAttribute(9));
    const PrinterAttribute record = printer.FindAttribute(9);
    EXPECT_EQ(record.GetType(), PrinterAttribute::kUndefined);
    EXPECT_EQ(record.GetIntValue(), 0);
    EXPECT_EQ(record.GetStateValue(), -1);
}

TEST(PrinterAttributes, AWrongTypeChangesNothing) {
    TablePrinter printer;
    ASSERT_TRUE(printer.SetIntAttribute(20, 3));
    ASSERT_TRUE(printer.SetStateAttribute(23, 2));
    EXPECT_FALSE(printer.SetStateAttribute(20, 1));
    EXPECT_FALSE(printer.SetIntAttribute(23, 5));
    EXPECT_FALSE(printer.SetTextAttribute(20, "9"));
    EXPECT_EQ(printer.GetAttributeText(20), "3");
    int state = 0;
    ASSERT_TRUE(printer.GetStateAttribute(23, state));
    EXPECT_EQ(state, 2);
}

TEST(PrinterAttributes, DisplayRule) {
    TestLanguage language;
    TablePrinter printer;
    EXPECT_EQ(printer.GetAttributeText(12), "") << "integer 0 shows as empty";
    ASSERT_TRUE(printer.SetIntAttribute(12, 42));
    EXPECT_EQ(printer.GetAttributeText(12), "42");
    ASSERT_TRUE(printer.SetIntAttribute(13, -5));
    EXPECT_EQ(printer.GetAttributeText(13), "-5");
    EXPECT_EQ(printer.GetAttributeText(10), "") << "state -1 shows as empty";
    const std::pair<int, const char*> states[] = {{2, "text 593"}, {1, "text 591"}, {0, "text 592"}};
    for (const auto& [value, text] : states) {
        ASSERT_TRUE(printer.SetStateAttribute(10, value));
        EXPECT_EQ(printer.GetAttributeText(10), text) << value;
    }
    ASSERT_TRUE(printer.SetStateAttribute(10, 3));
    EXPECT_EQ(printer.GetAttributeText(10), "");
    ASSERT_TRUE(printer.SetTextAttribute(0, "Büro\t2"));
    EXPECT_EQ(printer.GetAttributeText(0), "Büro\t2");
}

TEST(PrinterAttributes, DisplayNames) {
    EXPECT_EQ(Printer::DisplayNameId(0), 610u);
    EXPECT_EQ(Printer::DisplayNameId(1), 611u);
    EXPECT_EQ(Printer::DisplayNameId(2), 612u);
    EXPECT_EQ(Printer::DisplayNameId(21), 631u);
    EXPECT_EQ(Printer::DisplayNameId(23), 632u);
    for (const int id : {22, 24, 25, 26, -1, 27}) EXPECT_EQ(Printer::DisplayNameId(id), 0u) << id;
}

TEST(PrinterAttributes, APlainPrinterHasNoTable) {
    Printer printer;
    for (int id = 0; id < Printer::kAttributeCount; ++id) {
        EXPECT_EQ(printer.GetAttributeType(id), PrinterAttribute::kUndefined) << id;
        EXPECT_FALSE(printer.SetTextAttribute(id, "x")) << id;
        EXPECT_TRUE(printer.HasAttribute(id));
    }
}

TEST(PrinterAttributes, InitAttributesStartsAfresh) {
    TablePrinter printer;
    ASSERT_TRUE(printer.SetTextAttribute(0, "old"));
    ASSERT_TRUE(printer.SetIntAttribute(26, 8));
    ASSERT_TRUE(printer.SetStateAttribute(23, 2));
    printer.InitAttributes();
    EXPECT_EQ(printer.GetAttributeText(0), "");
    int value = -1;
    ASSERT_TRUE(printer.GetIntAttribute(26, value));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(printer.GetStateAttribute(23, value));
    EXPECT_EQ(value, -1);
}

// Workers write and read one printer while another thread rebuilds its
// table: every read sees a whole value and nothing is used after it was
// freed (AddressSanitizer watches the latter).
TEST(PrinterAttributes, SharedBetweenThreads) {
    TablePrinter printer;
    std::atomic<int> torn{0};
    std::atomic<bool> stop{false};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string mine(64, static_cast<char>('a' + t));
            for (int i = 0; i < 5000; ++i) {
                printer.SetTextAttribute(6, mine);
                printer.SetIntAttribute(20, t);
                const std::string seen = printer.GetAttributeText(6);
                if (!seen.empty() && (seen.size() != 64 || seen.find_first_not_of(seen[0]) != std::string::npos)) {
                    ++torn;
                }
                const PrinterAttribute copy = printer.FindAttribute(6);
                if (copy.GetType() != PrinterAttribute::kText) ++torn;
                int level = -1;
                if (!printer.GetIntAttribute(20, level) || level < 0 || level > 3) ++torn;
            }
        });
    }
    std::jthread rebuilder([&] {
        while (!stop.load()) printer.InitAttributes();
    });
    for (auto& thread : threads) thread.join();
    stop.store(true);
    rebuilder.join();
    EXPECT_EQ(torn.load(), 0);
}

// ---------------------------------------------------------------------------
// Port numbers.

TEST(PrinterPorts, NamesAndNumbers) {
    const std::pair<const char*, int> names[] = {{"9900", 1}, {"LPT1", 1}, {"9901", 2}, {"COM1", 2},
                                                 {"9902", 3}, {"LPT2", 3}, {"lpt1", 0}, {"9903", 0},
                                                 {"LPT3", 0}, {"", 0},      {" 9900", 0}, {"9900 ", 0}};
    Printer printer;
    for (const auto& [name, number] : names) {
        SCOPED_TRACE(name);
        int out = -1;
        EXPECT_EQ(printer.PortNameToNumber(name, out), number != 0);
        EXPECT_EQ(out, number != 0 ? number : -1);
    }
    const std::pair<int, const char*> numbers[] = {{1, "9900"}, {2, "9901"}, {3, "9902"}};
    for (const auto& [number, name] : numbers) {
        std::string out;
        EXPECT_TRUE(Printer::PortNumberToName(number, out));
        EXPECT_EQ(out, name);
    }
    for (const int number : {0, 4, -1}) {
        std::string out = "kept";
        EXPECT_FALSE(Printer::PortNumberToName(number, out));
        EXPECT_EQ(out, "kept");
    }
}

// ---------------------------------------------------------------------------
// Status: the printer's queries against a print server played by snmpsim,
// seen through a relay that counts the requests.

class PrinterStatus : public ::testing::Test {
protected:
    void StartServer(const snmppeer::PrintServerSnmp& server) {
        if (snmppeer::FindProgram("snmpsimd").empty()) GTEST_SKIP() << "snmpsim is not installed";
        m_patient = std::make_unique<PatientClients>();
        std::string error;
        m_agent = snmppeer::SnmpSimAgent::Start(server, "kurvel", error);
        ASSERT_TRUE(m_agent) << error;
        m_relay.SetHandler([this](const UdpResponder::Datagram& request, std::size_t) {
            auto reply = snmppeer::ExchangeDatagram(m_agent->Address(), m_agent->Port(), request.bytes, 5s);
            return reply ? std::vector<Bytes>{*reply} : std::vector<Bytes>{};
        });
    }
    void SetUp() override { SNMPClient::SetDefaultAgentPortForTesting(m_relay.Port()); }
    void TearDown() override { SNMPClient::SetDefaultAgentPortForTesting(0); }

    std::size_t Requests() const { return m_relay.Requests().size(); }

    void Address(Printer& printer, const char* port, const char* interfaceName = "RAW (TCP/IP)") {
        ASSERT_TRUE(printer.SetTextAttribute(Printer::kIpAddress, "127.0.0.1"));
        ASSERT_TRUE(printer.SetTextAttribute(Printer::kTcpPort, port));
        ASSERT_TRUE(printer.SetTextAttribute(Printer::kInterface, interfaceName));
    }

    UdpResponder m_relay;
    std::unique_ptr<snmppeer::SnmpSimAgent> m_agent;
    std::unique_ptr<PatientClients> m_patient;  // only where a real agent answers
};

TEST_F(PrinterStatus, PortsNamedByNumberNeedOneRequest) {
    snmppeer::PrintServerSnmp server = snmppeer::DefaultPrintServerSnmp({9900, 9901, 9902, 9903});
    server.devices[1] = {2, 4, {0x00}};
    StartServer(server);
    TablePrinter printer;
    Address(printer, "9900");
    int level = -1;
    EXPECT_EQ(printer.QueryStatus(level), SNMPClient::kTextPrinting);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(Requests(), 1u);
}

TEST_F(PrinterStatus, OtherPortsAreFoundInThePortList) {
    snmppeer::PrintServerSnmp server = snmppeer::DefaultPrintServerSnmp({9900, 9901, 9902, 9903});
    server.ports[3].deviceIndex = 12;
    server.devices[12] = {5, 3, {0x02}};
    StartServer(server);
    TestLanguage language;
    TablePrinter printer;
    Address(printer, "9903");
    const std::string text = printer.GetStatus();
    EXPECT_EQ(text, "text 219");
    EXPECT_EQ(printer.GetAttributeText(Printer::kStatusText), text);
    EXPECT_EQ(printer.GetAttributeText(Printer::kStatusLevel), "2") << "offline lowers the level of a down device";
    EXPECT_EQ(Requests(), 3u) << "port list, device index, status";
}

TEST_F(PrinterStatus, TheDnsNameIsPreferred) {
    StartServer(snmppeer::DefaultPrintServerSnmp({9900}));
    TablePrinter printer;
    Address(printer, "9900");
    ASSERT_TRUE(printer.SetTextAttribute(Printer::kIpAddress, "192.0.2.1"));  // never asked
    ASSERT_TRUE(printer.SetTextAttribute(Printer::kDnsName, "localhost"));
    int level = -1;
    EXPECT_EQ(printer.QueryStatus(level), SNMPClient::kTextIdle);
    EXPECT_EQ(level, 1);
}

struct PortIndexCase {
    const char* port;
    bool found;
    int device;
    std::size_t requests;
};

TEST_F(PrinterStatus, FindPortIndexReadsThePortText) {
    snmppeer::PrintServerSnmp server = snmppeer::DefaultPrintServerSnmp({9900, 9901, 9902, 9903});
    server.ports[2].deviceIndex = 30;
    server.ports[3].deviceIndex = 40;
    StartServer(server);
    const PortIndexCase cases[] = {
        {"9903", true, 40, 2},  {"9950", false, 0, 1}, {"PR3", true, 30, 1}, {"PR4", true, 40, 1},
        {"LPT9", false, 0, 0},  {"", false, 0, 0},     {"X", false, 0, 0},   {"0", false, 0, 0},
        {"PR", false, 0, 0},    {"PR0", false, 0, 0},
        // A position the server lacks falls back to the first value, 1 here.
        {"PR99999999", true, 1, 2},
    };
    Printer printer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const std::size_t before = Requests();
        int device = 0;
        EXPECT_EQ(printer.FindPortIndex("127.0.0.1", c.port, device), c.found);
        if (c.found) {
            EXPECT_EQ(device, c.device);
        }
        EXPECT_EQ(Requests() - before, c.requests);
    }
}

TEST_F(PrinterStatus, CheckPortTable) {
    snmppeer::PrintServerSnmp server = snmppeer::DefaultPrintServerSnmp({9900, 9901, 9902, 9903, 9904});
    server.ports[0].tableColumns = {2, 2, 2, 1};
    server.ports[1].tableColumns = {2, 2, 2, 2};
    server.ports[2].tableColumns = {1, 2, 2, 1};
    server.ports[3].tableColumns = {2, 2, 1, 1};
    StartServer(server);
    Printer printer;
    EXPECT_FALSE(printer.CheckPortTable("127.0.0.1", 1));
    EXPECT_TRUE(printer.CheckPortTable("127.0.0.1", 2));
    EXPECT_TRUE(printer.CheckPortTable("127.0.0.1", 3));
    EXPECT_TRUE(printer.CheckPortTable("127.0.0.1", 4));
    EXPECT_TRUE(printer.CheckPortTable("127.0.0.1", 9)) << "a failed read counts as true";
}

struct GatingCase {
    const char* name;
    const char* ip;
    const char* port;
    const char* interfaceName;
};

TEST_F(PrinterStatus, NoQueryWithoutAnAddressablePort) {
    const GatingCase cases[] = {
        {"NetBIOS port", "127.0.0.1", "9900", "NetBIOS/NetBEUI"},
        {"unknown interface", "127.0.0.1", "9900", "Unknown"},
        {"no host", "", "9900", "RAW (TCP/IP)"},
        {"no TCP port", "127.0.0.1", "", "RAW (TCP/IP)"},
    };
    TestLanguage language;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TablePrinter printer;
        ASSERT_TRUE(printer.SetTextAttribute(Printer::kIpAddress, c.ip));
        ASSERT_TRUE(printer.SetTextAttribute(Printer::kTcpPort, c.port));
        ASSERT_TRUE(printer.SetTextAttribute(Printer::kInterface, c.interfaceName));
        ASSERT_TRUE(printer.SetIntAttribute(Printer::kStatusLevel, 3));
        int level = -1;
        EXPECT_EQ(printer.QueryStatus(level), SNMPClient::kTextUnavailable);
        EXPECT_EQ(level, 0);
        EXPECT_EQ(printer.GetStatus(), "text 217");
        EXPECT_EQ(printer.GetAttributeText(Printer::kStatusText), "text 217");
        EXPECT_EQ(printer.GetAttributeText(Printer::kStatusLevel), "") << "level 0 is stored";
    }
    EXPECT_EQ(Requests(), 0u);
}

TEST_F(PrinterStatus, AnUnknownPortGivesNoAnswerText) {
    StartServer(snmppeer::DefaultPrintServerSnmp({9900}));
    TablePrinter printer;
    Address(printer, "LPT9");
    ASSERT_TRUE(printer.SetIntAttribute(Printer::kStatusLevel, 2));
    int level = -1;
    EXPECT_EQ(printer.QueryStatus(level), SNMPClient::kTextNoAnswer);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(Requests(), 0u);
}

TEST_F(PrinterStatus, ASilentServerGivesNoAnswer) {
    // The relay has no handler: silence.
    TablePrinter printer;
    Address(printer, "9900");
    int level = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(printer.QueryStatus(level), SNMPClient::kTextNoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(level, 0);
}

// Two threads query the same printer (the property page and the list's
// status pass): they take turns on the one client instead of sharing its
// socket, and both get the answer.
TEST_F(PrinterStatus, ConcurrentQueriesOfOnePrinter) {
    snmppeer::PrintServerSnmp server = snmppeer::DefaultPrintServerSnmp({9900, 9901, 9902, 9903});
    server.ports[3].deviceIndex = 4;
    server.devices[4] = {2, 4, {0x00}};
    StartServer(server);
    TablePrinter printer;
    Address(printer, "9903");
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 5; ++i) {
                    int level = -1;
                    if (printer.QueryStatus(level) != SNMPClient::kTextPrinting || level != 1) ++wrong;
                    if (i == 2) printer.CloseSNMPClient();
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------
// The port monitor's values.

constexpr const char* kMonitorKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\VELK Port\\Ports";

class PrinterPortSettings : public platform::testing::MachineRootTest {
protected:
    static void SetMonitorKey() {
        ASSERT_NE(RegistryHelper::WriteString("", "Monitor Registry Key", kMonitorKey, HKEY_LOCAL_MACHINE, UseRoot::Yes),
                  RegistryHelper::kWriteFailed);
    }
    static void WritePortValue(const std::string& port, const char* name, const char* value) {
        ASSERT_NE(RegistryHelper::WriteString(std::string(kMonitorKey) + "\\" + port, name, value, HKEY_LOCAL_MACHINE,
                                              UseRoot::No),
                  RegistryHelper::kWriteFailed);
    }
    static bool KeyExists(const std::string& path) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    struct Settings {
        std::string ip = "stale", dns = "stale", portName = "stale", interfaceName = "stale", serial = "stale";
    };
    static Settings Read(const std::string& port) {
        Settings s;
        Printer::ReadPortSettings(port, s.ip, s.dns, s.portName, s.interfaceName, s.serial);
        return s;
    }
    static void ExpectFailedPort(const Settings& s) {
        EXPECT_EQ(s.ip, "");
        EXPECT_EQ(s.dns, "");
        EXPECT_EQ(s.portName, "");
        EXPECT_EQ(s.serial, "");
        EXPECT_EQ(s.interfaceName, "Unknown");
    }

    TestLanguage m_language;
};

TEST_F(PrinterPortSettings, WithoutTheMonitorKeyThePortHasFailed) {
    WritePortValue("printsrv_9900", "IP Number", "10.0.0.5");
    ExpectFailedPort(Read("printsrv_9900"));
    EXPECT_FALSE(Printer::WritePortSetting("printsrv_9900", "Serial Number", "0080AB000001"));
    EXPECT_FALSE(KeyExists("printsrv_9900")) << "nothing may land at the root of the machine hive";
}

TEST_F(PrinterPortSettings, ReadsThePortsValues) {
    SetMonitorKey();
    WritePortValue("printsrv_9900", "IP Number", "10.0.0.5");
    WritePortValue("printsrv_9900", "Port Name", "9900");
    WritePortValue("printsrv_9900", "Interface", "RAW (TCP/IP)");
    WritePortValue("printsrv_9900", "Serial Number", "0080AB000001");
    const Settings s = Read("printsrv_9900");
    EXPECT_EQ(s.ip, "10.0.0.5");
    EXPECT_EQ(s.dns, "");
    EXPECT_EQ(s.portName, "9900");
    EXPECT_EQ(s.interfaceName, "RAW (TCP/IP)");
    EXPECT_EQ(s.serial, "0080AB000001");
}

TEST_F(PrinterPortSettings, AHostNameIsTheDnsName) {
    SetMonitorKey();
    const std::pair<const char*, bool> addresses[] = {
        {"printsrv", false}, {"255.255.255.255", false}, {"10.0.0.5", true}, {"", false}};
    for (const auto& [address, isIp] : addresses) {
        SCOPED_TRACE(address);
        WritePortValue("p", "IP Number", address);
        const Settings s = Read("p");
        EXPECT_EQ(s.ip, isIp ? address : "");
        EXPECT_EQ(s.dns, isIp ? "" : address);
        EXPECT_EQ(s.portName, "") << "a value that cannot be read is empty";
    }
}

TEST_F(PrinterPortSettings, APortTheMonitorDoesNotKnowHasFailed) {
    SetMonitorKey();
    ExpectFailedPort(Read("LPT1:"));
    ExpectFailedPort(Read(""));
    WritePortValue("a\\b", "IP Number", "10.0.0.5");
    ExpectFailedPort(Read("a\\b"));
    EXPECT_FALSE(Printer::WritePortSetting("a\\c", "Serial Number", "x")) << "a port name may not reach another key";
}

TEST_F(PrinterPortSettings, WritesIntoThePortsKey) {
    SetMonitorKey();
    ASSERT_TRUE(Printer::WritePortSetting("printsrv_9901", "Serial Number", "0080AB000002"));
    std::string serial;
    ASSERT_TRUE(RegistryHelper::ReadString(std::string(kMonitorKey) + "\\printsrv_9901", "Serial Number", serial,
                                           HKEY_LOCAL_MACHINE, UseRoot::No));
    EXPECT_EQ(serial, "0080AB000002");
    EXPECT_EQ(Read("printsrv_9901").serial, "0080AB000002");
}

// The community is a machine setting; the built-in one only its default.
TEST_F(PrinterPortSettings, TheCommunityIsASetting) {
    EXPECT_EQ(SNMPClient::ConfiguredCommunity(), "kurvel");
    ASSERT_NE(RegistryHelper::WriteString("", "SNMP Community", "s3cret", HKEY_LOCAL_MACHINE, UseRoot::Yes),
              RegistryHelper::kWriteFailed);
    EXPECT_EQ(SNMPClient::ConfiguredCommunity(), "s3cret");
    ASSERT_NE(RegistryHelper::WriteString("", "SNMP Community", std::string(128, 'c'), HKEY_LOCAL_MACHINE, UseRoot::Yes),
              RegistryHelper::kWriteFailed);
    EXPECT_EQ(SNMPClient::ConfiguredCommunity(), "kurvel") << "longer than one BER length byte can announce";
}

}  // namespace
