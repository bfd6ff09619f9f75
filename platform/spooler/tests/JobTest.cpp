// Jobs through the engine and the scripted monitor: printed, partial
// writes, cancelled, restarted, retried, printing while spooling, and the
// state a monitor sees while it works.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/spooler/tests/SpoolerTestSupport.h"

namespace platform::spooler::testing {
namespace {

class SpoolerJobs : public EngineTest {
protected:
    void SetUp() override {
        m_options.portBufferSize = 64 * 1024;  // several WritePort calls per job
        EngineTest::SetUp();
        InstallTestDriver();
        m_port = HandOffPort("127.0.0.1", "9100");
        ASSERT_EQ(m_port, "127.0.0.1_9100");
        ASSERT_EQ(AddTestPrinter("P1", m_port), ERROR_SUCCESS);
    }
    std::string State() const { return MonitorRoot() + "\\State"; }
    std::size_t IndexOf(const std::string& call) {
        const auto calls = m_events.Calls();
        return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
    }
    std::size_t CountOf(const std::string& call) {
        const auto calls = m_events.Calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }

    std::string m_port;
};

TEST_F(SpoolerJobs, APrintedJobReachesTheMonitorWholeAndLeaves) {
    const std::string data = Pattern((3u << 20) + 12345);
    const DWORD id = PrintDocument("P1", "report.txt", data);
    ASSERT_TRUE(m_events.WaitForRemoved(id));
    EXPECT_EQ(ReadFile(SinkFile(id)), data);
    EXPECT_FALSE(ReadJob("P1", id).has_value());

    const std::string id_ = std::to_string(id);
    EXPECT_LT(IndexOf("OpenPort " + m_port), IndexOf("StartDocPort " + id_));
    EXPECT_LT(IndexOf("StartDocPort " + id_), IndexOf("EndDocPort " + id_));
    EXPECT_LT(IndexOf("EndDocPort " + id_), IndexOf("removed " + id_));
    // The monitor set the printer's status from inside its calls, and the
    // job was marked printed before it left.
    EXPECT_EQ(m_events.PrinterStatuses("P1"), (std::vector<DWORD>{PRINTER_STATUS_PRINTING, 0}));
    const std::vector<DWORD> statuses = m_events.JobStatuses(id);
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](DWORD s) { return (s & JOB_STATUS_PRINTED) != 0; }));
    EXPECT_EQ(GetDword(State(), "Status At End").value_or(0) & JOB_STATUS_PRINTED, JOB_STATUS_PRINTED);
}

TEST_F(SpoolerJobs, PartialWritesAreFedAgainUntilEveryByteIsTaken) {
    SetDword(MonitorRoot(), "Max Write", 1000);
    const std::string data = Pattern(200 * 1000 + 7);
    const DWORD id = PrintDocument("P1", "doc", data);
    ASSERT_TRUE(m_events.WaitForRemoved(id));
    EXPECT_EQ(ReadFile(SinkFile(id)), data);
}

TEST_F(SpoolerJobs, ACancelledJobStaysReadableAsDeletingUntilEndDocPortReturns) {
    SetDword(MonitorRoot(), "Block Start", 1);
    const DWORD id = PrintDocument("P1", "doc", Pattern(5000));
    ASSERT_TRUE(m_events.WaitForCall("StartDocPort " + std::to_string(id)));
    ASSERT_TRUE(JobCommand("P1", id, JOB_CONTROL_CANCEL));
    // The monitor is still in StartDocPort and must see the cancel there.
    const std::optional<JobView> job = ReadJob("P1", id);
    ASSERT_TRUE(job.has_value());
    EXPECT_NE(job->status & JOB_STATUS_DELETING, 0u);
    ASSERT_TRUE(m_events.WaitForRemoved(id));
    EXPECT_LT(IndexOf("EndDocPort " + std::to_string(id)), IndexOf("removed " + std::to_string(id)));
    const DWORD atEnd = GetDword(State(), "Status At End").value_or(0xFFFFFFFFu);
    ASSERT_NE(atEnd, 0xFFFFFFFFu) << "the job could not be read inside EndDocPort";
    EXPECT_NE(atEnd & JOB_STATUS_DELETING, 0u);
    EXPECT_FALSE(std::filesystem::exists(SinkFile(id)));

    // The port is free again for the next job.
    SetDword(MonitorRoot(), "Block Start", 0);
    const DWORD next = PrintDocument("P1", "next", "hello");
    ASSERT_TRUE(m_events.WaitForRemoved(next));
    EXPECT_EQ(ReadFile(SinkFile(next)), "hello");
}

TEST_F(SpoolerJobs, ARestartedJobRunsAgainFromByteZeroWithRestartCleared) {
    SetDword(MonitorRoot(), "Restart After", 100000);
    const std::string data = Pattern(300000);
    const DWORD id = PrintDocument("P1", "doc", data);
    ASSERT_TRUE(m_events.WaitForRemoved(id));
    EXPECT_EQ(GetDword(State(), "Restarts"), 1u);
    EXPECT_EQ(CountOf("StartDocPort " + std::to_string(id)), 2u);
    EXPECT_EQ(ReadFile(SinkFile(id)), data);
    // RESTART was set during the first run and gone when the second began.
    const std::vector<DWORD> statuses = m_events.JobStatuses(id);
    const auto restarted =
        std::find_if(statuses.begin(), statuses.end(), [](DWORD s) { return (s & JOB_STATUS_RESTART) != 0; });
    ASSERT_NE(restarted, statuses.end());
    EXPECT_TRUE(std::any_of(restarted, statuses.end(), [](DWORD s) {
        return (s & JOB_STATUS_PRINTING) != 0 && (s & JOB_STATUS_RESTART) == 0;
    }));
}

TEST_F(SpoolerJobs, AFailedStartIsRetriedAfterAPause) {
    SetDword(MonitorRoot(), "Fail Start", 1);
    const DWORD id = PrintDocument("P1", "doc", "data");
    ASSERT_TRUE(m_events.WaitForRemoved(id));
    EXPECT_EQ(CountOf("StartDocPort " + std::to_string(id)), 2u);
    const std::vector<DWORD> statuses = m_events.JobStatuses(id);
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](DWORD s) { return (s & JOB_STATUS_ERROR) != 0; }));
    EXPECT_EQ(ReadFile(SinkFile(id)), "data");
}

TEST_F(SpoolerJobs, PrintingStartsWhileTheDocumentIsStillSpooling) {
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinter("P1", &printer, nullptr));
    DOC_INFO_1 info{const_cast<char*>("streamed"), nullptr, nullptr};
    const DWORD id = StartDocPrinter(printer, 1, reinterpret_cast<BYTE*>(&info));
    ASSERT_NE(id, 0u);
    const std::string first = Pattern(70000);
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(printer, first.data(), static_cast<DWORD>(first.size()), &written));
    ASSERT_TRUE(m_events.WaitForCall("StartDocPort " + std::to_string(id)));
    EXPECT_NE(ReadJob("P1", id)->status & JOB_STATUS_SPOOLING, 0u);
    ASSERT_TRUE(WritePrinter(printer, "tail", 4, &written));
    ASSERT_TRUE(EndDocPrinter(printer));
    ClosePrinter(printer);
    ASSERT_TRUE(m_events.WaitForRemoved(id));
    EXPECT_EQ(ReadFile(SinkFile(id)), first + "tail");
}

TEST_F(SpoolerJobs, AClientThatGoesAwayMidDocumentLeavesNoJob) {
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinter("P1", &printer, nullptr));
    DOC_INFO_1 info{const_cast<char*>("unfinished"), nullptr, nullptr};
    const DWORD id = StartDocPrinter(printer, 1, reinterpret_cast<BYTE*>(&info));
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(printer, "partial", 7, &written));
    ASSERT_TRUE(m_events.WaitForCall("StartDocPort " + std::to_string(id)));
    m_engine->CloseSession(::getpid());
    ASSERT_TRUE(m_events.WaitForRemoved(id));
    EXPECT_EQ(WritePrinter(printer, "more", 4, &written), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SpoolerJobs, WritesToACancelledDocumentFail) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinter("P1", &printer, &defaults));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DOC_INFO_1 info{const_cast<char*>("doc"), nullptr, nullptr};
    const DWORD id = StartDocPrinter(printer, 1, reinterpret_cast<BYTE*>(&info));
    ASSERT_TRUE(JobCommand("P1", id, JOB_CONTROL_CANCEL));
    DWORD written = 0;
    EXPECT_FALSE(WritePrinter(printer, "x", 1, &written));
    EXPECT_EQ(GetLastError(), ERROR_PRINT_CANCELLED);
    EXPECT_TRUE(EndDocPrinter(printer));
    EXPECT_TRUE(m_events.Removed(id));
    ClosePrinter(printer);
}

TEST_F(SpoolerJobs, LevelOneChangesOnlyWhatAMonitorMaySet) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinter("P1", &printer, &defaults));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));  // jobs stay queued
    const DWORD id = PrintDocument("P1", "doc", "x");
    ASSERT_TRUE(JobCommand("P1", id, JOB_CONTROL_PAUSE));

    JOB_INFO_1 info{};
    char text[] = "Paper jam";
    info.pStatus = text;
    info.Status = JOB_STATUS_DELETING | JOB_STATUS_RESTART | JOB_STATUS_PAPEROUT | JOB_STATUS_PRINTING;
    ASSERT_TRUE(SetJob(printer, id, 1, reinterpret_cast<BYTE*>(&info), 0)) << GetLastError();
    std::optional<JobView> job = ReadJob("P1", id);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->status, JOB_STATUS_PAUSED | JOB_STATUS_PAPEROUT | JOB_STATUS_PRINTING);
    EXPECT_EQ(job->statusText, std::optional<std::string>("Paper jam"));

    // Writing the record back with no text and no bits keeps PAUSED and
    // clears the text (pStatus is nullptr again).
    info.pStatus = nullptr;
    info.Status = 0;
    ASSERT_TRUE(SetJob(printer, id, 1, reinterpret_cast<BYTE*>(&info), 0));
    job = ReadJob("P1", id);
    EXPECT_EQ(job->status, JOB_STATUS_PAUSED);
    EXPECT_FALSE(job->statusText.has_value());

    info.Priority = 100;
    EXPECT_FALSE(SetJob(printer, id, 1, reinterpret_cast<BYTE*>(&info), 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRIORITY);
    EXPECT_FALSE(SetJob(printer, id + 100, 0, nullptr, JOB_CONTROL_CANCEL));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetJob(printer, id, 0, nullptr, 99));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ClosePrinter(printer);
}

TEST_F(SpoolerJobs, PausedJobsAndPrintersWaitAndQueueOrderCanChange) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinter("P1", &printer, &defaults));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    const DWORD first = PrintDocument("P1", "first", "1");
    const DWORD second = PrintDocument("P1", "second", "2");
    EXPECT_EQ(ReadJob("P1", second)->position, 2u);

    JOB_INFO_1 info{};
    info.Position = 1;
    ASSERT_TRUE(SetJob(printer, second, 1, reinterpret_cast<BYTE*>(&info), 0));
    EXPECT_EQ(ReadJob("P1", second)->position, 1u);
    EXPECT_EQ(ReadJob("P1", first)->position, 2u);

    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_FALSE(EnumJobs(printer, 0, 10, 1, nullptr, 0, &needed, &returned));
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumJobs(printer, 0, 10, 1, buffer.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 2u);
    EXPECT_EQ(reinterpret_cast<JOB_INFO_1*>(buffer.data())[0].JobId, second);

    ASSERT_TRUE(JobCommand("P1", first, JOB_CONTROL_PAUSE));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_RESUME));
    ASSERT_TRUE(m_events.WaitForRemoved(second));
    EXPECT_FALSE(m_events.Removed(first));
    ASSERT_TRUE(JobCommand("P1", first, JOB_CONTROL_RESUME));
    ASSERT_TRUE(m_events.WaitForRemoved(first));
    ClosePrinter(printer);
}

TEST_F(SpoolerJobs, DeletingAPortThatAPrinterUsesIsRefusedWhileBusy) {
    SetDword(MonitorRoot(), "Block Start", 1);
    const DWORD id = PrintDocument("P1", "doc", "x");
    ASSERT_TRUE(m_events.WaitForCall("StartDocPort " + std::to_string(id)));
    EXPECT_FALSE(DeletePort(nullptr, nullptr, m_port.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    ASSERT_TRUE(JobCommand("P1", id, JOB_CONTROL_CANCEL));
    ASSERT_TRUE(m_events.WaitForRemoved(id));
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinter("P1", &printer, &defaults));
    ASSERT_TRUE(DeletePrinter(printer));
    ClosePrinter(printer);

    ASSERT_TRUE(DeletePort(nullptr, nullptr, m_port.c_str())) << GetLastError();
    EXPECT_TRUE(PortNames().empty());
    EXPECT_FALSE(GetString(MonitorRoot() + "\\Ports\\" + m_port, "Port Name").has_value());
    // The port's handle was closed before the monitor deleted it.
    EXPECT_EQ(GetDword(State(), "Closed"), GetDword(State(), "Opened"));
    EXPECT_FALSE(DeletePort(nullptr, nullptr, m_port.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);
}

TEST_F(SpoolerJobs, APrinterDeletedWithJobsGoesWhenTheyHavePrinted) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinter("P1", &printer, &defaults));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    const DWORD id = PrintDocument("P1", "doc", "last words");
    ASSERT_TRUE(DeletePrinter(printer));
    HANDLE again = nullptr;
    EXPECT_FALSE(OpenPrinter("P1", &again, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_RESUME));
    ASSERT_TRUE(m_events.WaitForRemoved(id));
    EXPECT_EQ(ReadFile(SinkFile(id)), "last words");
    ASSERT_TRUE(m_events.WaitUntil([&] {
        return !GetString(std::string(kPrintKey) + "\\Printers\\P1", "Port").has_value();
    }));
    EXPECT_TRUE(ClosePrinter(printer));
}

TEST_F(SpoolerJobs, QueuedJobsPrintersAndPortsSurviveARestart) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinter("P1", &printer, &defaults));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    ClosePrinter(printer);
    const std::string data = Pattern(100000);
    const DWORD first = PrintDocument("P1", "first", data);
    const DWORD second = PrintDocument("P1", "second", "two");
    ASSERT_TRUE(JobCommand("P1", second, JOB_CONTROL_PAUSE));

    RestartEngine();
    EXPECT_EQ(PortNames(), std::vector<std::string>{m_port});
    std::optional<JobView> job = ReadJob("P1", first);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->document, "first");
    EXPECT_EQ(ReadJob("P1", second)->status, JOB_STATUS_PAUSED);
    const DWORD third = PrintDocument("P1", "third", "3");
    EXPECT_GT(third, second);

    ASSERT_TRUE(OpenPrinter("P1", &printer, &defaults));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_RESUME));
    ClosePrinter(printer);
    ASSERT_TRUE(m_events.WaitForRemoved(first));
    ASSERT_TRUE(m_events.WaitForRemoved(third));
    EXPECT_EQ(ReadFile(SinkFile(first)), data);
    EXPECT_TRUE(ReadJob("P1", second).has_value());
}

TEST_F(SpoolerJobs, AJobBeingPrintedAtStopIsPrintedAgainAfterTheRestart) {
    SetDword(MonitorRoot(), "Block Start", 1);
    const DWORD id = PrintDocument("P1", "doc", "again");
    ASSERT_TRUE(m_events.WaitForCall("StartDocPort " + std::to_string(id)));
    // The stop asks the blocked monitor to give up (RESTART) and keeps the job.
    SetDword(MonitorRoot(), "Block Start", 0);
    RestartEngine();
    ASSERT_TRUE(m_events.WaitForRemoved(id));
    EXPECT_EQ(ReadFile(SinkFile(id)), "again");
}

TEST_F(SpoolerJobs, PrintersSharingAPortGetItOneJobAtATime) {
    ASSERT_EQ(AddTestPrinter("P2", m_port), ERROR_SUCCESS);
    std::mutex mutex;  // guards sent, for the printing threads
    std::map<DWORD, std::string> sent;
    std::atomic<bool> printing{true};
    // Readers keep asking while jobs print, from threads of their own.
    std::thread reader([&] {
        while (printing.load()) {
            DWORD needed = 0;
            DWORD returned = 0;
            EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
            std::vector<BYTE> buffer(needed);
            EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned);
            (void)ReadJob("P1", 1);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                const std::string data = std::to_string(t) + ":" + std::to_string(i) + Pattern(20000 + 977 * i);
                const DWORD id = PrintDocument(t % 2 == 0 ? "P1" : "P2", "doc", data);
                std::lock_guard lock(mutex);
                sent[id] = data;
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    for (const auto& [id, data] : sent) {
        ASSERT_TRUE(m_events.WaitForRemoved(id)) << id;
        EXPECT_EQ(ReadFile(SinkFile(id)), data) << id;
    }
    printing.store(false);
    reader.join();
    EXPECT_EQ(sent.size(), 16u);
    EXPECT_EQ(GetDword(State(), "Overlaps").value_or(0), 0u);
    EXPECT_EQ(GetDword(State(), "Jobs Ended"), 16u);
}

}  // namespace
}  // namespace platform::spooler::testing
