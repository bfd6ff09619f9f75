#pragma once
// What the spooler's tests share, and the tests of the folders that run
// the spooler's engine (the port monitor's, the installation's): an engine
// of this process on a private machine root with the scripted test
// monitor, a recorder of the engine's events to wait on, and the spooler
// calls the tests repeat (installing a monitor, a port by hand-off, a
// driver, a printer, printing a job, a job command, the port list).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/spooler/SpoolerEngine.h"
#include "platform/spooler/WinSpool.h"
#include "platform/testing/ScratchRoot.h"

namespace platform::spooler::testing {

inline constexpr std::chrono::seconds kWait{20};
inline constexpr const char* kTestMonitor = "Test Port";
inline constexpr const char* kTestDriver = "Test Driver";

std::filesystem::path TestMonitorLibrary(const char* variant = "spooler_test_monitor");
// HKLM path of a monitor's registry root.
std::string MonitorRoot(const std::string& monitorName = kTestMonitor);

// Records what the engine reports, for tests to wait on.
class EventRecorder final : public EngineObserver {
public:
    // `removalWait`: how long WaitForRemoved waits.
    explicit EventRecorder(std::chrono::milliseconds removalWait = kWait) : m_removalWait(removalWait) {}

    void OnPrinterStatus(const std::string& printerName, DWORD status) override;
    void OnJobStatus(DWORD jobId, DWORD status) override;
    void OnJobRemoved(DWORD jobId) override;
    void OnMonitorCall(const std::string& call) override;

    // Waits until `condition` (called under the recorder's lock) holds.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait);
    bool WaitForRemoved(DWORD jobId);
    bool WaitForCall(const std::string& call);

    // Copies, taken under the lock.
    std::vector<DWORD> PrinterStatuses(const std::string& printerName);
    // Only inside a WaitUntil condition, which holds the lock.
    const std::vector<DWORD>& PrinterStatusesLocked(const std::string& printerName);
    std::vector<DWORD> JobStatuses(DWORD jobId);
    std::vector<std::string> Calls();
    bool Removed(DWORD jobId);

private:
    const std::chrono::milliseconds m_removalWait;
    std::mutex m_mutex;  // guards everything below, for engine threads and the test
    std::condition_variable m_changed;
    std::map<std::string, std::vector<DWORD>> m_printerStatuses;
    std::map<DWORD, std::vector<DWORD>> m_jobStatuses;
    std::set<DWORD> m_removed;
    std::vector<std::string> m_calls;
};

// Writes values of a registry key below HKLM (created when missing).
void SetDword(const std::string& key, const char* name, DWORD value);
void SetString(const std::string& key, const char* name, const std::string& value);
std::optional<std::string> GetString(const std::string& key, const char* name);
std::optional<DWORD> GetDword(const std::string& key, const char* name);

// The spooler calls every test repeats, through the winspool functions of
// this process (an engine bound here, or the daemon). Each adds a test
// failure when a call fails.
void InstallTestMonitor(const char* variant = "spooler_test_monitor");
// Hands a port to the test monitor, as the main program does, and answers
// the "Complete Portname" it gave back.
std::string HandOffPort(const std::string& address, const std::string& portNumber);
void InstallTestDriver(const std::string& name = kTestDriver);
// A level-2 printer on `port` with the test driver; the handle it gives
// back is closed.
DWORD AddTestPrinter(const std::string& name, const std::string& port, DWORD attributes = 0);
// Spools `data` as one job on `printer`; answers its id (0 on failure).
DWORD PrintDocument(const std::string& printer, const std::string& document, const std::string& data);
// Level-1 job record; nothing when GetJob fails.
struct JobView {
    DWORD status = 0;
    std::optional<std::string> statusText;
    DWORD position = 0;
    DWORD priority = 0;
    std::string document;
};
std::optional<JobView> ReadJob(const std::string& printer, DWORD jobId);
bool JobCommand(const std::string& printer, DWORD jobId, DWORD command);
// Every port of every monitor; or the ports of `monitorName` only.
std::vector<std::string> PortNames();
std::vector<std::string> PortNames(const std::string& monitorName);
std::string ReadFile(const std::filesystem::path& path);
// Bytes 0..255 repeated to `size`.
std::string Pattern(std::size_t size);

// A private machine root with an engine of this process, bound as this
// process's spooler, and the test monitor installed with a sink folder.
class EngineTest : public platform::testing::MachineRootTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Stops the engine (as a daemon stop would) and starts a new one on the
    // same machine root.
    void RestartEngine();
    std::filesystem::path Sink() const { return Root() / "sink"; }
    std::filesystem::path SinkFile(DWORD jobId) const { return Sink() / (std::to_string(jobId) + ".bin"); }

    EngineOptions m_options;
    EventRecorder m_events;
    std::unique_ptr<SpoolerEngine> m_engine;
};

}  // namespace platform::spooler::testing
