// The spooler operations of Printer against an engine of this process with
// the real port monitor: moving a printer to another port, listing the
// local printers, and the user's default printer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/AvailablePrinter.h"
#include "engine/Printer.h"
#include "engine/tests/InstallFixture.h"
#include "support/MessageBoxHook.h"

namespace installtest {
namespace {

class PrinterStaticsTest : public InstallTest {
protected:
    // A port of the monitor for 127.0.0.1 and `tcpPort`.
    std::string MakePort(const std::string& tcpPort) {
        AvailablePrinter found("127.0.0.1_" + tcpPort, "Velk", "Model", "", "", "", "srv", "", "", "", "",
                               "127.0.0.1", "", tcpPort, 0, 0, -1, 0, -1);
        std::string port;
        EXPECT_TRUE(found.AddPrinterPort(&port));
        return port;
    }
};

TEST_F(PrinterStaticsTest, ChangePortMovesThePrinterOnlyFromTheExpectedPort) {
    // Equal names: nothing is opened, so even an unknown printer is fine.
    EXPECT_TRUE(Printer::ChangePort("no such printer", "P1", "P1"));

    const std::string first = MakePort("9900");
    const std::string second = MakePort("9901");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_NE(first, second);
    ASSERT_TRUE(AddPlainPrinter("Office", first)) << GetLastError();

    EXPECT_FALSE(Printer::ChangePort("Office", second, first));  // not on that port
    EXPECT_EQ(ReadPrinter("Office")->port, first);
    EXPECT_FALSE(Printer::ChangePort("no such printer", first, second));
    EXPECT_FALSE(Printer::ChangePort("Office", first, "NOPORT_1"));  // the spooler refuses
    EXPECT_EQ(ReadPrinter("Office")->port, first);

    EXPECT_TRUE(Printer::ChangePort("Office", first, second));
    const auto moved = ReadPrinter("Office");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->port, second);
    EXPECT_EQ(moved->driver, kDriverName);  // the rest of the record is kept
}

TEST_F(PrinterStaticsTest, EnumLocalPrintersGivesNullForNoneAndOneBlockForSome) {
    PRINTER_INFO_2* printers = reinterpret_cast<PRINTER_INFO_2*>(this);
    DWORD count = 7;
    ASSERT_TRUE(Printer::EnumLocalPrinters(&printers, PRINTER_ENUM_LOCAL, &count));
    EXPECT_EQ(printers, nullptr);
    EXPECT_EQ(count, 0u);

    const std::string port = MakePort("9900");
    for (const char* name : {"First", "Second", "Third"}) ASSERT_TRUE(AddPlainPrinter(name, port));
    ASSERT_TRUE(Printer::EnumLocalPrinters(&printers, PRINTER_ENUM_LOCAL, &count));
    ASSERT_NE(printers, nullptr);
    ASSERT_EQ(count, 3u);
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i) {
        names.emplace_back(printers[i].pPrinterName);
        EXPECT_EQ(std::string(printers[i].pPortName), port);
    }
    std::free(printers);
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "Third"}));
}

TEST_F(PrinterStaticsTest, EnumLocalPrintersWithoutASpoolerShowsMessage73) {
    std::vector<std::string> shown;
    MessageBoxHook::SetHandler([&](std::string_view text, std::string_view, UINT) {
        shown.emplace_back(text);
        return MessageBoxHook::kIdOk;
    });
    platform::spooler::BindSpooler(nullptr);  // as a stopped spooler answers
    PRINTER_INFO_2* printers = reinterpret_cast<PRINTER_INFO_2*>(this);
    DWORD count = 7;
    EXPECT_FALSE(Printer::EnumLocalPrinters(&printers, PRINTER_ENUM_LOCAL, &count));
    platform::spooler::BindSpooler(m_engine.get());
    MessageBoxHook::SetHandler({});
    EXPECT_EQ(printers, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(shown, (std::vector<std::string>{"text 73"}));
}

TEST_F(PrinterStaticsTest, SetAsDefaultWritesNameDriverAndPort) {
    const std::string port = MakePort("9900");
    ASSERT_TRUE(AddPlainPrinter("Office", port));
    AvailablePrinter found("127.0.0.1_LPT1", "Velk", "Model X", "", "", "", "srv", "", "", "", "", "127.0.0.1",
                           "", "9900", 0, 0, -1, 0, -1);
    found.SetTextAttribute(Printer::kName, "Office");
    found.SetTextAttribute(Printer::kDriverName, kDriverName);
    EXPECT_TRUE(found.SetAsDefault(port));
    char device[512];
    GetProfileString("windows", "device", "", device, sizeof device);
    EXPECT_EQ(std::string(device), "Office," + std::string(kDriverName) + "," + port);
    char name[256];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetDefaultPrinter(name, &size));
    EXPECT_STREQ(name, "Office");
}

}  // namespace
}  // namespace installtest
