#pragma once
// The spooler itself: printers, ports, monitors, drivers and job queues,
// kept under HKLM\SYSTEM\CurrentControlSet\Control\Print and in the spool
// folder, so a restart finds them all again (queued jobs included). It
// hosts the port monitors (MonitorLibrary) and runs one thread per port,
// which prints that port's jobs one at a time.
//
// Threads: the operations are called from any thread at once (the
// daemon's connection threads, the monitors' own threads, a test). One
// mutex guards the whole state, and it is never held while a monitor
// function runs, so a monitor may call back into the engine from inside
// any of its functions.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/Thread.h"
#include "platform/spooler/JobStates.h"
#include "platform/spooler/MonitorLibrary.h"
#include "platform/spooler/SpoolFile.h"
#include "platform/spooler/SpoolerService.h"
#include "platform/win/NoCase.h"

namespace platform::spooler {

// What a test may watch. Called with the engine's lock held: it must not
// call the engine.
class EngineObserver {
public:
    virtual ~EngineObserver() = default;
    // PRINTER_CONTROL_SET_STATUS stored a printer's status word.
    virtual void OnPrinterStatus(const std::string& printerName, DWORD status) { (void)printerName, (void)status; }
    // A job's status changed (any cause), or it left the queue.
    virtual void OnJobStatus(DWORD jobId, DWORD status) { (void)jobId, (void)status; }
    virtual void OnJobRemoved(DWORD jobId) { (void)jobId; }
    // A call into a monitor other than WritePort: "OpenPort <port>",
    // "StartDocPort <job>", "EndDocPort <job>", "ClosePort <port>", ...
    virtual void OnMonitorCall(const std::string& call) { (void)call; }
};

struct EngineOptions {
    // The pause before a job whose monitor call failed is tried again.
    std::chrono::milliseconds retryPause{5000};
    // Bytes handed to WritePort at most in one call.
    std::size_t portBufferSize = 4u << 20;
};

class SpoolerEngine final : public SpoolerService {
public:
    explicit SpoolerEngine(EngineOptions options = {});
    ~SpoolerEngine() override;
    SpoolerEngine(const SpoolerEngine&) = delete;
    SpoolerEngine& operator=(const SpoolerEngine&) = delete;

    // Reads the stored state, loads the monitors (a monitor that fails to
    // load is logged and left registered), starts the port threads and
    // takes up the queued jobs. Fails only when the store cannot be made.
    [[nodiscard]] DWORD Start();
    // Stops the port threads: printing jobs are asked to restart so the
    // monitors give up their waits, and stay queued for the next start.
    // Then closes the ports and unloads the monitors. False when a monitor
    // call had not returned within `limit` (the threads are then still
    // running; with no limit it waits for them).
    bool Shutdown(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    // Closes every handle that process `pid` left open (its last
    // connection ended): documents it was spooling are deleted.
    void CloseSession(std::int32_t pid);

    // Test hooks.
    void SetObserver(EngineObserver* observer);
    // Consulted by OpenPrinter before its own checks: an answer other than
    // ERROR_SUCCESS refuses the open with it.
    void SetOpenFilter(std::function<DWORD(const std::string& printerName, DWORD access)> filter);

#define QUILLON_SPOOLER_ENGINE_METHOD(name, in, out) DWORD name(const Caller& caller, const in& input, out& output) override;
    QUILLON_SPOOLER_OPERATIONS(QUILLON_SPOOLER_ENGINE_METHOD)
#undef QUILLON_SPOOLER_ENGINE_METHOD

private:
    struct Printer {
        std::uint64_t id = 0;
        PrinterRecord record;     // status: the word PRINTER_CONTROL_SET_STATUS set
        DWORD spoolerStatus = 0;  // PAUSED, PENDING_DELETION
        std::vector<std::string> ports;
    };
    struct Job {
        JobRecord record;
        std::uint64_t printerId = 0;
        std::uint64_t sequence = 0;  // queue order within the printer
        std::shared_ptr<SpoolFile> file;
        bool spooling = false;  // between StartDocPrinter and EndDocPrinter
        bool printing = false;  // a port thread has it
        std::chrono::steady_clock::time_point notBefore{};  // retry pause after a failed try
    };
    struct Handle {
        std::uint64_t printerId = 0;
        DWORD access = 0;
        std::int32_t pid = 0;
        DWORD spoolingJob = 0;
        std::string datatype;
    };
    struct Monitor {
        MonitorRecord record;
        std::shared_ptr<MonitorLibrary> library;  // none when it did not load
    };
    struct Port {
        PortRecord record;
        std::string monitorName;
        std::shared_ptr<MonitorLibrary> library;
        std::uint64_t rank = 0;           // enumeration order
        HANDLE monitorHandle = nullptr;   // from OpenPort; used by whoever marked the port busy
        bool busy = false;                // its thread runs a job, or someone works on its handle
        bool deleting = false;            // DeletePort is under way: no new printer may use it
        bool retired = false;             // its thread must end
        DWORD currentJob = 0;
        platform::Thread thread;
    };
    using PortMap = std::map<std::string, std::unique_ptr<Port>, LessNoCase>;

    // All below: with m_mutex held unless said otherwise.
    Printer* FindPrinter(std::string_view name);
    Printer* PrinterById(std::uint64_t id);
    DWORD ResolveHandle(const Caller& caller, HandleId id, Handle*& handle, Printer*& printer);
    DWORD ValidatePrinter(const PrinterRecord& record, const Printer* self) const;
    bool PortKnown(std::string_view name) const;
    bool PortUsedByPrinter(std::string_view name, const Printer* except = nullptr) const;
    bool DriverInstalled(std::string_view name) const;
    PrinterRecord Describe(const Printer& printer) const;
    JobRecord DescribeJob(const Job& job) const;
    std::vector<Job*> QueueOf(std::uint64_t printerId);
    DWORD StorePrinter(const Printer& printer, const std::string& oldName);
    void SetJobStatus(Job& job, DWORD status);
    void RemoveJob(DWORD jobId);
    void RemovePrinterIfDone(std::uint64_t printerId);
    void SaveJob(const Job& job);
    void CloseHandleLocked(HandleId id, bool endDocument);
    DWORD EndDocumentLocked(Handle& handle);
    void AbortDocumentLocked(Handle& handle);
    HandleId NewHandle(std::uint64_t printerId, DWORD access, const Caller& caller, std::string datatype);
    Job* NextJobFor(const Port& port);

    // Monitor work, called without m_mutex.
    void LoadMonitor(const MonitorRecord& record);
    void RefreshPorts(const std::shared_ptr<MonitorLibrary>& library);
    void RetirePorts(std::vector<std::unique_ptr<Port>> ports);
    void PortLoop(Port& port, std::stop_token stop);
    enum class PrintResult { Done, Failed, Stopped };
    // What a port thread needs of its job while it runs without the lock.
    struct PrintRun {
        DWORD jobId = 0;
        std::string printerName;
        std::string document;
        std::string datatype;
        std::shared_ptr<SpoolFile> file;
    };
    PrintResult PrintJob(const Port& port, const std::shared_ptr<MonitorLibrary>& library, HANDLE monitorHandle,
                         const PrintRun& run, std::vector<BYTE>& buffer, std::stop_token stop);
    bool JobStopsFeeding(DWORD jobId);
    // Waits (m_mutex held through `lock`) until the ports `which` selects
    // are not busy with a handle; false when one prints a job.
    bool WaitForIdlePorts(std::unique_lock<std::mutex>& lock, const std::function<bool(const Port&)>& which);
    void Note(const std::string& call);

    void LoadState();
    void LoadJobs();

    const EngineOptions m_options;
    mutable std::mutex m_mutex;  // guards everything below, for every calling thread and the port threads
    std::condition_variable_any m_changed;  // jobs, ports or handles changed; port threads wait on it
    std::map<std::uint64_t, Printer> m_printers;
    std::map<DWORD, Job> m_jobs;
    std::map<HandleId, Handle> m_handles;
    std::map<std::string, Monitor, LessNoCase> m_monitors;
    std::vector<DriverRecord> m_drivers;  // file members hold plain names
    PortMap m_ports;
    std::uint64_t m_nextPrinterId = 1;
    std::uint64_t m_nextRank = 1;
    std::uint64_t m_nextSequence = 1;
    DWORD m_nextJobId = 1;
    HandleId m_nextHandle = 0;
    int m_runningPorts = 0;  // port loops that have not ended yet
    bool m_started = false;
    bool m_stopping = false;
    EngineObserver* m_observer = nullptr;
    std::function<DWORD(const std::string&, DWORD)> m_openFilter;
};

}  // namespace platform::spooler
