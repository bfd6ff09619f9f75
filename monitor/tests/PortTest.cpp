#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <vector>

#include "monitor/ContinueDlg.h"
#include "monitor/Port.h"
#include "monitor/PortMonitor.h"
#include "monitor/RAWPortInterface.h"
#include "monitor/tests/MonitorTestSupport.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/OsInfo.h"
#include "tools/simulator-raw/RawSink.h"

namespace velkmon {
namespace {

using namespace std::chrono_literals;
using testing::FakeScript;
using testing::FakeTransport;
using testing::kWait;
using testing::Step;

bool Contains(const std::vector<DWORD>& values, DWORD value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

TEST(PortTables, JobStatusFollowsThePrinterStatusExactly) {
    struct Case {
        DWORD printer;
        DWORD job;
    };
    const Case cases[] = {
        {PRINTER_STATUS_ERROR, JOB_STATUS_ERROR},
        {PRINTER_STATUS_NOT_AVAILABLE, JOB_STATUS_ERROR},
        {PRINTER_STATUS_WAITING, JOB_STATUS_ERROR},
        {PRINTER_STATUS_NO_TONER, JOB_STATUS_ERROR},
        {PRINTER_STATUS_USER_INTERVENTION, JOB_STATUS_ERROR},
        {PRINTER_STATUS_OUT_OF_MEMORY, JOB_STATUS_ERROR},
        {PRINTER_STATUS_PAPER_JAM, JOB_STATUS_PAPEROUT},
        {PRINTER_STATUS_PAPER_OUT, JOB_STATUS_PAPEROUT},
        {PRINTER_STATUS_MANUAL_FEED, JOB_STATUS_PAPEROUT},
        {PRINTER_STATUS_PAPER_PROBLEM, JOB_STATUS_PAPEROUT},
        {PRINTER_STATUS_OUTPUT_BIN_FULL, JOB_STATUS_PAPEROUT},
        {PRINTER_STATUS_OFFLINE, JOB_STATUS_OFFLINE},
        {PRINTER_STATUS_DOOR_OPEN, JOB_STATUS_OFFLINE},
        {PRINTER_STATUS_BUSY, JOB_STATUS_PRINTING},
        {PRINTER_STATUS_PRINTING, JOB_STATUS_PRINTING},
        {PRINTER_STATUS_PROCESSING, JOB_STATUS_PRINTING},
        {PRINTER_STATUS_INITIALIZING, JOB_STATUS_PRINTING},
        {PRINTER_STATUS_WARMING_UP, JOB_STATUS_PRINTING},
        {PRINTER_STATUS_POWER_SAVE, JOB_STATUS_PRINTING},
        {0, 0},
        {PRINTER_STATUS_TONER_LOW, 0},
        {PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_OFFLINE, 0},
        {PRINTER_STATUS_PRINTING | PRINTER_STATUS_TONER_LOW, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        EXPECT_EQ(Port::JobStatusFromPrinterStatus(c.printer), c.job);
    }
}

TEST(PortTables, StatusTextHasOneIdPerStatus) {
    const std::pair<DWORD, UINT> cases[] = {
        {0x2, 4112},      {0x8, 4113},      {0x10, 4133},     {0x20, 4114},     {0x40, 4115},
        {0x80, 4132},     {0x200, 4116},    {0x400, 4117},    {0x800, 4118},    {0x1000, 4131},
        {0x2000, 4119},   {0x4000, 4120},   {0x8000, 4121},   {0x10000, 4122},  {0x20000, 4123},
        {0x40000, 4124},  {0x100000, 4125}, {0x200000, 4126}, {0x400000, 4127}, {0x1000000, 4130},
        {0, 4112},        {0x1, 4112},      {0x12, 4112},     {0x2000000, 4112},
    };
    for (const auto& [status, id] : cases) EXPECT_EQ(Port::StatusTextId(status), id) << status;
}

TEST(PortTables, PortListsAreMatchedByWholeEntries) {
    struct Case {
        const char16_t* list;
        bool names;
    };
    const Case cases[] = {
        {u"lp@ps1", true},          {u"LPT1:,lp@ps1", true},   {u"a, lp@ps1 ,b", true}, {u"LP@PS1", true},
        {u"lp@ps10", false},        {u"lp@ps", false},         {u"xlp@ps1", false},     {u"", false},
        {u",,", false},             {u"lp@ps10,lp@ps1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Port::PortListNames(c.list, u"lp@ps1"), c.names) << testing::Narrow(c.list);
}

class PortTest : public testing::MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        m_spooler.AddPrinter("P1", "fake1");
        m_spooler.AddJob(7, "P1", "Report");
        testing::SetRegDword(testing::kMonitorRootNarrow, "PortTimeOut", 20);
    }
    void TearDown() override {
        platform::SetOsTypeForTesting(std::nullopt);
        MonitorTest::TearDown();
    }
    std::shared_ptr<Port> Open(PortMonitor& monitor, const char16_t* name = u"fake1") {
        // An earlier round of a test may have stored it: then it was restored.
        const auto added = monitor.AddNewPort(std::make_unique<FakeTransport>(m_script, name), false);
        EXPECT_TRUE(added.Added() || added.outcome == AddResult::Outcome::Exists);
        HANDLE handle = nullptr;
        EXPECT_TRUE(monitor.POpenPort(name, &handle));
        return monitor.PortFromHandle(handle);
    }
    static BOOL Start(Port& port, DWORD jobId = 7, const char16_t* document = u"Report") {
        DOC_INFO_1W info{const_cast<char16_t*>(document), nullptr, nullptr};
        return port.StartDoc(u"P1", jobId, 1, reinterpret_cast<BYTE*>(&info));
    }
    std::vector<std::string> Calls() { return m_script->Calls(); }
    bool Called(const std::string& call) {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    std::shared_ptr<FakeScript> m_script = std::make_shared<FakeScript>();
    platform::ScaledClock m_fast{200.0};
};

TEST_F(PortTest, PrintsAJobAndMarksItSentToThePrinter) {
    auto monitor = MakeMonitor(m_fast, m_script);
    auto port = Open(*monitor);
    EXPECT_TRUE(Start(*port));
    const BYTE data[100] = {};
    DWORD written = 0;
    EXPECT_TRUE(port->Write(data, sizeof(data), &written));
    EXPECT_EQ(written, sizeof(data));
    EXPECT_TRUE(port->EndDoc());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"StartDoc", "Write", "EndDoc"}));
    EXPECT_EQ(m_spooler.PrinterStatuses("P1"), (std::vector<DWORD>{PRINTER_STATUS_PRINTING, 0}));
    const auto job = m_spooler.Job(7);
    EXPECT_EQ(job.commands, std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER});
    EXPECT_TRUE(Contains(job.requestedStatuses, JOB_STATUS_PRINTING));
}

TEST_F(PortTest, DropsDataWhileNoJobIsStarted) {
    auto monitor = MakeMonitor(m_fast, m_script);
    auto port = Open(*monitor);
    const BYTE data[10] = {};
    DWORD written = 0;
    EXPECT_TRUE(port->Write(data, sizeof(data), &written));
    EXPECT_EQ(written, sizeof(data));
    DWORD read = 5;
    BYTE buffer[4];
    EXPECT_TRUE(port->Read(buffer, sizeof(buffer), &read));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(PortTest, SetsThePrintersOfItsPortOnlyOnChanges) {
    m_spooler.AddPrinter("P2", "a, FAKE1 ,b");
    m_spooler.AddPrinter("P3", "fake10");
    auto monitor = MakeMonitor(m_fast, m_script);
    auto port = Open(*monitor);
    port->SetStatus(0);  // already 0: no printer touched
    EXPECT_EQ(m_spooler.EnumPrintersCalls(), 0);
    port->SetStatus(PRINTER_STATUS_OFFLINE);
    const int calls = m_spooler.EnumPrintersCalls();
    EXPECT_GT(calls, 0);
    port->SetStatus(PRINTER_STATUS_OFFLINE);
    EXPECT_EQ(m_spooler.EnumPrintersCalls(), calls);
    EXPECT_EQ(m_spooler.PrinterStatuses("P1"), std::vector<DWORD>{PRINTER_STATUS_OFFLINE});
    EXPECT_EQ(m_spooler.PrinterStatuses("P2"), std::vector<DWORD>{PRINTER_STATUS_OFFLINE});
    EXPECT_TRUE(m_spooler.PrinterStatuses("P3").empty());

    // While a job runs, 0 means printing.
    ASSERT_TRUE(Start(*port));
    port->SetStatus(0);
    EXPECT_EQ(port->GetStatus(), PRINTER_STATUS_PRINTING);
    EXPECT_EQ(m_spooler.PrinterStatuses("P1").back(), PRINTER_STATUS_PRINTING);
}

// A deleted job ends the running operation within a cycle of the wait,
// whatever the job carries, or when it has left the queue altogether.
TEST_F(PortTest, ACancelledJobEndsTheWaitAndDropsTheRest) {
    struct Case {
        const char* name;
        std::function<void(testing::FakeSpooler&)> cancel;
    };
    const Case cases[] = {
        {"deleting", [](testing::FakeSpooler& s) { s.SetJobStatus(7, JOB_STATUS_DELETING); }},
        {"deleting with a status text", [](testing::FakeSpooler& s) { s.SetJobStatus(7, JOB_STATUS_DELETING, "busy"); }},
        {"restarted", [](testing::FakeSpooler& s) { s.SetJobStatus(7, JOB_STATUS_RESTART); }},
        {"gone from the queue", [](testing::FakeSpooler& s) { s.RemoveJob(7); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_spooler.AddJob(7, "P1", "Report");
        m_script = std::make_shared<FakeScript>();
        m_script->Push(m_script->startDoc, {Step::Hang});
        auto monitor = MakeMonitor(m_fast, m_script);
        auto port = Open(*monitor);
        auto start = std::async(std::launch::async, [&] { return Start(*port); });
        EXPECT_EQ(start.wait_for(200ms), std::future_status::timeout);
        c.cancel(m_spooler);
        ASSERT_EQ(start.wait_for(kWait), std::future_status::ready);
        EXPECT_TRUE(start.get());
        EXPECT_EQ(m_script->aborts, 1);
        const BYTE data[10] = {};
        DWORD written = 0;
        EXPECT_TRUE(port->Write(data, sizeof(data), &written));
        EXPECT_EQ(written, sizeof(data));
        EXPECT_TRUE(port->EndDoc());
        EXPECT_EQ(Calls(), (std::vector<std::string>{"StartDoc", "Abort"}));
        EXPECT_EQ(port->GetStatus(), 0u);
    }
}

TEST_F(PortTest, SeesACancelWhileDataFlows) {
    m_script->Push(m_script->write, {Step::HangWithProgress});
    auto monitor = MakeMonitor(m_fast, m_script);
    auto port = Open(*monitor);
    ASSERT_TRUE(Start(*port));
    const BYTE data[10] = {};
    DWORD written = 0;
    auto write = std::async(std::launch::async, [&] { return port->Write(data, sizeof(data), &written); });
    EXPECT_EQ(write.wait_for(200ms), std::future_status::timeout);
    m_spooler.SetJobStatus(7, JOB_STATUS_DELETING);
    ASSERT_EQ(write.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(write.get());
    EXPECT_TRUE(port->EndDoc());
    EXPECT_TRUE(m_spooler.Job(7).commands.empty());  // not reported as printed
}

TEST_F(PortTest, StallMarksThePrinterWaitingAndShowsOnePopUp) {
    testing::SetRegString(testing::kMonitorRootNarrow, "PortPopUp", "true");
    std::promise<void> release;
    auto released = release.get_future().share();
    m_desktop.OnDialog([released](MonitorDialog&, std::stop_token) {
        released.wait();
        return false;
    });
    m_script->Push(m_script->write, {Step::Hang});
    platform::FakeClock clock;
    auto monitor = MakeMonitor(clock, m_script);
    auto port = Open(*monitor);
    ASSERT_TRUE(Start(*port));
    const BYTE data[10] = {};
    DWORD written = 0;
    auto write = std::async(std::launch::async, [&] { return port->Write(data, sizeof(data), &written); });
    // Moves the port's clock on, a cycle at a time, until `condition` holds.
    const auto advanceUntil = [&](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            clock.WaitForSleepers(1, 1s);
            clock.Advance(1010ms);
        }
        return condition();
    };
    ASSERT_TRUE(advanceUntil([&] { return Contains(m_spooler.PrinterStatuses("P1"), PRINTER_STATUS_WAITING); }));
    ASSERT_TRUE(m_desktop.WaitForDialogs(1));
    // Seventy seconds of cycles, more than three stall limits, while the
    // pop-up is open: no second one.
    const int checks = m_spooler.GetJobCalls();
    ASSERT_TRUE(advanceUntil([&] { return m_spooler.GetJobCalls() >= checks + 70; }));
    EXPECT_EQ(m_desktop.Dialogs(), std::vector<UINT>{kContinueDialog});
    EXPECT_TRUE(port->IsPopUpShown());
    release.set_value();
    m_spooler.SetJobStatus(7, JOB_STATUS_DELETING);
    ASSERT_TRUE(advanceUntil([&] { return write.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_TRUE(write.get());
    EXPECT_TRUE(port->EndDoc());
}

TEST_F(PortTest, PopUpCancelsTheJobItWasShownFor) {
    testing::SetRegString(testing::kMonitorRootNarrow, "PortPopUp", "true");
    m_desktop.OnDialog([](MonitorDialog& dialog, std::stop_token) {
        auto& question = static_cast<ContinueDlg&>(dialog);
        EXPECT_EQ(question.Document().Text(), u"Report");
        EXPECT_EQ(question.Printer().Text(), u"P1");
        question.SetAnswer(true, false);
        return true;
    });
    m_script->Push(m_script->write, {Step::Hang});
    auto monitor = MakeMonitor(m_fast, m_script);
    auto port = Open(*monitor);
    ASSERT_TRUE(Start(*port));
    const BYTE data[10] = {};
    DWORD written = 0;
    EXPECT_TRUE(port->Write(data, sizeof(data), &written));  // ends once the pop-up cancelled the job
    EXPECT_TRUE(Contains(m_spooler.Job(7).commands, JOB_CONTROL_CANCEL));
    EXPECT_EQ(testing::GetRegString(testing::kMonitorRootNarrow, "PortPopUp"), "false");
}

TEST_F(PortTest, AFailedWriteRestartsTheJobOrFailsTheCall) {
    for (const bool restartRefused : {false, true}) {
        SCOPED_TRACE(restartRefused ? "restart refused" : "restart");
        m_spooler.AddJob(7, "P1", "Report");
        if (restartRefused) m_spooler.RefuseCommand(JOB_CONTROL_RESTART);
        m_script = std::make_shared<FakeScript>();
        m_script->Push(m_script->write, {Step::Fail});
        auto monitor = MakeMonitor(m_fast, m_script);
        auto port = Open(*monitor);
        ASSERT_TRUE(Start(*port));
        const BYTE data[10] = {};
        DWORD written = 0;
        // A job that can be neither sent nor restarted must not pass as printed.
        EXPECT_EQ(port->Write(data, sizeof(data), &written), restartRefused ? FALSE : TRUE);
        EXPECT_EQ(Contains(m_spooler.Job(7).commands, JOB_CONTROL_RESTART), !restartRefused);
        EXPECT_TRUE(port->Write(data, sizeof(data), &written));  // dropped: not connected
        EXPECT_TRUE(port->EndDoc());
        EXPECT_EQ(Calls(), (std::vector<std::string>{"StartDoc", "Write"}));
        EXPECT_EQ(port->GetStatus(), 0u);
    }
}

TEST_F(PortTest, RetriesARefusedStartAfterThePause) {
    m_script->Push(m_script->startDoc, {Step::Refuse, Step::Fail, Step::Succeed});
    auto monitor = MakeMonitor(m_fast, m_script);
    auto port = Open(*monitor);
    EXPECT_TRUE(Start(*port));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"StartDoc", "StartDoc", "StartDoc"}));
    const std::string log = LogText();
    EXPECT_NE(log.find("Port::StartDoc:  CommandError"), std::string::npos);
    EXPECT_NE(log.find("Port::StartDoc NotSuccessful"), std::string::npos);
}

TEST_F(PortTest, CancelsEveryJobItCannotPrint) {
    struct Case {
        const char* name;
        const char16_t* document;
    };
    for (const auto& c : {Case{"named", u"Report"}, Case{"without a name", u""}}) {
        SCOPED_TRACE(c.name);
        m_spooler.AddJob(7, "P1", "Report");
        m_script = std::make_shared<FakeScript>();
        m_script->protocolAvailable = false;
        auto monitor = MakeMonitor(m_fast, m_script);
        auto port = Open(*monitor);
        EXPECT_TRUE(Start(*port, 7, c.document));
        EXPECT_EQ(m_spooler.Job(7).commands, std::vector<DWORD>{JOB_CONTROL_CANCEL});
        EXPECT_TRUE(Calls().empty());
    }
}

TEST_F(PortTest, Windows95PrinterCreationIsNoJob) {
    platform::SetOsTypeForTesting(1);
    auto monitor = MakeMonitor(m_fast, m_script);
    auto port = Open(*monitor);
    EXPECT_TRUE(Start(*port, 0, u""));
    EXPECT_EQ(Calls(), std::vector<std::string>{"OnPrinterCreated"});
}

TEST_F(PortTest, KeepsTheSpoolersBitsWhenItSetsTheJobStatus) {
    m_spooler.SetJobStatus(7, JOB_STATUS_PAUSED);
    auto monitor = MakeMonitor(m_fast, m_script);
    auto port = Open(*monitor);
    ASSERT_TRUE(Start(*port));
    const auto requested = m_spooler.Job(7).requestedStatuses;
    ASSERT_FALSE(requested.empty());
    for (const DWORD status : requested) EXPECT_NE(status & JOB_STATUS_PAUSED, 0u) << status;
}

TEST_F(PortTest, ReadReportsItsOutcome) {
    m_script->Push(m_script->read, {Step::Refuse, Step::Fail, Step::Sync});
    auto monitor = MakeMonitor(m_fast, m_script);
    auto port = Open(*monitor);
    ASSERT_TRUE(Start(*port));
    BYTE buffer[8];
    DWORD read = 0;
    SetLastError(99);
    EXPECT_FALSE(port->Read(buffer, sizeof(buffer), &read));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(port->Read(buffer, sizeof(buffer), &read));
    EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
    EXPECT_TRUE(port->Read(buffer, sizeof(buffer), &read));
}

TEST_F(PortTest, ASynchronousTransportNeedsNoClockToPass) {
    // The clock never moves: any wait on it would hang.
    platform::FakeClock frozen;
    m_script->Push(m_script->startDoc, {Step::Sync});
    m_script->Push(m_script->write, {Step::Sync});
    m_script->Push(m_script->endDoc, {Step::Succeed});
    auto monitor = MakeMonitor(frozen, m_script);
    auto port = Open(*monitor);
    auto job = std::async(std::launch::async, [&] {
        const BYTE data[4] = {};
        DWORD written = 0;
        return Start(*port) && port->Write(data, sizeof(data), &written) && port->EndDoc();
    });
    ASSERT_EQ(job.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(job.get());
}

// The RAW transport against a real TCP peer, through the port.
class RawJobTest : public testing::MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_sink.Start(error)) << error;
        m_name = u"127.0.0.1_" + WString::FromInteger(m_sink.Port());
        m_spooler.AddPrinter("P1", m_name.Narrow());
        m_spooler.AddJob(7, "P1", "Report");
        testing::SetRegDword(testing::kMonitorRootNarrow, "PortTimeOut", 20);
        m_monitor = MakeMonitor(m_fast);
        auto raw = std::make_unique<RAWPortInterface>();
        raw->SetPortName(m_name);
        ASSERT_TRUE(m_monitor->AddNewPort(std::move(raw), false).Added());
        HANDLE handle = nullptr;
        ASSERT_TRUE(m_monitor->POpenPort(m_name, &handle));
        m_port = m_monitor->PortFromHandle(handle);
    }
    void TearDown() override {
        m_port.reset();
        m_monitor.reset();
        MonitorTest::TearDown();
    }
    BOOL Start() {
        DOC_INFO_1W info{const_cast<char16_t*>(u"Report"), nullptr, nullptr};
        return m_port->StartDoc(u"P1", 7, 1, reinterpret_cast<BYTE*>(&info));
    }
    static std::vector<BYTE> EveryByteValue(std::size_t size) {
        std::vector<BYTE> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i ^ (i >> 8) ^ (i >> 16));
        return data;
    }

    rawsink::RawSink m_sink;
    platform::ScaledClock m_fast{200.0};
    WString m_name;
    std::unique_ptr<PortMonitor> m_monitor;
    std::shared_ptr<Port> m_port;
};

TEST_F(RawJobTest, DeliversEveryByte) {
    const auto data = EveryByteValue(3 * 1024 * 1024 + 5);
    ASSERT_TRUE(Start());
    DWORD written = 0;
    ASSERT_TRUE(m_port->Write(data.data(), static_cast<DWORD>(data.size()), &written));
    EXPECT_EQ(written, data.size());
    ASSERT_TRUE(m_port->EndDoc());
    ASSERT_TRUE(m_sink.WaitForJobsEnded(1, kWait));
    EXPECT_TRUE(m_sink.Jobs()[0].complete);
    EXPECT_EQ(m_sink.Jobs()[0].bytes, data);
    EXPECT_EQ(m_spooler.Job(7).commands, std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER});
}

TEST_F(RawJobTest, UnreachablePrintServerIsNotAvailableThenWaiting) {
    m_sink.Stop();
    auto start = std::async(std::launch::async, [&] { return Start(); });
    ASSERT_TRUE(m_spooler.WaitUntil([&] {
        const auto statuses = m_spooler.PrinterStatuses("P1");
        const auto notAvailable = std::find(statuses.begin(), statuses.end(), PRINTER_STATUS_NOT_AVAILABLE);
        return notAvailable != statuses.end() && std::find(notAvailable, statuses.end(), PRINTER_STATUS_WAITING) != statuses.end();
    }));
    EXPECT_EQ(start.wait_for(0ms), std::future_status::timeout);
    m_spooler.SetJobStatus(7, JOB_STATUS_DELETING);
    ASSERT_EQ(start.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(start.get());
    EXPECT_TRUE(m_port->EndDoc());

    // The print server is back: the next job prints, on one connection.
    std::string error;
    ASSERT_TRUE(m_sink.Start(error)) << error;
    m_spooler.AddJob(7, "P1", "Report");
    ASSERT_TRUE(Start());
    const auto data = EveryByteValue(70000);
    DWORD written = 0;
    ASSERT_TRUE(m_port->Write(data.data(), static_cast<DWORD>(data.size()), &written));
    ASSERT_TRUE(m_port->EndDoc());
    ASSERT_TRUE(m_sink.WaitForJobsEnded(1, kWait));
    EXPECT_EQ(m_sink.ConnectionCount(), 1u);
    EXPECT_EQ(m_sink.Jobs()[0].bytes, data);
}

TEST_F(RawJobTest, AResetMidJobRestartsIt) {
    m_sink.ResetNextAfter(100'000);
    const auto data = EveryByteValue(4 * 1024 * 1024);
    ASSERT_TRUE(Start());
    DWORD written = 0;
    EXPECT_TRUE(m_port->Write(data.data(), static_cast<DWORD>(data.size()), &written));
    EXPECT_TRUE(m_port->EndDoc());
    EXPECT_TRUE(Contains(m_spooler.Job(7).commands, JOB_CONTROL_RESTART));
    EXPECT_FALSE(Contains(m_spooler.Job(7).commands, JOB_CONTROL_SENT_TO_PRINTER));
}

TEST_F(RawJobTest, ACancelledJobEndsWithAReset) {
    ASSERT_TRUE(Start());
    const auto data = EveryByteValue(10000);
    DWORD written = 0;
    ASSERT_TRUE(m_port->Write(data.data(), static_cast<DWORD>(data.size()), &written));
    m_spooler.SetJobStatus(7, JOB_STATUS_DELETING);
    EXPECT_TRUE(m_port->EndDoc());
    ASSERT_TRUE(m_sink.WaitForJobsEnded(1, kWait));
    EXPECT_TRUE(m_sink.Jobs()[0].reset);
    EXPECT_TRUE(m_spooler.Job(7).commands.empty());
}

}  // namespace
}  // namespace velkmon
