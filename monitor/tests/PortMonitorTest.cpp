#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "monitor/LanguageHelp.h"
#include "monitor/MonitorStrings.h"
#include "monitor/PortMonitor.h"
#include "monitor/RAWPortInterface.h"
#include "monitor/tests/MonitorTestSupport.h"
#include "platform/spooler/WinSpool.h"

namespace velkmon {
namespace {

using namespace std::chrono_literals;
using testing::GetRegDword;
using testing::GetRegString;
using testing::kMonitorRootNarrow;
using testing::RegKeyExists;
using testing::SetRegDword;
using testing::SetRegString;

const std::string kRoot = kMonitorRootNarrow;

std::unique_ptr<PortInterface> Raw(const char16_t* host, const char16_t* port, const char16_t* serial = u"") {
    auto raw = std::make_unique<RAWPortInterface>();
    raw->CompleteFromHandOff(host, port, serial);
    return raw;
}

class PortMonitorTest : public testing::MonitorTest {};

TEST_F(PortMonitorTest, InitializeWritesItsSettings) {
    struct Case {
        const char* name;
        std::optional<DWORD> timeOut;
        std::optional<std::string> popUp;
        DWORD timeOutAfter;
        std::string popUpAfter;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, 180, "false"},
        {"a time-out stays as it is", 45, "true", 45, "true"},
        {"even outside the dialog's range", 5000, "true", 5000, "true"},
        {"other case is kept, and means no", 60, "True", 60, "True"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::DeleteRegValue(kRoot, "PortTimeOut");
        testing::DeleteRegValue(kRoot, "PortPopUp");
        if (c.timeOut) SetRegDword(kRoot, "PortTimeOut", *c.timeOut);
        if (c.popUp) SetRegString(kRoot, "PortPopUp", *c.popUp);
        auto monitor = MakeMonitor();
        EXPECT_TRUE(monitor->IsInitialized());
        EXPECT_EQ(GetRegDword(kRoot, "PortTimeOut"), c.timeOutAfter);
        EXPECT_EQ(GetRegString(kRoot, "PortPopUp"), c.popUpAfter);
        EXPECT_TRUE(GetRegString(kRoot, "Version").has_value());
        DWORD timeOut = 0;
        bool popUp = true;
        EXPECT_TRUE(monitor->GetPopUp(timeOut, popUp));
        EXPECT_EQ(popUp, c.popUpAfter == "true");
        EXPECT_EQ(monitor->StallLimitMs(), std::clamp<DWORD>(c.timeOutAfter, 20, 999) * 1000u);
    }
}

TEST_F(PortMonitorTest, RestoresItsPortsFromTheRegistryWithoutLosingValues) {
    const std::string raw = "RAW (TCP/IP)";
    SetRegString(kRoot + "\\10.0.0.5_9100", "Interface", raw);
    SetRegString(kRoot + "\\10.0.0.5_9100", "IP Number", "10.0.0.5");
    SetRegString(kRoot + "\\10.0.0.5_9100", "Port Name", "9100");
    SetRegString(kRoot + "\\10.0.0.5_9100", "Serial Number", "0000AA112233");
    SetRegString(kRoot + "\\my_host_9100", "Interface", raw);
    SetRegString(kRoot + "\\my_host_9100", "IP Number", "my_host");
    SetRegString(kRoot + "\\my_host_9100", "Port Name", "9100");
    SetRegString(kRoot + "\\my_host_9100", "Serial Number", "0000AA445566");
    SetRegString(kRoot + "\\bare_9101", "Interface", raw);
    SetRegString(kRoot + "\\lp@host", "Interface", "LPR (TCP/IP)");
    SetRegString(kRoot + "\\NoInterface", "IP Number", "x");
    for (int reload = 0; reload < 2; ++reload) {
        SCOPED_TRACE(reload);
        auto monitor = MakeMonitor();
        const auto names = monitor->PortNames();
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0].Narrow(), "10.0.0.5_9100");
        EXPECT_EQ(names[1].Narrow(), "bare_9101");
        EXPECT_EQ(names[2].Narrow(), "my_host_9100");
        EXPECT_EQ(GetRegString(kRoot + "\\10.0.0.5_9100", "Serial Number"), "0000AA112233");
        EXPECT_EQ(GetRegString(kRoot + "\\my_host_9100", "IP Number"), "my_host");
        EXPECT_EQ(GetRegString(kRoot + "\\my_host_9100", "Serial Number"), "0000AA445566");
        // Missing values are filled in from the name.
        EXPECT_EQ(GetRegString(kRoot + "\\bare_9101", "IP Number"), "bare");
        EXPECT_EQ(GetRegString(kRoot + "\\bare_9101", "Port Name"), "9101");
        // Ports of transports this build lacks stay stored.
        EXPECT_TRUE(RegKeyExists(kRoot + "\\lp@host"));
        EXPECT_TRUE(RegKeyExists(kRoot + "\\NoInterface"));
    }
    EXPECT_NE(LogText().find("PortMonitor::Initialize - port not added ,no interface"), std::string::npos);
    EXPECT_NE(LogText().find("PortMonitor::Initialize - failed to get interface name"), std::string::npos);
}

TEST_F(PortMonitorTest, AddsEachNameOnceWithoutRegardToCase) {
    auto monitor = MakeMonitor();
    EXPECT_EQ(monitor->AddNewPort(Raw(u"Host", u"9100", u"S1"), true).outcome, AddResult::Outcome::Added);
    EXPECT_EQ(GetRegString(kRoot + "\\Host_9100", "Interface"), "RAW (TCP/IP)");
    EXPECT_EQ(GetRegString(kRoot + "\\Host_9100", "Serial Number"), "S1");
    const AddResult again = monitor->AddNewPort(Raw(u"host", u"9100", u"S2"), true);
    EXPECT_EQ(again.outcome, AddResult::Outcome::Exists);
    EXPECT_EQ(again.name.Narrow(), "Host_9100");
    EXPECT_EQ(GetRegString(kRoot + "\\Host_9100", "Serial Number"), "S1");
    EXPECT_EQ(monitor->PortNames().size(), 1u);
}

TEST_F(PortMonitorTest, RefusesNamesThatBreakTheRegistryOrThePortLists) {
    auto monitor = MakeMonitor();
    for (const auto* host : {u"", u"a\\b", u"a,b"}) {
        EXPECT_EQ(monitor->AddNewPort(Raw(host, u"9100"), true).outcome, AddResult::Outcome::Refused)
            << testing::Narrow(host);
    }
    EXPECT_TRUE(monitor->PortNames().empty());
}

TEST_F(PortMonitorTest, APortAnotherMonitorHasIsTaken) {
    m_spooler.SetOtherPorts({"LPT1:", "Other_9100"});
    auto monitor = MakeMonitor();
    EXPECT_EQ(monitor->AddNewPort(Raw(u"other", u"9100"), true).outcome, AddResult::Outcome::Taken);
    EXPECT_NE(LogText().find("other_9100 was found in the spoolers list"), std::string::npos);
    // Restored ports are not checked: they are this monitor's own.
    EXPECT_TRUE(monitor->AddNewPort(Raw(u"other", u"9100"), false).Added());
}

TEST_F(PortMonitorTest, ConcurrentAddsOfOneNameMakeOnePort) {
    auto monitor = MakeMonitor();
    std::vector<std::future<AddResult>> adds;
    for (int i = 0; i < 8; ++i) {
        adds.push_back(std::async(std::launch::async, [&] { return monitor->AddNewPort(Raw(u"h", u"9100"), true); }));
    }
    int added = 0;
    for (auto& add : adds) added += add.get().Added() ? 1 : 0;
    EXPECT_EQ(added, 1);
    EXPECT_EQ(monitor->PortNames().size(), 1u);
}

TEST_F(PortMonitorTest, APortWithoutItsRecordIsNotKept) {
    auto monitor = std::make_unique<PortMonitor>();
    monitor->RegisterInterface(std::make_unique<RAWPortInterface>(), false);
    monitor->Initialize(std::u16string(300, u'k'));  // a key name the registry refuses
    EXPECT_EQ(monitor->AddNewPort(Raw(u"h", u"9100"), true).outcome, AddResult::Outcome::NotRecorded);
    EXPECT_TRUE(monitor->PortNames().empty());
    EXPECT_NE(LogText().find("PortMonitor::AddNewPort - failed to open registry"), std::string::npos);
}

// Enumeration at levels 1, 2 and others, with every size of buffer that
// matters: records from the start, strings packed from the end.
TEST_F(PortMonitorTest, EnumeratesAtEveryLevelAndBufferSize) {
    testing::InstallMonitorLanguage();
    ASSERT_TRUE(LanguageHelp::LoadLanguageAtStartup());
    auto monitor = MakeMonitor();
    ASSERT_TRUE(monitor->AddNewPort(Raw(u"a", u"1"), false).Added());
    ASSERT_TRUE(monitor->AddNewPort(Raw(u"bb", u"22"), false).Added());
    const std::u16string monitorName = u"VELK Port";
    const std::u16string description = LanguageHelp::Text(strings::kDescription).Text();
    ASSERT_FALSE(description.empty());
    const std::vector<std::u16string> names = {u"a_1", u"bb_22"};
    const auto bytes = [](const std::u16string& text) { return (text.size() + 1) * sizeof(char16_t); };
    struct Level {
        DWORD level;
        std::size_t needed;
    };
    const Level levels[] = {
        {1, 2 * sizeof(PORT_INFO_1W) + bytes(names[0]) + bytes(names[1])},
        {2, 2 * sizeof(PORT_INFO_2W) + bytes(names[0]) + bytes(names[1]) + 2 * bytes(monitorName) +
                2 * bytes(description)},
        {3, 0},
    };
    for (const auto& level : levels) {
        for (const std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{101}}) {
            SCOPED_TRACE("level " + std::to_string(level.level) + " extra " + std::to_string(extra));
            if (level.needed > 0) {
                for (const DWORD shortSize : {DWORD{0}, static_cast<DWORD>(level.needed - 1)}) {
                    std::vector<BYTE> buffer(level.needed);
                    DWORD needed = 0;
                    DWORD returned = 77;
                    EXPECT_FALSE(monitor->PEnumPorts(level.level, buffer.data(), shortSize, &needed, &returned));
                    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
                    EXPECT_EQ(needed, level.needed);
                }
            }
            std::vector<BYTE> buffer(level.needed + extra, 0xCC);
            DWORD needed = 0;
            DWORD returned = 0;
            ASSERT_TRUE(monitor->PEnumPorts(level.level, buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
                                            &returned));
            EXPECT_EQ(needed, level.needed);
            const BYTE* begin = buffer.data();
            const BYTE* end = begin + buffer.size();
            const auto inside = [&](const char16_t* text) {
                const auto* at = reinterpret_cast<const BYTE*>(text);
                return at >= begin && at < end && reinterpret_cast<std::uintptr_t>(text) % 2 == 0;
            };
            if (level.level == 3) {
                EXPECT_EQ(returned, 0u);
                continue;
            }
            ASSERT_EQ(returned, 2u);
            for (std::size_t i = 0; i < 2; ++i) {
                if (level.level == 1) {
                    PORT_INFO_1W info;
                    std::memcpy(&info, begin + i * sizeof(info), sizeof(info));
                    ASSERT_TRUE(inside(info.pName));
                    EXPECT_EQ(std::u16string(info.pName), names[i]);
                } else {
                    PORT_INFO_2W info;
                    std::memcpy(&info, begin + i * sizeof(info), sizeof(info));
                    ASSERT_TRUE(inside(info.pPortName) && inside(info.pMonitorName) && inside(info.pDescription));
                    EXPECT_EQ(std::u16string(info.pPortName), names[i]);
                    EXPECT_EQ(std::u16string(info.pMonitorName), monitorName);
                    EXPECT_EQ(std::u16string(info.pDescription), description);
                    EXPECT_EQ(info.fPortType, 0u);
                    EXPECT_EQ(info.Reserved, 0u);
                }
            }
        }
    }
}

TEST_F(PortMonitorTest, AnEmptyListNeedsNoBuffer) {
    auto monitor = MakeMonitor();
    for (const DWORD level : {1u, 2u, 3u}) {
        DWORD needed = 9;
        DWORD returned = 9;
        EXPECT_TRUE(monitor->PEnumPorts(level, nullptr, 0, &needed, &returned)) << level;
        EXPECT_EQ(needed, 0u);
        EXPECT_EQ(returned, 0u);
    }
}

TEST_F(PortMonitorTest, OpenHandlesAreCountedAndChecked) {
    auto monitor = MakeMonitor();
    ASSERT_TRUE(monitor->AddNewPort(Raw(u"h", u"9100"), false).Added());
    HANDLE first = nullptr;
    HANDLE second = nullptr;
    ASSERT_TRUE(monitor->POpenPort(u"H_9100", &first));
    ASSERT_TRUE(monitor->POpenPort(u"h_9100", &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(monitor->OpenHandleCount(), 2u);
    HANDLE none = nullptr;
    EXPECT_FALSE(monitor->POpenPort(u"other_1", &none));
    EXPECT_TRUE(monitor->PClosePort(first));
    EXPECT_EQ(monitor->OpenHandleCount(), 1u);
    EXPECT_NE(monitor->PortFromHandle(first), nullptr);
    EXPECT_TRUE(monitor->PClosePort(first));
    EXPECT_EQ(monitor->PortFromHandle(first), nullptr);
    EXPECT_TRUE(monitor->PClosePort(first));
    int local = 0;
    EXPECT_EQ(monitor->PortFromHandle(&local), nullptr);
}

TEST_F(PortMonitorTest, DeletesOnlyAPortNobodyUses) {
    auto script = std::make_shared<testing::FakeScript>();
    auto monitor = MakeMonitor(platform::DefaultClock(), script);
    ASSERT_TRUE(monitor->AddNewPort(Raw(u"h", u"9100"), false).Added());
    SetRegString(kRoot + "\\h_9100\\below", "x", "y");
    HANDLE handle = nullptr;
    ASSERT_TRUE(monitor->POpenPort(u"h_9100", &handle));
    EXPECT_FALSE(monitor->PDeletePort(nullptr, nullptr, u"h_9100", Interactive::Yes));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_FALSE(monitor->AutoDeletePort(u"h_9100"));
    monitor->PClosePort(handle);

    EXPECT_FALSE(monitor->PDeletePort(nullptr, nullptr, u"nothing_1", Interactive::Yes));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);
    EXPECT_NE(LogText().find("PortMonitor::PDeletePort could not delete: nothing_1"), std::string::npos);

    ASSERT_TRUE(monitor->AddNewPort(std::make_unique<testing::FakeTransport>(script, u"fake1"), false).Added());
    script->mayDelete = false;
    EXPECT_FALSE(monitor->PDeletePort(nullptr, nullptr, u"fake1", Interactive::Yes));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);
    EXPECT_TRUE(monitor->AutoDeletePort(u"fake1"));  // not asked: nobody to ask

    EXPECT_TRUE(monitor->PDeletePort(nullptr, nullptr, u"H_9100", Interactive::Yes));
    EXPECT_FALSE(RegKeyExists(kRoot + "\\h_9100"));
    EXPECT_TRUE(monitor->PortNames().empty());
}

TEST_F(PortMonitorTest, OneConfigurationAtATime) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> opened;
    m_desktop.OnDialog([&opened, released](MonitorDialog&, std::stop_token) {
        opened.set_value();
        released.wait();
        return false;
    });
    auto monitor = MakeMonitor();
    ASSERT_TRUE(monitor->AddNewPort(Raw(u"h", u"9100"), false).Added());
    ASSERT_TRUE(monitor->AddNewPort(Raw(u"g", u"9100"), false).Added());
    auto configure = std::async(std::launch::async, [&] { return monitor->PConfigurePort(nullptr, nullptr, u"h_9100"); });
    opened.get_future().wait();
    EXPECT_EQ(m_desktop.Dialogs(), std::vector<UINT>{kPortConfigDialog});
    EXPECT_FALSE(monitor->PDeletePort(nullptr, nullptr, u"h_9100", Interactive::Yes));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_FALSE(monitor->AutoDeletePort(u"h_9100"));
    EXPECT_TRUE(monitor->PConfigurePort(nullptr, nullptr, u"g_9100"));
    ASSERT_EQ(m_desktop.Messages().size(), 1u);
    EXPECT_EQ(m_desktop.Messages()[0].style, MB_ICONINFORMATION | MB_SETFOREGROUND);
    release.set_value();
    EXPECT_TRUE(configure.get());
    EXPECT_FALSE(monitor->PConfigurePort(nullptr, nullptr, u"nothing_1"));
    EXPECT_TRUE(monitor->PDeletePort(nullptr, nullptr, u"h_9100", Interactive::Yes));
}

// The status of a port goes to the spooler after the monitor's lock is
// left: a spooler that needs the monitor at that moment is not blocked.
TEST_F(PortMonitorTest, StatusReportsDoNotHoldTheLockWhileTheSpoolerWorks) {
    auto monitor = MakeMonitor();
    ASSERT_TRUE(monitor->AddNewPort(Raw(u"h", u"9100"), false).Added());
    m_spooler.AddPrinter("P1", "h_9100");
    EXPECT_FALSE(monitor->SetPortStatus(u"h_9100", PRINTER_STATUS_OFFLINE));  // not open: no report
    HANDLE handle = nullptr;
    ASSERT_TRUE(monitor->POpenPort(u"h_9100", &handle));
    std::atomic<bool> enumerated{false};
    m_spooler.OnEnumPrinters([&] {
        auto other = std::async(std::launch::async, [&] {
            DWORD needed = 0;
            DWORD returned = 0;
            return monitor->PEnumPorts(1, nullptr, 0, &needed, &returned) || needed > 0;
        });
        enumerated = other.wait_for(5s) == std::future_status::ready && other.get();
    });
    EXPECT_TRUE(monitor->SetPortStatus(u"H_9100", PRINTER_STATUS_OFFLINE));
    EXPECT_TRUE(enumerated);
    EXPECT_EQ(m_spooler.PrinterStatuses("P1"), std::vector<DWORD>{PRINTER_STATUS_OFFLINE});
    m_spooler.OnEnumPrinters(nullptr);
}

}  // namespace
}  // namespace velkmon
