#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "monitor/Exports.h"
#include "monitor/MonitorLibrary.h"
#include "monitor/tests/MonitorTestSupport.h"
#include "platform/testing/BuildTree.h"
#include "tools/simulator-raw/RawSink.h"

namespace velkmon {
namespace {

using testing::GetRegString;
using testing::kHandOffKey;
using testing::kMonitorRoot;
using testing::kMonitorRootNarrow;
using testing::SetRegString;

char16_t* Wide(const char16_t* text) { return const_cast<char16_t*>(text); }

class ExportsTest : public testing::MonitorTest {};

// The monitor's EnumPortsW, not the spooler client's of the same name.
using EnumPortsFn = BOOL (*)(LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD);
const EnumPortsFn kEnumPorts = &EnumPortsW;

TEST_F(ExportsTest, TheTableListsThePortFunctionsInTheSpoolersOrder) {
    const MONITOREX* table = InitializePrintMonitor(Wide(kMonitorRoot));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->dwMonitorSize, sizeof(MONITOR));
    const MONITOR& m = table->Monitor;
    EXPECT_EQ(m.pfnEnumPorts, kEnumPorts);
    EXPECT_EQ(m.pfnOpenPort, &OpenPort);
    EXPECT_EQ(m.pfnOpenPortEx, nullptr);
    EXPECT_EQ(m.pfnStartDocPort, &StartDocPort);
    EXPECT_EQ(m.pfnWritePort, &WritePort);
    EXPECT_EQ(m.pfnReadPort, &ReadPort);
    EXPECT_EQ(m.pfnEndDocPort, &EndDocPort);
    EXPECT_EQ(m.pfnClosePort, &ClosePort);
    EXPECT_EQ(m.pfnAddPort, &AddPortW);
    EXPECT_EQ(m.pfnAddPortEx, nullptr);
    EXPECT_EQ(m.pfnConfigurePort, &ConfigurePortW);
    EXPECT_EQ(m.pfnDeletePort, &DeletePortW);
    ASSERT_NE(m.pfnGetPrinterDataFromPort, nullptr);
    ASSERT_NE(m.pfnSetPortTimeOuts, nullptr);
    DWORD returned = 55;
    SetLastError(0);
    EXPECT_FALSE(m.pfnGetPrinterDataFromPort(nullptr, 0, nullptr, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(returned, 0u);
    SetLastError(0);
    EXPECT_FALSE(m.pfnSetPortTimeOuts(nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);

    MONITOR95 older{};
    EXPECT_TRUE(InitializeMonitorEx(Wide(kMonitorRoot), &older));
    EXPECT_EQ(older.pfnEnumPorts, kEnumPorts);
    EXPECT_EQ(older.pfnOpenPortEx, nullptr);
    EXPECT_EQ(older.pfnAddPort, &AddPortW);
    EXPECT_EQ(older.pfnConfigurePort, &ConfigurePortW);
    EXPECT_EQ(older.pfnDeletePort, &DeletePortW);
    EXPECT_EQ(older.pfnGetPrinterDataFromPort, m.pfnGetPrinterDataFromPort);
    EXPECT_EQ(older.pfnSetPortTimeOuts, m.pfnSetPortTimeOuts);
    EXPECT_TRUE(InitializeMonitor(Wide(kMonitorRoot)));
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
}

TEST_F(ExportsTest, NothingEscapesAnExport) {
    struct Case {
        const char* name;
        bool outOfMemory;
        const char* logLine;
        UINT style;
    };
    const Case cases[] = {
        {"any failure", false, "ConfigurePort - Other Error", MB_ICONERROR | MB_SETFOREGROUND},
        {"memory", true, "Memory Failure", MB_ICONERROR | MB_SETFOREGROUND},
    };
    ASSERT_NE(InitializePrintMonitor(Wide(kMonitorRoot)), nullptr);
    auto script = std::make_shared<testing::FakeScript>();
    ASSERT_TRUE(PortMonitor::Instance()
                    .AddNewPort(std::make_unique<testing::FakeTransport>(script, u"failing1"), false)
                    .Added());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(script->mutex);
            script->throwInConfigure = !c.outOfMemory;
            script->outOfMemoryInConfigure = c.outOfMemory;
        }
        const auto shown = m_desktop.Messages().size();
        EXPECT_FALSE(ConfigurePortW(nullptr, nullptr, Wide(u"failing1")));
        EXPECT_NE(LogText().find(c.logLine), std::string::npos);
        ASSERT_EQ(m_desktop.Messages().size(), shown + 1);
        EXPECT_EQ(m_desktop.Messages().back().style, c.style);
    }
    EXPECT_TRUE(DeletePortW(nullptr, nullptr, Wide(u"failing1")));
}

TEST_F(ExportsTest, JobCallsRefuseAHandleThatIsNotOpen) {
    ASSERT_NE(InitializePrintMonitor(Wide(kMonitorRoot)), nullptr);
    int notAPort = 0;
    BYTE buffer[4] = {};
    DWORD count = 0;
    EXPECT_FALSE(StartDocPort(&notAPort, Wide(u"P1"), 1, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WritePort(&notAPort, buffer, sizeof(buffer), &count));
    EXPECT_FALSE(ReadPort(&notAPort, buffer, sizeof(buffer), &count));
    EXPECT_FALSE(EndDocPort(&notAPort));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(ClosePort(&notAPort));
}

// velkmon.so as the spooler loads it: only its entry points are visible,
// and unloading it and loading it again keeps every port value.
class LibraryTest : public testing::MonitorTest {
protected:
    static std::filesystem::path LibraryPath() {
        return platform::testing::BuildProgram("velkmon").parent_path().parent_path() / "lib" / "velkmon.so";
    }
    void* Load() {
        void* library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library, nullptr) << dlerror();
        return library;
    }
    static const MONITOR* Initialize(void* library) {
        const auto initialize =
            reinterpret_cast<InitializePrintMonitorFn>(dlsym(library, kInitializePrintMonitorExport));
        if (initialize == nullptr) return nullptr;
        const MONITOREX* table = initialize(Wide(kMonitorRoot));
        return table != nullptr && table->dwMonitorSize == sizeof(MONITOR) ? &table->Monitor : nullptr;
    }
    static std::vector<std::u16string> Ports(const MONITOR& monitor) {
        DWORD needed = 0;
        DWORD returned = 0;
        monitor.pfnEnumPorts(nullptr, 1, nullptr, 0, &needed, &returned);
        std::vector<BYTE> buffer(needed);
        std::vector<std::u16string> names;
        if (!monitor.pfnEnumPorts(nullptr, 1, buffer.data(), needed, &needed, &returned)) return names;
        for (DWORD i = 0; i < returned; ++i) {
            PORT_INFO_1W info;
            std::memcpy(&info, buffer.data() + i * sizeof(info), sizeof(info));
            names.emplace_back(info.pName);
        }
        return names;
    }
};

TEST_F(LibraryTest, ExportsItsEntryPointsOnly) {
    void* library = Load();
    ASSERT_NE(library, nullptr);
    for (const char* name : {"DllMain", "InitializePrintMonitor", "InitializeMonitorEx", "InitializeMonitor",
                             "EnumPortsW", "AddPortW", "DeletePortW", "ConfigurePortW", "OpenPort", "ClosePort",
                             "StartDocPort", "WritePort", "EndDocPort", "ReadPort"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    for (const char* name : {"GetPrinterDataFromPort", "SetPortTimeOuts", "_ZN7velkmon11PortMonitor8InstanceEv"}) {
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    }
    EXPECT_EQ(dlclose(library), 0);
}

TEST_F(LibraryTest, PrintsAndKeepsItsPortsAcrossAReload) {
    rawsink::RawSink sink;
    std::string error;
    ASSERT_TRUE(sink.Start(error)) << error;
    const std::string port = std::to_string(sink.Port());
    const std::u16string name = u"127.0.0.1_" + WString::FromNarrow(port).Text();
    m_spooler.AddPrinter("P1", "127.0.0.1_" + port);
    m_spooler.AddJob(7, "P1", "Report");
    {
        void* library = Load();
        ASSERT_NE(library, nullptr);
        const MONITOR* monitor = Initialize(library);
        ASSERT_NE(monitor, nullptr);
        EXPECT_TRUE(Ports(*monitor).empty());
        SetRegString(kHandOffKey, "IP Number", "127.0.0.1");
        SetRegString(kHandOffKey, "Port Name", port);
        SetRegString(kHandOffKey, "Port Type", "2");
        SetRegString(kHandOffKey, "Serial Number", "0000AA112233");
        EXPECT_TRUE(monitor->pfnAddPort(nullptr, nullptr, Wide(u"VELK Port")));
        EXPECT_EQ(GetRegString(kHandOffKey, "Complete Portname"), "127.0.0.1_" + port);
        EXPECT_EQ(Ports(*monitor), std::vector<std::u16string>{name});

        HANDLE handle = nullptr;
        ASSERT_TRUE(monitor->pfnOpenPort(const_cast<char16_t*>(name.c_str()), &handle));
        DOC_INFO_1W info{Wide(u"Report"), nullptr, nullptr};
        ASSERT_TRUE(monitor->pfnStartDocPort(handle, Wide(u"P1"), 7, 1, reinterpret_cast<BYTE*>(&info)));
        std::vector<BYTE> data(1 << 20);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
        DWORD written = 0;
        ASSERT_TRUE(monitor->pfnWritePort(handle, data.data(), static_cast<DWORD>(data.size()), &written));
        EXPECT_EQ(written, data.size());
        ASSERT_TRUE(monitor->pfnEndDocPort(handle));
        ASSERT_TRUE(monitor->pfnClosePort(handle));
        ASSERT_TRUE(sink.WaitForJobsEnded(1, testing::kWait));
        EXPECT_EQ(sink.Jobs()[0].bytes, data);
        EXPECT_EQ(m_spooler.Job(7).commands, std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER});
        EXPECT_EQ(dlclose(library), 0);
    }
    {
        void* library = Load();
        ASSERT_NE(library, nullptr);
        const MONITOR* monitor = Initialize(library);
        ASSERT_NE(monitor, nullptr);
        EXPECT_EQ(Ports(*monitor), std::vector<std::u16string>{name});
        const std::string key = std::string(kMonitorRootNarrow) + "\\127.0.0.1_" + port;
        EXPECT_EQ(GetRegString(key, "Interface"), "RAW (TCP/IP)");
        EXPECT_EQ(GetRegString(key, "IP Number"), "127.0.0.1");
        EXPECT_EQ(GetRegString(key, "Port Name"), port);
        EXPECT_EQ(GetRegString(key, "Serial Number"), "0000AA112233");
        EXPECT_TRUE(monitor->pfnDeletePort(nullptr, nullptr, const_cast<char16_t*>(name.c_str())));
        EXPECT_FALSE(testing::RegKeyExists(key));
        EXPECT_EQ(dlclose(library), 0);
    }
}

}  // namespace
}  // namespace velkmon
