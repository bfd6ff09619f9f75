// Installing a found printer port through an engine of this process and
// the real port monitor: the hand-off under "AddPortMutex", the result
// letters of InstallPrinter with their side effects, the copy rule, the
// installed marks and the recognition of an installed printer.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/AvailablePrinter.h"
#include "engine/tests/InstallFixture.h"
#include "platform/kernel/NamedMutexLock.h"
#include "platform/spooler/DefaultPrinter.h"

namespace installtest {
namespace {

constexpr const char* kInstalledKey = "Software\\Velk Communications\\Quillon\\installed";

AvailablePrinter Found(const std::string& tcpPort = "9900", const std::string& serial = "SN-0001") {
    // Both addresses known: the hand-off resolves nothing.
    AvailablePrinter found("localhost_" + tcpPort, "Velk", "Velk Model 7", "a comment", "a location", "Jo",
                           "printsrv", serial, "127.0.0.254", "255.0.0.0", "Letter", "127.0.0.1", "localhost",
                           tcpPort, 4, 5, 1, 9, 0);
    found.SetTextAttribute(Printer::kDriverName, kDriverName);
    return found;
}

// Whether another thread gets the hand-off mutex at once.
bool MutexFree() {
    bool owned = false;
    std::jthread other([&] { owned = platform::NamedMutexLock(AvailablePrinter::kAddPortMutex, 1000).Owned(); });
    other.join();
    return owned;
}

class AvailablePrinterTest : public InstallTest {
protected:
    std::vector<std::string> HandOffLeft() { return ValueNames(HKEY_LOCAL_MACHINE, kHandOffKey); }
    std::optional<std::string> Mark(const std::string& identifier) {
        return GetString(HKEY_CURRENT_USER, kInstalledKey, identifier);
    }
};

TEST_F(AvailablePrinterTest, HandOffMakesThePortAndLeavesNothingBehind) {
    AvailablePrinter found = Found("9901", "SN-77");
    std::string port;
    ASSERT_TRUE(found.AddPrinterPort(&port));
    EXPECT_FALSE(port.empty());
    const auto ports = PortNames();
    EXPECT_NE(std::find(ports.begin(), ports.end(), port), ports.end());
    // The monitor recorded the four values for its port.
    EXPECT_EQ(PortValue(port, "IP Number"), "localhost");
    EXPECT_EQ(PortValue(port, "Port Name"), "9901");
    EXPECT_EQ(PortValue(port, "Serial Number"), "SN-77");
    EXPECT_TRUE(HandOffLeft().empty());
    EXPECT_TRUE(MutexFree());
}

TEST_F(AvailablePrinterTest, FailedHandOffClearsStaleValuesAndReleasesTheMutex) {
    // What an aborted hand-off left: neither may pass for this call's.
    SetString(HKEY_LOCAL_MACHINE, kHandOffKey, "Complete Portname", "stale_9900");
    SetString(HKEY_LOCAL_MACHINE, kHandOffKey, "IP Number", "127.0.0.9");
    ASSERT_TRUE(DeleteMonitor(nullptr, nullptr, kMonitorName)) << GetLastError();
    AvailablePrinter found = Found();
    std::string port = "before";
    EXPECT_FALSE(found.AddPrinterPort(&port));
    EXPECT_EQ(port, "");
    EXPECT_TRUE(HandOffLeft().empty());
    EXPECT_TRUE(MutexFree());
    EXPECT_EQ(found.InstallPrinter(true, ""), AvailablePrinter::kNoPort);
    EXPECT_FALSE(Mark("localhost_9900"));
    EXPECT_TRUE(MutexFree());
}

TEST_F(AvailablePrinterTest, HandOffWaitsForAnotherHolderOfTheMutex) {
    platform::NamedMutexLock held(AvailablePrinter::kAddPortMutex, 1000);
    ASSERT_TRUE(held.Owned());
    std::string port;
    bool added = false;
    std::jthread installer([&] {
        AvailablePrinter found = Found();
        added = found.AddPrinterPort(&port);
    });
    held.Unlock();
    installer.join();
    EXPECT_TRUE(added);
    EXPECT_FALSE(port.empty());
}

TEST_F(AvailablePrinterTest, TwoThreadsInstallingAtOnceGetTwoCorrectPorts) {
    std::string ports[2];
    char results[2] = {0, 0};
    {
        std::jthread a([&] {
            AvailablePrinter found = Found("9900", "SN-A");
            found.SetTextAttribute(Printer::kName, "Printer A");
            results[0] = found.InstallPrinter(false, "");
        });
        std::jthread b([&] {
            AvailablePrinter found = Found("9901", "SN-B");
            found.SetTextAttribute(Printer::kName, "Printer B");
            results[1] = found.InstallPrinter(false, "");
        });
    }
    EXPECT_EQ(results[0], '.');
    EXPECT_EQ(results[1], '.');
    const auto a = ReadPrinter("Printer A");
    const auto b = ReadPrinter("Printer B");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->port, b->port);
    EXPECT_EQ(PortValue(a->port, "Port Name"), "9900");
    EXPECT_EQ(PortValue(a->port, "Serial Number"), "SN-A");
    EXPECT_EQ(PortValue(b->port, "Port Name"), "9901");
    EXPECT_EQ(PortValue(b->port, "Serial Number"), "SN-B");
    EXPECT_TRUE(HandOffLeft().empty());
}

struct InstallCase {
    const char* label;
    const char* name;
    const char* share;
    const char* driver;
    bool existing;  // a printer of that name is there already
    char result;
    bool created;         // the printer exists afterwards (made by this call)
    const char* stored;   // attribute 8 afterwards
    bool marked;          // installed mark and default printer
};

class InstallResultTest : public AvailablePrinterTest, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallResultTest, ResultLetterAndSideEffects) {
    const InstallCase& c = GetParam();
    if (c.existing) {
        std::string port;
        ASSERT_TRUE(Found("9902").AddPrinterPort(&port));
        ASSERT_TRUE(AddPlainPrinter(c.name, port));
    }
    AvailablePrinter found = Found();
    found.SetTextAttribute(Printer::kName, c.name);
    found.SetTextAttribute(Printer::kDriverName, c.driver);
    EXPECT_EQ(found.InstallPrinter(true, c.share), c.result);
    EXPECT_EQ(found.GetAttributeText(Printer::kShareName), c.stored);
    EXPECT_EQ(Mark("localhost_9900").has_value(), c.marked);
    EXPECT_EQ(platform::spooler::DefaultPrinterName().has_value(), c.marked);
    if (c.marked) {
        EXPECT_EQ(*platform::spooler::DefaultPrinterName(), c.name);
    }
    const auto printer = ReadPrinter(c.name);
    if (c.created) {
        ASSERT_TRUE(printer);
        EXPECT_EQ(printer->share, c.stored);
        EXPECT_EQ((printer->attributes & PRINTER_ATTRIBUTE_SHARED) != 0, std::string(c.stored) != "");
        EXPECT_EQ(printer->driver, c.driver);
        EXPECT_EQ(PortValue(printer->port, "Port Name"), "9900");
    } else if (!c.existing) {
        EXPECT_FALSE(printer);
    }
    EXPECT_TRUE(HandOffLeft().empty());
    EXPECT_TRUE(MutexFree());
}

INSTANTIATE_TEST_SUITE_P(
    Letters, InstallResultTest,
    ::testing::Values(InstallCase{"Shared", "Office", "OFFICE", kDriverName, false, '.', true, "OFFICE", true},
                      InstallCase{"Unshared", "Office", "", kDriverName, false, '.', true, "", true},
                      InstallCase{"ShareRefused", "Office", "bad/share", kDriverName, false, '8', true, "", false},
                      InstallCase{"NameRefused", "Off,ice", "", kDriverName, false, '9', false, "", false},
                      InstallCase{"NameTaken", "Office", "", kDriverName, true, 'R', false, "", false},
                      InstallCase{"UnknownDriver", "Office", "", "No Such Driver", false, 'S', false, "", false}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.label); });

TEST_F(AvailablePrinterTest, LongLocationAndCommentAreCutTo255) {
    AvailablePrinter found = Found();
    found.SetTextAttribute(Printer::kLocation, std::string(300, 'L'));
    found.SetTextAttribute(Printer::kComment, std::string(256, 'C'));
    ASSERT_EQ(found.InstallPrinter(false, ""), '.');
    const auto printer = ReadPrinter("Velk Model 7");
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->location, std::string(255, 'L'));
    EXPECT_EQ(printer->comment, std::string(255, 'C'));
    EXPECT_EQ(found.GetAttributeText(Printer::kLocation), std::string(300, 'L'));
    EXPECT_FALSE(platform::spooler::DefaultPrinterName());
}

TEST_F(AvailablePrinterTest, CopyKeepsTheFoundValuesOnly) {
    AvailablePrinter original = Found();
    original.SetTextAttribute(Printer::kName, "Renamed");
    original.SetTextAttribute(Printer::kShareName, "SHARE");
    original.SetTextAttribute(Printer::kStatusText, "Ready");
    original.SetStateAttribute(Printer::kInstalledState, 1);
    original.SetIntAttribute(Printer::kEntryKind, 8);
    const AvailablePrinter copied(original);
    AvailablePrinter assigned;
    assigned = original;
    assigned = assigned;  // itself: nothing changes
    for (const AvailablePrinter* copy : std::initializer_list<const AvailablePrinter*>{&copied, &assigned}) {
        auto& c = const_cast<AvailablePrinter&>(*copy);
        EXPECT_EQ(c.GetAttributeText(Printer::kName), "Velk Model 7");
        EXPECT_EQ(c.GetAttributeText(Printer::kShareName), "");
        EXPECT_EQ(c.GetAttributeText(Printer::kStatusText), "");
        EXPECT_EQ(c.GetAttributeText(Printer::kDriverName), "");
        int state = 0;
        ASSERT_TRUE(c.GetStateAttribute(Printer::kInstalledState, state));
        EXPECT_EQ(state, -1);
        for (int id : {Printer::kIdentifier, Printer::kModel, Printer::kManufacturer, Printer::kLocation,
                       Printer::kComment, Printer::kServicePerson, Printer::kPrintServerName, Printer::kSerialNumber,
                       Printer::kDefaultGateway, Printer::kSubnetMask, Printer::kMediaSupported, Printer::kIpAddress,
                       Printer::kTcpPort, Printer::kSearchNumber1, Printer::kSearchNumber2, Printer::kDuplex,
                       Printer::kStapler, Printer::kEntryKind}) {
            EXPECT_EQ(c.GetAttributeText(id), original.GetAttributeText(id)) << id;
        }
    }
}

TEST_F(AvailablePrinterTest, InstalledMarksAreSetDeletedAndCleared) {
    AvailablePrinter first = Found("9900");
    AvailablePrinter second = Found("9901");
    first.SetInstalled(true);
    second.SetInstalled(true);
    EXPECT_EQ(Mark("localhost_9900"), "OK");
    first.SetInstalled(false);
    EXPECT_FALSE(Mark("localhost_9900"));
    EXPECT_EQ(Mark("localhost_9901"), "OK");
    AvailablePrinter::ClearInstalled();
    EXPECT_TRUE(ValueNames(HKEY_CURRENT_USER, kInstalledKey).empty());
    EXPECT_FALSE(AvailablePrinter::IsSameAddress("", ""));
    EXPECT_TRUE(AvailablePrinter::IsSameAddress("Host.Local", "host.local"));
    EXPECT_FALSE(AvailablePrinter::IsSameAddress("host", ""));
}

// One installed port, written as the monitor writes its values, against one
// found entry.
struct MatchCase {
    const char* label;
    const char* serial;      // the found entry's
    const char* ip;
    const char* dns;
    const char* tcpPort;
    const char* portHost;    // the installed port's "IP Number"
    const char* portNumber;  // its "Port Name"
    const char* portSerial;  // its "Serial Number" (nullptr: none)
    bool match;
    const char* serialAfter;  // the port's "Serial Number" afterwards
};

class IsMatchTest : public AvailablePrinterTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(IsMatchTest, MatchesAndWrites) {
    const MatchCase& c = GetParam();
    const std::string key = std::string(kMonitorKey) + "\\installed_port";
    SetString(HKEY_LOCAL_MACHINE, key, "IP Number", c.portHost);
    SetString(HKEY_LOCAL_MACHINE, key, "Port Name", c.portNumber);
    SetString(HKEY_LOCAL_MACHINE, key, "Interface", "NetBIOS/NetBEUI");
    if (c.portSerial != nullptr) SetString(HKEY_LOCAL_MACHINE, key, "Serial Number", c.portSerial);
    AvailablePrinter found("entry", "Velk", "Model", "", "", "", "srv", c.serial, "", "", "", c.ip, c.dns,
                           c.tcpPort, 0, 0, -1, 0, -1);
    EXPECT_EQ(found.IsMatch("Office", "installed_port"), c.match);
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, key, "Serial Number").value_or("<none>"), c.serialAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsMatchTest,
    ::testing::Values(
        MatchCase{"SerialOtherCase", "sn-01", "127.0.0.1", "", "9900", "127.0.0.2", "9900", "SN-01", true, "SN-01"},
        MatchCase{"SerialOtherIndex", "SN-01", "127.0.0.1", "", "9900", "127.0.0.1", "9901", "SN-01", false,
                  "SN-01"},
        MatchCase{"SerialDiffers", "SN-02", "127.0.0.1", "", "9900", "127.0.0.1", "9900", "SN-01", false, "SN-01"},
        MatchCase{"NoSerialSameAddress", "SN-03", "127.0.0.1", "", "9900", "127.0.0.1", "9900", nullptr, true,
                  "SN-03"},
        MatchCase{"NoSerialSameName", "SN-04", "", "Printsrv.Local", "LPT1", "printsrv.local", "9900", nullptr,
                  true, "SN-04"},
        MatchCase{"NoSerialOtherAddress", "SN-05", "127.0.0.1", "", "9900", "127.0.0.3", "9900", nullptr, false,
                  "<none>"},
        MatchCase{"NoSerialOtherIndex", "SN-06", "127.0.0.1", "", "9902", "127.0.0.1", "9900", nullptr, false,
                  "<none>"},
        MatchCase{"EmptyAddresses", "SN-07", "", "", "9900", "", "9900", nullptr, false, "<none>"}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.label); });

TEST_F(AvailablePrinterTest, MatchOnARawPortMovesThePrinterToAFreshPort) {
    AvailablePrinter found = Found("9900", "SN-9");
    ASSERT_EQ(found.InstallPrinter(false, ""), '.');
    const std::string old = ReadPrinter("Velk Model 7")->port;
    ASSERT_EQ(PortValue(old, "Interface"), "RAW (TCP/IP)");
    AvailablePrinter again = Found("9900", "SN-9");
    EXPECT_TRUE(again.IsMatch("Velk Model 7", old));
    // The monitor answers the same port for the same address: no move.
    EXPECT_EQ(ReadPrinter("Velk Model 7")->port, old);
    EXPECT_TRUE(HandOffLeft().empty());
}

TEST_F(AvailablePrinterTest, MatchBySerialMovesThePrinterToThePortOfItsNewAddress) {
    AvailablePrinter before("printsrv.invalid_9900", "Velk", "Velk Model 7", "", "", "", "printsrv", "SN-9", "",
                            "", "", "127.0.0.1", "printsrv.invalid", "9900", 0, 0, -1, 0, -1);
    before.SetTextAttribute(Printer::kDriverName, kDriverName);
    ASSERT_EQ(before.InstallPrinter(false, ""), '.');
    const std::string old = ReadPrinter("Velk Model 7")->port;
    AvailablePrinter now = Found("9900", "sn-9");  // the same server, now known as localhost
    EXPECT_TRUE(now.IsMatch("Velk Model 7", old));
    const std::string moved = ReadPrinter("Velk Model 7")->port;
    EXPECT_NE(moved, old);
    EXPECT_EQ(PortValue(moved, "IP Number"), "localhost");
    EXPECT_EQ(PortValue(moved, "Port Name"), "9900");
    EXPECT_TRUE(HandOffLeft().empty());
}

}  // namespace
}  // namespace installtest
