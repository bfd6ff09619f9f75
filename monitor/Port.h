#pragma once
// One port of the monitor: it owns a transport and turns the spooler's job
// calls (StartDocPort, WritePort, EndDocPort, ReadPort) into transport
// operations, waiting for each while the transport's worker does the I/O.
// It retries while the print server is busy or away, keeps the printers'
// status and the job's status up to date, notices a deleted or restarted
// job, and after "PortTimeOut" seconds without progress marks the printers
// as waiting and may show the job-problem pop-up.
//
// Threads: the job calls come from the spooler's port thread, one at a
// time. The transport's worker calls MarkProgress and SetStatus; the
// monitor calls SetStatus for status reports; the pop-up thread reads a
// copy of the job's names. The monitor holds every Port by shared_ptr, so
// a call in flight or an open pop-up keeps it alive.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "monitor/PortInterface.h"
#include "monitor/WString.h"
#include "platform/win/Clock.h"

namespace velkmon {

class PortMonitor;

class Port : public std::enable_shared_from_this<Port> {
public:
    // Timing of the waits, in the monitor clock's milliseconds.
    static constexpr std::uint64_t kPollMs = 10;
    static constexpr std::uint64_t kFirstPhaseMs = 2000;
    static constexpr std::uint64_t kCycleMs = 1000;
    static constexpr std::uint64_t kRetryPauseMs = 3000;

    Port(PortMonitor& monitor, std::unique_ptr<PortInterface> transport);
    virtual ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    BOOL StartDoc(const char16_t* printerName, DWORD jobId, DWORD level, const BYTE* docInfo);
    BOOL Write(const BYTE* buffer, DWORD count, DWORD* written);
    BOOL EndDoc();
    BOOL Read(BYTE* buffer, DWORD size, DWORD* read);

    // Sets the printers of this port to `status` (0 becomes PRINTING while
    // a job runs); the same status twice touches no printer.
    void SetStatus(DWORD status);
    void MarkProgress();
    DWORD GetStatus() const { return m_status.load(); }

    const WString& Name() const { return m_name; }
    PortInterface& Transport() { return *m_transport; }
    const PortInterface& Transport() const { return *m_transport; }
    PortMonitor& Monitor() { return m_monitor; }
    platform::Clock& Clock() const;
    bool IsPopUpShown() const { return m_popUpShown.load(); }

    static DWORD JobStatusFromPrinterStatus(DWORD printerStatus);
    static UINT StatusTextId(DWORD printerStatus);
    // Whether `portList` (a printer's ports joined by ",") names `port`.
    static bool PortListNames(std::u16string_view portList, std::u16string_view port);

private:
    struct PrintJobCanceled {};
    struct JobSnapshot {
        WString printerName;
        WString documentName;
        DWORD jobId = 0;
    };

    BOOL Success();
    JobSnapshot Job() const;
    void WaitForCommand();
    void WaitBeforeRetry();
    // Waits up to `ms` for the running operation; true when it is done.
    bool WaitDone(std::uint64_t ms);
    std::uint64_t SinceProgress() const;
    void OnNoProgress();
    void ContinueDlgThread(std::stop_token stop, JobSnapshot job, DWORD status);
    bool IsJobCanceled();
    void SetJobStatus(DWORD printerStatus);
    void SetPrinterStatus(const WString& printerName, DWORD status);
    bool CancelPrintJob(const WString& printerName, DWORD jobId, bool cancel);
    bool RestartPrintJob();

    PortMonitor& m_monitor;
    std::unique_ptr<PortInterface> m_transport;
    const WString m_name;
    std::atomic<DWORD> m_status{0};
    std::atomic<bool> m_printing{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_popUpShown{false};
    std::atomic<std::uint64_t> m_lastProgressMs{0};
    std::mutex m_statusMutex;  // serialises SetStatus, so the printers end with the stored status
    mutable std::mutex m_jobMutex;  // guards the three job fields: written by the job thread, read by the others
    DWORD m_jobId = 0;
    WString m_printerName;
    WString m_documentName;
};

}  // namespace velkmon
