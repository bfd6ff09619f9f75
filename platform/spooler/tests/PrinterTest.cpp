// Printers: the validations callers branch on, the levels and buffers of
// GetPrinter/SetPrinter/EnumPrinters, status control and access.

#include <unistd.h>

#include <cstring>

#include "platform/spooler/DevMode.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"

namespace platform::spooler::testing {
namespace {

constexpr LONG kIdOk = 1;

class SpoolerPrinters : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        InstallTestDriver();
        m_port = HandOffPort("127.0.0.1", "9100");
        m_otherPort = HandOffPort("127.0.0.1", "9101");
    }
    HANDLE OpenAll(const char* name) {
        HANDLE printer = nullptr;
        PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        EXPECT_TRUE(OpenPrinter(name, &printer, &defaults)) << GetLastError();
        return printer;
    }
    std::vector<BYTE> Level2(HANDLE printer) {
        DWORD needed = 0;
        EXPECT_FALSE(GetPrinter(printer, 2, nullptr, 0, &needed));
        std::vector<BYTE> buffer(needed);
        EXPECT_TRUE(GetPrinter(printer, 2, buffer.data(), needed, &needed)) << GetLastError();
        return buffer;
    }
    std::string m_port;
    std::string m_otherPort;
};

struct AddCase {
    const char* name;
    std::string printer;
    std::string share;
    DWORD attributes;
    std::string port;  // "$": the test's port
    std::string driver;
    std::string processor;
    DWORD error;
};

TEST_F(SpoolerPrinters, AddPrinterAnswersTheErrorsCallersBranchOn) {
    ASSERT_EQ(AddTestPrinter("Existing", m_port), ERROR_SUCCESS);
    const AddCase cases[] = {
        {"valid", "Office", "", 0, "$", kTestDriver, "winprint", ERROR_SUCCESS},
        {"valid, shared", "Shared one", "office2", PRINTER_ATTRIBUTE_SHARED, "$", kTestDriver, "WinPrint", ERROR_SUCCESS},
        {"empty name", "", "", 0, "$", kTestDriver, "winprint", ERROR_INVALID_PRINTER_NAME},
        {"backslash in name", "a\\b", "", 0, "$", kTestDriver, "winprint", ERROR_INVALID_PRINTER_NAME},
        {"comma in name", "a,b", "", 0, "$", kTestDriver, "winprint", ERROR_INVALID_PRINTER_NAME},
        {"name one too long", std::string(221, 'n'), "", 0, "$", kTestDriver, "winprint", ERROR_INVALID_PRINTER_NAME},
        {"longest name", std::string(220, 'n'), "", 0, "$", kTestDriver, "winprint", ERROR_SUCCESS},
        {"exists, other case", "EXISTING", "", 0, "$", kTestDriver, "winprint", ERROR_PRINTER_ALREADY_EXISTS},
        {"shared without a share name", "S1", "", PRINTER_ATTRIBUTE_SHARED, "$", kTestDriver, "winprint",
         ERROR_INVALID_SHARENAME},
        {"bad share name", "S2", "a/b", PRINTER_ATTRIBUTE_SHARED, "$", kTestDriver, "winprint", ERROR_INVALID_SHARENAME},
        {"share name one too long", "S3", std::string(81, 's'), PRINTER_ATTRIBUTE_SHARED, "$", kTestDriver, "winprint",
         ERROR_INVALID_SHARENAME},
        {"share name taken", "S4", "OFFICE2", PRINTER_ATTRIBUTE_SHARED, "$", kTestDriver, "winprint",
         ERROR_INVALID_SHARENAME},
        {"bad share name, not shared", "S5", "a?b", 0, "$", kTestDriver, "winprint", ERROR_INVALID_SHARENAME},
        {"unknown port", "U1", "", 0, "LPT9:", kTestDriver, "winprint", ERROR_UNKNOWN_PORT},
        {"no port", "U2", "", 0, " , ", kTestDriver, "winprint", ERROR_UNKNOWN_PORT},
        {"unknown driver", "U3", "", 0, "$", "No Driver", "winprint", ERROR_UNKNOWN_PRINTER_DRIVER},
        {"unknown print processor", "U4", "", 0, "$", kTestDriver, "lpprint", ERROR_UNKNOWN_PRINTPROCESSOR},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string port = c.port == "$" ? m_port : c.port;
        PRINTER_INFO_2 info{};
        info.pPrinterName = const_cast<char*>(c.printer.c_str());
        info.pShareName = const_cast<char*>(c.share.c_str());
        info.pPortName = const_cast<char*>(port.c_str());
        info.pDriverName = const_cast<char*>(c.driver.c_str());
        info.pPrintProcessor = const_cast<char*>(c.processor.c_str());
        info.Attributes = c.attributes;
        HANDLE printer = AddPrinter(nullptr, 2, reinterpret_cast<BYTE*>(&info));
        EXPECT_EQ(printer == nullptr ? GetLastError() : ERROR_SUCCESS, c.error);
        if (printer != nullptr) ClosePrinter(printer);
    }
}

TEST_F(SpoolerPrinters, LevelsAndBuffersOfGetPrinter) {
    PRINTER_INFO_2 info{};
    info.pPrinterName = const_cast<char*>("Office");
    info.pPortName = const_cast<char*>(m_port.c_str());
    info.pDriverName = const_cast<char*>(kTestDriver);
    info.pPrintProcessor = const_cast<char*>("winprint");
    std::string location(300, 'L');
    info.pLocation = location.data();
    info.pComment = const_cast<char*>("K\xC3\xBC" "che");
    HANDLE printer = AddPrinter(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    ASSERT_NE(printer, nullptr);

    DWORD needed = 0;
    EXPECT_FALSE(GetPrinter(printer, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    EXPECT_FALSE(GetPrinter(printer, 2, buffer.data(), needed - 1, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(GetPrinter(printer, 2, buffer.data(), needed, &needed));
    const auto* two = reinterpret_cast<const PRINTER_INFO_2*>(buffer.data());
    EXPECT_EQ(two->pServerName, nullptr);
    EXPECT_STREQ(two->pPrinterName, "Office");
    EXPECT_STREQ(two->pPortName, m_port.c_str());
    EXPECT_STREQ(two->pDatatype, "RAW");
    EXPECT_EQ(std::string(two->pLocation), location);
    EXPECT_STREQ(two->pComment, "K\xC3\xBC" "che");
    EXPECT_NE(two->Attributes & PRINTER_ATTRIBUTE_LOCAL, 0u);
    for (const BYTE* p : {reinterpret_cast<const BYTE*>(two->pLocation), reinterpret_cast<const BYTE*>(two->pDriverName)}) {
        EXPECT_TRUE(p >= buffer.data() && p < buffer.data() + buffer.size());
    }

    DWORD wideNeeded = 0;
    EXPECT_FALSE(GetPrinterW(printer, 2, nullptr, 0, &wideNeeded));
    std::vector<BYTE> wide(wideNeeded);
    ASSERT_TRUE(GetPrinterW(printer, 2, wide.data(), wideNeeded, &wideNeeded));
    EXPECT_EQ(std::u16string(reinterpret_cast<const PRINTER_INFO_2W*>(wide.data())->pComment), u"K\u00fcche");

    for (const DWORD level : {1u, 4u, 5u}) {
        SCOPED_TRACE(level);
        EXPECT_FALSE(GetPrinter(printer, level, nullptr, 0, &needed));
        buffer.assign(needed, 0);
        EXPECT_TRUE(GetPrinter(printer, level, buffer.data(), needed, &needed));
    }
    EXPECT_STREQ(reinterpret_cast<const PRINTER_INFO_5*>(buffer.data())->pPortName, m_port.c_str());
    // No directory here: level 7 is not offered, both ways.
    PRINTER_INFO_7 seven{nullptr, DSPRINT_PUBLISH};
    EXPECT_FALSE(GetPrinter(printer, 7, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    EXPECT_FALSE(SetPrinter(printer, 7, reinterpret_cast<BYTE*>(&seven), 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    EXPECT_FALSE(GetPrinter(printer, 3, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    EXPECT_FALSE(GetPrinter(nullptr, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ClosePrinter(printer);
}

TEST_F(SpoolerPrinters, SetPrinterMovesPortsAndRenamesWithTheSameChecks) {
    ASSERT_EQ(AddTestPrinter("Office", m_port), ERROR_SUCCESS);
    ASSERT_EQ(AddTestPrinter("Lab", m_port), ERROR_SUCCESS);
    HANDLE printer = OpenAll("Office");
    std::vector<BYTE> buffer = Level2(printer);
    auto* info = reinterpret_cast<PRINTER_INFO_2*>(buffer.data());

    info->pPortName = const_cast<char*>("nowhere");
    EXPECT_FALSE(SetPrinter(printer, 2, buffer.data(), 0));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);
    info->pPrinterName = const_cast<char*>("lab");
    info->pPortName = const_cast<char*>(m_otherPort.c_str());
    EXPECT_FALSE(SetPrinter(printer, 2, buffer.data(), 0));
    EXPECT_EQ(GetLastError(), ERROR_PRINTER_ALREADY_EXISTS);

    info->pPrinterName = const_cast<char*>("Office 2");
    ASSERT_TRUE(SetPrinter(printer, 2, buffer.data(), 0)) << GetLastError();
    const std::string printers = std::string(kPrintKey) + "\\Printers\\";
    EXPECT_EQ(GetString(printers + "Office 2", "Port"), m_otherPort);
    EXPECT_FALSE(GetString(printers + "Office", "Port").has_value());
    HANDLE old = nullptr;
    EXPECT_FALSE(OpenPrinter("Office", &old, nullptr));
    // The handle follows the printer.
    buffer = Level2(printer);
    EXPECT_STREQ(reinterpret_cast<PRINTER_INFO_2*>(buffer.data())->pPrinterName, "Office 2");

    PRINTER_INFO_5 five{};
    std::string pooled = m_port + ", " + m_otherPort;
    five.pPortName = pooled.data();
    ASSERT_TRUE(SetPrinter(printer, 5, reinterpret_cast<BYTE*>(&five), 0)) << GetLastError();
    buffer = Level2(printer);
    EXPECT_EQ(std::string(reinterpret_cast<PRINTER_INFO_2*>(buffer.data())->pPortName), m_port + "," + m_otherPort);
    ClosePrinter(printer);
}

TEST_F(SpoolerPrinters, StatusSetByTheMonitorIsWhatEveryReaderSees) {
    ASSERT_EQ(AddTestPrinter("Office", m_port), ERROR_SUCCESS);
    HANDLE printer = OpenAll("Office");
    for (const DWORD status : {PRINTER_STATUS_PRINTING, PRINTER_STATUS_WAITING, 0u}) {
        DWORD word = status;
        ASSERT_TRUE(SetPrinter(printer, 0, reinterpret_cast<BYTE*>(&word), PRINTER_CONTROL_SET_STATUS));
        const std::vector<BYTE> record = Level2(printer);
        EXPECT_EQ(reinterpret_cast<const PRINTER_INFO_2*>(record.data())->Status, status);
    }
    DWORD word = PRINTER_STATUS_NOT_AVAILABLE;
    ASSERT_TRUE(SetPrinter(printer, 0, reinterpret_cast<BYTE*>(&word), PRINTER_CONTROL_SET_STATUS));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_FALSE(EnumPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned));
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumPrinters(6, nullptr, 2, buffer.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 1u);
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2*>(buffer.data())->Status,
              PRINTER_STATUS_NOT_AVAILABLE | PRINTER_STATUS_PAUSED);
    EXPECT_EQ(m_events.PrinterStatuses("Office"),
              (std::vector<DWORD>{PRINTER_STATUS_PRINTING, PRINTER_STATUS_WAITING, 0, PRINTER_STATUS_NOT_AVAILABLE}));
    EXPECT_FALSE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_SET_STATUS));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetPrinter(printer, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ClosePrinter(printer);
}

TEST_F(SpoolerPrinters, EnumerationsOfNoPrinterSucceedEmptyAndOthersAreForeign) {
    DWORD needed = 99;
    DWORD returned = 99;
    for (const DWORD level : {1u, 2u, 4u, 5u}) {
        EXPECT_TRUE(EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, level, nullptr, 0, &needed, &returned));
        EXPECT_EQ(needed, 0u);
        EXPECT_EQ(returned, 0u);
    }
    EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 5, nullptr, 0, &needed, &returned));
    EXPECT_FALSE(EnumPrinters(PRINTER_ENUM_NAME, "\\\\elsewhere", 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 3, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
}

TEST_F(SpoolerPrinters, AccessFollowsTheCallerAndTheHandle) {
    ASSERT_EQ(AddTestPrinter("Office", m_port), ERROR_SUCCESS);
    // A handle opened for use only cannot administer.
    HANDLE user = nullptr;
    ASSERT_TRUE(OpenPrinter("Office", &user, nullptr));
    DWORD word = 1;
    EXPECT_FALSE(SetPrinter(user, 0, reinterpret_cast<BYTE*>(&word), PRINTER_CONTROL_SET_STATUS));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeletePrinter(user));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ClosePrinter(user);

    // A refusal injected for PRINTER_ALL_ACCESS leaves the open without
    // defaults, as the monitor retries.
    m_engine->SetOpenFilter([](const std::string&, DWORD access) {
        return access == PRINTER_ALL_ACCESS ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    });
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    EXPECT_FALSE(OpenPrinter("Office", &printer, &all));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(OpenPrinter("Office", &printer, nullptr));
    ClosePrinter(printer);
    m_engine->SetOpenFilter(nullptr);

    // A peer that may not change machine settings: it prints and reads, it
    // does not administer.
    Caller other = Caller::ThisProcess();
    other.administrator = false;
    other.userName = "someone";
    AddPrinterIn add;
    add.printer.printerName = "Theirs";
    HandleOut out;
    EXPECT_EQ(m_engine->AddPrinter(other, add, out), ERROR_ACCESS_DENIED);
    EmptyOut nothing;
    EXPECT_EQ(m_engine->AddPort(other, AddPortIn{kTestMonitor, 0}, nothing), ERROR_ACCESS_DENIED);
    OpenPrinterIn open;
    open.name = "Office";
    open.hasDefaults = true;
    open.access = PRINTER_ALL_ACCESS;
    EXPECT_EQ(m_engine->OpenPrinter(other, open, out), ERROR_ACCESS_DENIED);
    open.access = PRINTER_ACCESS_USE;
    ASSERT_EQ(m_engine->OpenPrinter(other, open, out), ERROR_SUCCESS);
    // Handles belong to the process that opened them.
    Caller stranger = other;
    stranger.pid = other.pid + 1;
    PrinterOut record;
    EXPECT_EQ(m_engine->GetPrinter(stranger, GetPrinterIn{out.handle, 2}, record), ERROR_INVALID_HANDLE);
    EXPECT_EQ(m_engine->GetPrinter(other, GetPrinterIn{out.handle, 2}, record), ERROR_SUCCESS);
}

TEST_F(SpoolerPrinters, DocumentPropertiesGivesTheStandardDeviceMode) {
    ASSERT_EQ(AddTestPrinter("Office", m_port), ERROR_SUCCESS);
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinter("Office", &printer, nullptr));
    const LONG size = DocumentProperties(nullptr, printer, "Office", nullptr, nullptr, 0);
    ASSERT_EQ(size, 148);
    std::vector<BYTE> buffer(static_cast<std::size_t>(size));
    auto* devMode = reinterpret_cast<DEVMODE*>(buffer.data());
    EXPECT_EQ(DocumentProperties(nullptr, printer, "Office", devMode, nullptr, DM_OUT_BUFFER), kIdOk);
    EXPECT_STREQ(reinterpret_cast<const char*>(devMode->dmDeviceName), "Office");
    EXPECT_EQ(devMode->dmSize, 148);
    EXPECT_EQ(devMode->dmCopies, 1);
    DEVMODE input = *devMode;
    input.dmFields = DM_COPIES;
    input.dmCopies = 3;
    input.dmOrientation = 2;  // not marked: not taken
    EXPECT_EQ(DocumentProperties(nullptr, printer, "Office", devMode, &input, DM_OUT_BUFFER | DM_IN_BUFFER), kIdOk);
    EXPECT_EQ(devMode->dmCopies, 3);
    EXPECT_EQ(devMode->dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_EQ(DocumentProperties(nullptr, nullptr, "Office", devMode, nullptr, DM_OUT_BUFFER), -1);
    ClosePrinter(printer);
}

}  // namespace
}  // namespace platform::spooler::testing
