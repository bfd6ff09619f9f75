// The monitor as the spooler hosts it: velkmon.so loaded by the spooler's
// engine (in this process, and in spoolerd), ports made by the main
// program's hand-off, jobs printed through a RAW port to a TCP printer on
// loopback, byte for byte, with the printer away, resetting, and the
// monitor reloaded.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "monitor/tests/MonitorTestSupport.h"
#include "platform/kernel/Kernel.h"
#include "platform/spooler/SpoolerEngine.h"
#include "platform/spooler/WinSpool.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/testing/BuildTree.h"
#include "platform/win/Clock.h"
#include "platform/win/MachineRoot.h"
#include "tools/netns/ChildProcess.h"
#include "tools/simulator-raw/PrintClient.h"
#include "tools/simulator-raw/RawSink.h"

namespace velkmon {
namespace {

using namespace std::chrono_literals;
using platform::spooler::EngineOptions;
using platform::spooler::SpoolerEngine;
using platform::spooler::testing::EventRecorder;
using platform::spooler::testing::JobCommand;
using platform::spooler::testing::PortNames;
using testing::GetRegString;
using testing::kHandOffKey;
using testing::kMonitorRootNarrow;
using testing::kWait;
using testing::SetRegDword;
using testing::SetRegString;

using rawsink::kMonitorName;
constexpr const char* kDriver = "Velk Test Driver";

std::filesystem::path VelkmonLibrary() { return rawsink::BuiltMonitorLibrary(); }

std::string EveryByteValue(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return data;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The spooler calls of the main program, through this process's winspool.
void InstallMonitor() {
    std::string error;
    ASSERT_TRUE(rawsink::InstallMonitor(VelkmonLibrary(), error)) << error;
}

void InstallDriver() {
    std::string error;
    ASSERT_TRUE(rawsink::InstallPlaceholderDriver(kDriver, error)) << error;
}

std::string HandOffPort(const std::string& address, const std::string& portNumber, const std::string& serial) {
    std::string error;
    const auto name = rawsink::HandOffRawPort(address, portNumber, serial, error);
    EXPECT_TRUE(name.has_value()) << error;
    return name.value_or("");
}

void AddPrinterOn(const std::string& printer, const std::string& port) {
    std::string error;
    ASSERT_TRUE(rawsink::AddPrinterOnPort(printer, port, kDriver, error)) << error;
}

DWORD Print(const std::string& printer, const std::string& data) {
    std::string error;
    const auto job = rawsink::PrintRaw(printer, data, error);
    EXPECT_TRUE(job.has_value()) << error;
    return job.value_or(0);
}

std::string MonitorLogText() {
    std::ifstream file(platform::FolderPath(platform::Folder::Windows) / "velkprmon.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class EndToEndTest : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        testing::InstallMonitorLanguage();
        std::string error;
        ASSERT_TRUE(m_sink.Start(error)) << error;
        m_port = std::to_string(m_sink.Port());
        m_portName = "127.0.0.1_" + m_port;
    }
    void TearDown() override {
        StopEngine();
        platform::SetDefaultClock(nullptr);
    }
    void StartEngine() {
        EngineOptions options;
        options.retryPause = 200ms;
        m_engine = std::make_unique<SpoolerEngine>(options);
        m_engine->SetObserver(&m_recorder);
        platform::spooler::BindSpooler(m_engine.get());
        ASSERT_EQ(m_engine->Start(), ERROR_SUCCESS);
    }
    void StopEngine() {
        if (m_engine == nullptr) return;
        EXPECT_TRUE(m_engine->Shutdown(30s));
        platform::spooler::BindSpooler(nullptr);
        m_engine.reset();
    }
    // Monitor, driver, a port by hand-off and printer P1 on it.
    void SetUpPrinter() {
        StartEngine();
        InstallMonitor();
        InstallDriver();
        EXPECT_TRUE(PortNames(kMonitorName).empty());
        ASSERT_EQ(HandOffPort("127.0.0.1", m_port, "0000AA112233"), m_portName);
        for (const char* value : {"IP Number", "Port Name", "Port Type", "Serial Number"}) {
            EXPECT_FALSE(GetRegString(kHandOffKey, value).has_value()) << value;
        }
        EXPECT_EQ(PortNames(kMonitorName), std::vector<std::string>{m_portName});
        AddPrinterOn("P1", m_portName);
    }
    std::string PortKey() const { return std::string(kMonitorRootNarrow) + "\\" + m_portName; }

    rawsink::RawSink m_sink;
    std::string m_port;
    std::string m_portName;
    EventRecorder m_recorder{60s};  // its jobs are several MiB each
    std::unique_ptr<SpoolerEngine> m_engine;
};

TEST_F(EndToEndTest, PrintsAJobOfEveryByteValue) {
    SetUpPrinter();
    const std::string data = EveryByteValue(6 * 1024 * 1024 + 3);
    const DWORD job = Print("P1", data);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(m_recorder.WaitForRemoved(job));
    ASSERT_TRUE(m_sink.WaitForJobsEnded(1, kWait));
    const auto jobs = m_sink.Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].complete);
    EXPECT_EQ(jobs[0].bytes, Bytes(data));
    const auto statuses = m_recorder.PrinterStatuses("P1");
    const auto printing = std::find(statuses.begin(), statuses.end(), PRINTER_STATUS_PRINTING);
    ASSERT_NE(printing, statuses.end());
    EXPECT_NE(std::find(printing, statuses.end(), 0u), statuses.end());
    const auto jobStatuses = m_recorder.JobStatuses(job);
    EXPECT_TRUE(std::any_of(jobStatuses.begin(), jobStatuses.end(),
                            [](DWORD status) { return (status & JOB_STATUS_PRINTED) != 0; }));
}

TEST_F(EndToEndTest, SurvivesAPrinterThatIsAwayOrResets) {
    // Scaled time: the 20-second stall limit passes in a tenth of a second.
    platform::ScaledClock fast(200.0);
    platform::SetDefaultClock(&fast);
    SetRegDword(kMonitorRootNarrow, "PortTimeOut", 20);
    SetRegString(kMonitorRootNarrow, "PortPopUp", "true");
    SetUpPrinter();

    // Away: not available, then waiting; the pop-up has no desktop here.
    m_sink.Stop();
    const DWORD lost = Print("P1", EveryByteValue(100000));
    ASSERT_TRUE(m_recorder.WaitUntil([&] {
        const auto& statuses = m_recorder.PrinterStatusesLocked("P1");
        const auto away = std::find(statuses.begin(), statuses.end(), PRINTER_STATUS_NOT_AVAILABLE);
        return away != statuses.end() && std::find(away, statuses.end(), PRINTER_STATUS_WAITING) != statuses.end();
    }));
    // The pop-up runs on a thread of its own: its line comes a moment later.
    platform::SteadyClock realTime;
    for (int i = 0; i < 200 && MonitorLogText().find("no desktop for dialog 109") == std::string::npos; ++i) {
        realTime.SleepFor(50ms);
    }
    EXPECT_NE(MonitorLogText().find("no desktop for dialog 109"), std::string::npos);
    ASSERT_TRUE(JobCommand("P1", lost, JOB_CONTROL_CANCEL));
    ASSERT_TRUE(m_recorder.WaitForRemoved(lost));

    // Back: the next job goes through whole, on one connection.
    std::string error;
    ASSERT_TRUE(m_sink.Start(error)) << error;
    const std::string second = EveryByteValue(2 * 1024 * 1024);
    const DWORD printed = Print("P1", second);
    ASSERT_TRUE(m_recorder.WaitForRemoved(printed));
    ASSERT_TRUE(m_sink.WaitForJobsEnded(1, kWait));
    EXPECT_EQ(m_sink.ConnectionCount(), 1u);
    EXPECT_EQ(m_sink.Jobs()[0].bytes, Bytes(second));

    // A reset in the middle: the job is restarted and comes whole again.
    m_sink.ResetNextAfter(512 * 1024);
    const std::string third = EveryByteValue(8 * 1024 * 1024);
    const DWORD restarted = Print("P1", third);
    ASSERT_TRUE(m_recorder.WaitForRemoved(restarted));
    ASSERT_TRUE(m_sink.WaitForJobsEnded(3, kWait));
    const auto jobs = m_sink.Jobs();
    ASSERT_GE(jobs.size(), 3u);
    EXPECT_TRUE(jobs[1].reset);
    EXPECT_TRUE(jobs.back().complete);
    EXPECT_EQ(jobs.back().bytes, Bytes(third));
}

TEST_F(EndToEndTest, AReloadKeepsEveryPortValue) {
    SetUpPrinter();
    StopEngine();
    StartEngine();
    EXPECT_EQ(PortNames(kMonitorName), std::vector<std::string>{m_portName});
    EXPECT_EQ(GetRegString(PortKey(), "Interface"), "RAW (TCP/IP)");
    EXPECT_EQ(GetRegString(PortKey(), "IP Number"), "127.0.0.1");
    EXPECT_EQ(GetRegString(PortKey(), "Port Name"), m_port);
    EXPECT_EQ(GetRegString(PortKey(), "Serial Number"), "0000AA112233");
    const std::string data = EveryByteValue(300000);
    const DWORD job = Print("P1", data);
    ASSERT_TRUE(m_recorder.WaitForRemoved(job));
    ASSERT_TRUE(m_sink.WaitForJobsEnded(1, kWait));
    EXPECT_EQ(m_sink.Jobs()[0].bytes, Bytes(data));
}

// The same through spoolerd, this process being its client.
TEST_F(EndToEndTest, PrintsThroughSpoolerd) {
    const auto start = [] {
        auto daemon = netns::ChildProcess::Start({platform::testing::BuildProgram("spoolerd").string()});
        EXPECT_TRUE(daemon.has_value());
        if (daemon) {
            EXPECT_TRUE(daemon->WaitForOutput("spoolerd ready", kWait)) << daemon->Output();
        }
        return daemon;
    };
    auto daemon = start();
    ASSERT_TRUE(daemon);
    InstallMonitor();
    InstallDriver();
    ASSERT_EQ(HandOffPort("127.0.0.1", m_port, "0000AA112233"), m_portName);
    AddPrinterOn("P1", m_portName);
    const std::string data = EveryByteValue(5 * 1024 * 1024);
    ASSERT_NE(Print("P1", data), 0u);
    ASSERT_TRUE(m_sink.WaitForJobsEnded(1, kWait));
    EXPECT_EQ(m_sink.Jobs()[0].bytes, Bytes(data));
    EXPECT_EQ(daemon->Signal(SIGTERM, kWait), 0);
    daemon.reset();

    // Restarted, it loads the monitor again, which finds its port again.
    auto restarted = start();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(PortNames(kMonitorName), std::vector<std::string>{m_portName});
    EXPECT_EQ(GetRegString(PortKey(), "Serial Number"), "0000AA112233");
    ASSERT_NE(Print("P1", data), 0u);
    ASSERT_TRUE(m_sink.WaitForJobsEnded(2, kWait));
    EXPECT_EQ(m_sink.Jobs()[1].bytes, Bytes(data));
    EXPECT_EQ(restarted->Signal(SIGTERM, kWait), 0);
}

}  // namespace
}  // namespace velkmon
