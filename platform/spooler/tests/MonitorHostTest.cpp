// Monitors loaded, listed and deleted; ports through them.

#include <cstring>

#include "platform/spooler/PrintMonitor.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/testing/BuildTree.h"
#include "platform/win/MachineRoot.h"

namespace platform::spooler::testing {
namespace {

using SpoolerMonitors = EngineTest;

DWORD AddMonitorNamed(const char* name, const std::string& dll) {
    MONITOR_INFO_2 info{const_cast<char*>(name), nullptr, const_cast<char*>(dll.c_str())};
    return AddMonitor(nullptr, 2, reinterpret_cast<BYTE*>(&info)) ? ERROR_SUCCESS : GetLastError();
}

TEST_F(SpoolerMonitors, MonitorsAreListedAndBadOnesRefused) {
    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_FALSE(EnumMonitors(nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumMonitors(nullptr, 2, buffer.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 1u);
    const auto* info = reinterpret_cast<const MONITOR_INFO_2*>(buffer.data());
    EXPECT_STREQ(info->pName, kTestMonitor);
    EXPECT_STREQ(info->pEnvironment, kSpoolerEnvironment);
    EXPECT_EQ(GetString(MonitorRoot(), "Driver"), TestMonitorLibrary().string());

    struct Case {
        const char* name;
        const char* monitor;
        std::string dll;
        DWORD error;
    };
    const Case cases[] = {
        {"same name again, other case", "TEST PORT", TestMonitorLibrary().string(),
         ERROR_PRINT_MONITOR_ALREADY_INSTALLED},
        {"no such library", "Missing", "nosuchmonitor.dll", ERROR_MOD_NOT_FOUND},
        {"no InitializePrintMonitor", "Not a monitor",
         platform::testing::BuildProgram("spoolerd").parent_path().parent_path().string() +
             "/lib/libquillon_win.so",
         ERROR_PROC_NOT_FOUND},
        {"function table of the wrong size", "Wrong size", TestMonitorLibrary("spooler_test_monitor_wrong_size").string(),
         ERROR_INVALID_PRINT_MONITOR},
        {"a path that is neither absolute nor a plain name", "Relative", "lib/x.so", ERROR_MOD_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddMonitorNamed(c.monitor, c.dll), c.error);
        if (c.error != ERROR_PRINT_MONITOR_ALREADY_INSTALLED) {
            EXPECT_FALSE(GetString(MonitorRoot(c.monitor), "Driver").has_value());
        }
    }
    ASSERT_TRUE(EnumMonitors(nullptr, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned));
    EXPECT_EQ(returned, 1u);
    EXPECT_FALSE(DeleteMonitor(nullptr, nullptr, "Missing"));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PRINT_MONITOR);
    EXPECT_FALSE(DeleteMonitor(nullptr, "Windows x64", kTestMonitor));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ENVIRONMENT);
}

TEST_F(SpoolerMonitors, AMonitorInTheSystemFolderIsFoundByItsWindowsName) {
    const std::filesystem::path system32 = FolderPath(Folder::System32);
    std::filesystem::create_directories(system32);
    std::filesystem::copy_file(TestMonitorLibrary(), system32 / "velktest.so");
    EXPECT_EQ(AddMonitorNamed("By name", "VelkTest.DLL"), ERROR_SUCCESS);
    EXPECT_EQ(GetString(MonitorRoot("By name"), "Driver"), "VelkTest.DLL");
}

TEST_F(SpoolerMonitors, HandOffAddsAPortThatEveryEnumerationShows) {
    EXPECT_TRUE(PortNames().empty());
    EXPECT_EQ(HandOffPort("10.0.0.5", "9100"), "10.0.0.5_9100");
    EXPECT_FALSE(GetString(MonitorRoot() + "\\HandOff", "Port Name").has_value());
    EXPECT_FALSE(GetString(MonitorRoot() + "\\HandOff", "IP Number").has_value());
    EXPECT_EQ(PortNames(), std::vector<std::string>{"10.0.0.5_9100"});

    DWORD needed = 0;
    DWORD returned = 7;
    EXPECT_FALSE(EnumPorts(nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 0u);
    std::vector<BYTE> buffer(needed);
    EXPECT_FALSE(EnumPorts(nullptr, 2, buffer.data(), needed - 1, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(EnumPorts(nullptr, 2, buffer.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 1u);
    const auto* port = reinterpret_cast<const PORT_INFO_2*>(buffer.data());
    EXPECT_STREQ(port->pPortName, "10.0.0.5_9100");
    EXPECT_STREQ(port->pMonitorName, "Test Port Monitor");
    EXPECT_EQ(port->fPortType, PORT_TYPE_WRITE);
    EXPECT_FALSE(EnumPorts(nullptr, 3, buffer.data(), needed, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);

    // The monitor's own answers come back as they are.
    EXPECT_FALSE(AddPort(nullptr, nullptr, kTestMonitor));  // no hand-off waiting
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    EXPECT_FALSE(AddPort(nullptr, nullptr, "No such monitor"));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PRINT_MONITOR);
    EXPECT_TRUE(ConfigurePort(nullptr, nullptr, "10.0.0.5_9100"));
    EXPECT_EQ(GetDword(MonitorRoot() + "\\State", "Configured"), 1u);
    EXPECT_FALSE(ConfigurePort(nullptr, nullptr, "nowhere"));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);
}

TEST_F(SpoolerMonitors, AMonitorInUseStaysAndAnUnusedOneUnloadsCleanly) {
    InstallTestDriver();
    const std::string port = HandOffPort("127.0.0.1", "9100");
    ASSERT_EQ(AddTestPrinter("P1", port), ERROR_SUCCESS);
    EXPECT_FALSE(DeleteMonitor(nullptr, nullptr, kTestMonitor));
    EXPECT_EQ(GetLastError(), ERROR_PRINT_MONITOR_IN_USE);

    const DWORD id = PrintDocument("P1", "doc", "x");  // opens the port in the monitor
    ASSERT_TRUE(m_events.WaitForRemoved(id));
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinter("P1", &printer, &defaults));
    ASSERT_TRUE(DeletePrinter(printer));
    ClosePrinter(printer);
    ASSERT_TRUE(DeleteMonitor(nullptr, nullptr, kTestMonitor)) << GetLastError();
    EXPECT_TRUE(PortNames().empty());
    EXPECT_FALSE(GetString(MonitorRoot(), "Driver").has_value());
    EXPECT_TRUE(m_events.WaitForCall("ClosePort " + port));
}

}  // namespace
}  // namespace platform::spooler::testing
