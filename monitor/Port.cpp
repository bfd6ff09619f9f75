#include "monitor/Port.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "monitor/AsyncTransport.h"
#include "monitor/ContinueDlg.h"
#include "monitor/LanguageHelp.h"
#include "monitor/MonitorLog.h"
#include "monitor/PortMonitor.h"
#include "monitor/SpoolerCalls.h"
#include "platform/win/OsInfo.h"

namespace velkmon {
namespace {

constexpr std::size_t kDocumentNameLength = 29;

struct StatusPair {
    DWORD status;
    DWORD value;
};

constexpr StatusPair kJobStatusTable[] = {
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
};

constexpr StatusPair kStatusTextTable[] = {
    {0x2, 4112},      {0x8, 4113},      {0x10, 4133},     {0x20, 4114},     {0x40, 4115},
    {0x80, 4132},     {0x200, 4116},    {0x400, 4117},    {0x800, 4118},    {0x1000, 4131},
    {0x2000, 4119},   {0x4000, 4120},   {0x8000, 4121},   {0x10000, 4122},  {0x20000, 4123},
    {0x40000, 4124},  {0x100000, 4125}, {0x200000, 4126}, {0x400000, 4127}, {0x1000000, 4130},
};
static_assert(std::size(kStatusTextTable) == 20);

// The document name of the spooler's document information (levels 1 and 2)
// and, for level 2, the job id it carries.
WString DocumentName(DWORD level, const BYTE* docInfo, DWORD& levelTwoJobId) {
    levelTwoJobId = 0;
    if (docInfo == nullptr) return {};
    if (level == 1) {
        DOC_INFO_1W info;
        std::memcpy(&info, docInfo, sizeof(info));
        return WString(info.pDocName).Left(kDocumentNameLength);
    }
    if (level == 2) {
        DOC_INFO_2W info;
        std::memcpy(&info, docInfo, sizeof(info));
        levelTwoJobId = info.JobId;
        return WString(info.pDocName).Left(kDocumentNameLength);
    }
    return {};
}

}  // namespace

Port::Port(PortMonitor& monitor, std::unique_ptr<PortInterface> transport)
    : m_monitor(monitor), m_transport(std::move(transport)), m_name(m_transport->GetPortName()) {
    m_transport->SetPort(this);
    m_lastProgressMs = Clock().NowMs();
}

Port::~Port() {
    // The transport's worker may still use this port: end it first.
    m_transport->Abort();
    m_transport.reset();
}

platform::Clock& Port::Clock() const { return m_monitor.Clock(); }

BOOL Port::Success() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

Port::JobSnapshot Port::Job() const {
    std::lock_guard lock(m_jobMutex);
    return {m_printerName, m_documentName, m_jobId};
}

void Port::MarkProgress() { m_lastProgressMs.store(Clock().NowMs()); }

std::uint64_t Port::SinceProgress() const {
    const std::uint64_t now = Clock().NowMs();
    const std::uint64_t last = m_lastProgressMs.load();
    return now > last ? now - last : 0;
}

BOOL Port::StartDoc(const char16_t* printerName, DWORD jobId, DWORD level, const BYTE* docInfo) {
    try {
        m_connected = false;
        DWORD levelTwoJobId = 0;
        WString documentName = DocumentName(level, docInfo, levelTwoJobId);
        {
            std::lock_guard lock(m_jobMutex);
            m_printerName = WString(printerName);
            m_jobId = jobId;
            m_documentName = documentName;
        }
        // Windows 95 sends a pseudo-job without a name when a printer is
        // created on the port; it is no print job.
        const bool creatingPrinter =
            platform::IsWindows95Family() && documentName.IsEmpty() && (level == 2 ? levelTwoJobId : jobId) == 0;
        if (!m_transport->IsProtocolAvailable(true)) {
            Log(u"Port::StartDoc:  Protocol not available: " + m_transport->GetInterfaceName());
            // Every real job is cancelled: it cannot be printed, and taking
            // its data would report it as printed.
            if (!creatingPrinter) CancelPrintJob(WString(printerName), jobId, true);
            return Success();
        }
        if (creatingPrinter) {
            Log("Port::StartDoc creating printer on win95");
            m_transport->OnPrinterCreated();
            return Success();
        }
        m_printing = true;
        SetJobStatus(m_status.load());
        MarkProgress();
        const WString printer(printerName);
        for (;;) {
            if (!m_transport->StartDoc(printer, jobId, level, docInfo)) {
                Log("Port::StartDoc:  CommandError");
                WaitBeforeRetry();
                continue;
            }
            WaitForCommand();
            if (m_transport->Succeeded()) break;
            Log("Port::StartDoc NotSuccessful");
            WaitBeforeRetry();
        }
        SetStatus(PRINTER_STATUS_PRINTING);
        m_connected = true;
        return Success();
    } catch (const PrintJobCanceled&) {
        Log("Port::StartDoc:  PrintJobCanceled");
        Log("Port::StartDoc -Startdoc error");
        m_transport->Abort();
        m_connected = false;
        return Success();
    }
}

BOOL Port::Write(const BYTE* buffer, DWORD count, DWORD* written) {
    if (written != nullptr) *written = count;
    if (!m_printing) {
        Log("Port::Write I am not printing  theNOBytes true");
        return Success();
    }
    if (!m_connected) {
        Log("Port::Write I am not connected");
        return Success();
    }
    try {
        MarkProgress();
        DWORD sent = 0;
        while (!m_transport->Write(buffer, count, &sent)) {
            Log("Port::Write CommandError");
            WaitBeforeRetry();
        }
        WaitForCommand();
        if (m_transport->Succeeded()) {
            if (written != nullptr) *written = sent;
            SetStatus(PRINTER_STATUS_PRINTING);
        } else {
            Log("Port::Write NotSuccessfull f");
            m_connected = false;
            // Without a restart the rest of the job would be dropped and the
            // job taken as printed: fail the call instead.
            if (!RestartPrintJob()) return FALSE;
        }
        return Success();
    } catch (const PrintJobCanceled&) {
        Log("Port::Write:  PrintJobCanceled");
        Log("Port::Write - write error");
        m_transport->Abort();
        m_connected = false;
        return Success();
    }
}

BOOL Port::EndDoc() {
    if (!m_connected) {
        Log("Port::EndDoc I am not connected");
        // A job whose start was cancelled ends here too, named or not.
        if (m_printing.exchange(false)) SetStatus(0);
        return Success();
    }
    try {
        MarkProgress();
        // A deleted job must not be closed as complete: the print server
        // would print what it got. The cancel path resets the connection.
        if (IsJobCanceled()) throw PrintJobCanceled{};
        while (!m_transport->EndDoc()) {
            Log("Port::EndDoc CommandError");
            WaitBeforeRetry();
        }
        WaitForCommand();
        if (!m_transport->Succeeded()) {
            Log("Port::EndDoc not successful");
            m_connected = false;
            m_printing = false;
            SetStatus(0);
            if (!RestartPrintJob()) return FALSE;
            return TRUE;
        }
        m_connected = false;
        m_printing = false;
        SetStatus(0);
        const JobSnapshot job = Job();
        CancelPrintJob(job.printerName, job.jobId, false);
        return Success();
    } catch (const PrintJobCanceled&) {
        Log("Port::EndDoc:  PrintJobCanceled");
        Log("Port::EndDoc - endoc error");
        m_printing = false;
        m_transport->Abort();
        m_connected = false;
        SetStatus(0);
        return Success();
    }
}

BOOL Port::Read(BYTE* buffer, DWORD size, DWORD* read) {
    if (!m_connected) {
        if (read != nullptr) *read = 0;
        return Success();
    }
    try {
        // A read after a quiet spell is no stall.
        MarkProgress();
        if (!m_transport->Read(buffer, size, read)) {
            SetLastError(ERROR_SUCCESS);
            return FALSE;
        }
        WaitForCommand();
        if (!m_transport->Succeeded()) {
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        }
        return Success();
    } catch (const PrintJobCanceled&) {
        // The worker would go on reading into the caller's buffer.
        m_transport->Abort();
        m_connected = false;
        return Success();
    }
}

bool Port::WaitDone(std::uint64_t ms) {
    if (m_transport->IsDone()) return true;
    Clock().SleepFor(std::chrono::milliseconds(ms), m_transport->DoneToken());
    return m_transport->IsDone();
}

void Port::WaitForCommand() {
    bool firstPhase = true;
    std::uint64_t lastCheck = Clock().NowMs();
    while (!m_transport->IsDone()) {
        const std::uint64_t since = SinceProgress();
        if (firstPhase && since < kFirstPhaseMs) {
            // Data flows. The job is still looked at once a second, so a
            // deletion is seen while a large buffer goes out.
            const std::uint64_t now = Clock().NowMs();
            if (now - lastCheck >= kCycleMs) {
                lastCheck = now;
                if (IsJobCanceled()) {
                    Log("Port::WaitForCommand PrintJobIsCanceled");
                    throw PrintJobCanceled{};
                }
            }
            const std::uint64_t untilCheck = kCycleMs - std::min<std::uint64_t>(kCycleMs, now - lastCheck);
            WaitDone(std::max<std::uint64_t>(kPollMs, std::min(kFirstPhaseMs - since, untilCheck)));
            continue;
        }
        firstPhase = false;
        if (WaitDone(kPollMs + kCycleMs)) break;
        lastCheck = Clock().NowMs();
        if (IsJobCanceled()) {
            Log("Port::WaitForCommand PrintJobIsCanceled");
            throw PrintJobCanceled{};
        }
        if (SinceProgress() > m_monitor.StallLimitMs()) OnNoProgress();
    }
}

void Port::WaitBeforeRetry() {
    const std::uint64_t since = SinceProgress();
    if (IsJobCanceled()) {
        Log("Port::WaitBeforeRetry PrintJobIsCanceled");
        throw PrintJobCanceled{};
    }
    if (since > m_monitor.StallLimitMs()) OnNoProgress();
    Clock().SleepFor(std::chrono::milliseconds(kRetryPauseMs));
}

void Port::OnNoProgress() {
    const DWORD status = m_status.load();
    // The transport's own states give way; a state a print server reported
    // (paper out, offline...) stays.
    if (status == PRINTER_STATUS_PRINTING || status == 0 || status == PRINTER_STATUS_NOT_AVAILABLE) {
        SetStatus(PRINTER_STATUS_WAITING);
    }
    DWORD timeout = 0;
    bool popUp = false;
    if (m_monitor.GetPopUp(timeout, popUp) && popUp && !m_popUpShown.exchange(true)) {
        // The pop-up works on a copy of this job: if the job ends and the
        // next one starts while it is open, its answer still concerns this one.
        const JobSnapshot job = Job();
        const DWORD shownStatus = m_status.load();
        std::weak_ptr<Port> weak = weak_from_this();
        std::shared_ptr<Port> self = weak.lock();
        if (self == nullptr || !m_monitor.StartPopUp([self, job, shownStatus](std::stop_token stop) {
                self->ContinueDlgThread(stop, job, shownStatus);
            })) {
            m_popUpShown = false;
        }
    }
    MarkProgress();
}

void Port::ContinueDlgThread(std::stop_token stop, JobSnapshot job, DWORD status) {
    try {
        ContinueDlg dialog(nullptr, job.documentName, job.printerName, LanguageHelp::Text(StatusTextId(status)));
        dialog.DoModal(stop);
        m_popUpShown = false;
        m_monitor.SetPopUp(dialog.ShowAgain());
        if (dialog.Cancel()) {
            CancelPrintJob(job.printerName, job.jobId, true);
        } else {
            MarkProgress();
        }
    } catch (const std::bad_alloc&) {
        m_popUpShown = false;
        ReportMemoryFailure();
    } catch (...) {
        m_popUpShown = false;
        Log("Port::ContinueDlgThread - Other Error");
        ReportOtherFailure();
    }
}

bool Port::IsJobCanceled() {
    const JobSnapshot job = Job();
    PrinterHandle printer(job.printerName, PrinterHandle::Fallback::NoDefaults);
    if (!printer.Valid()) return false;
    std::vector<BYTE> buffer;
    const bool read = SizedSpoolerCall(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
        return GetJobW(printer.Get(), job.jobId, 1, data, size, needed) != FALSE;
    });
    // A job that has left the queue was deleted: nobody waits for it.
    if (!read) return GetLastError() == ERROR_INVALID_PARAMETER;
    if (buffer.size() < sizeof(JOB_INFO_1W)) return false;
    JOB_INFO_1W info;
    std::memcpy(&info, buffer.data(), sizeof(info));
    return (info.Status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_RESTART)) != 0;
}

void Port::SetStatus(DWORD status) {
    if (status == 0 && m_printing) status = PRINTER_STATUS_PRINTING;
    if (m_status.load() == status) return;
    std::lock_guard lock(m_statusMutex);
    if (m_status.exchange(status) == status) return;
    std::vector<BYTE> buffer;
    DWORD returned = 0;
    const bool listed = SizedSpoolerCall(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
        return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 5, data, size, needed, &returned) != FALSE;
    });
    if (listed && !buffer.empty()) {
        const std::size_t count = std::min<std::size_t>(returned, buffer.size() / sizeof(PRINTER_INFO_5W));
        for (std::size_t i = 0; i < count; ++i) {
            PRINTER_INFO_5W info;
            std::memcpy(&info, buffer.data() + i * sizeof(info), sizeof(info));
            if (info.pPortName != nullptr && info.pPrinterName != nullptr && PortListNames(info.pPortName, m_name)) {
                SetPrinterStatus(WString(info.pPrinterName), status);
            }
        }
    }
    if (m_printing) SetJobStatus(status);
}

void Port::SetPrinterStatus(const WString& printerName, DWORD status) {
    PrinterHandle printer(printerName, PrinterHandle::Fallback::None);
    if (!printer.Valid()) return;
    DWORD word = status;
    SetPrinterW(printer.Get(), 0, reinterpret_cast<BYTE*>(&word), PRINTER_CONTROL_SET_STATUS);
}

void Port::SetJobStatus(DWORD printerStatus) {
    const JobSnapshot job = Job();
    PrinterHandle printer(job.printerName, PrinterHandle::Fallback::NoDefaults);
    if (!printer.Valid()) return;
    std::vector<BYTE> buffer;
    if (!SizedSpoolerCall(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
            return GetJobW(printer.Get(), job.jobId, 1, data, size, needed) != FALSE;
        }) ||
        buffer.size() < sizeof(JOB_INFO_1W)) {
        return;
    }
    JOB_INFO_1W info;
    std::memcpy(&info, buffer.data(), sizeof(info));
    info.pStatus = nullptr;
    // Only the monitor's own bits change: a deletion or restart that came
    // in since the read must survive the write.
    info.Status = (info.Status & ~JOB_STATUS_SETTABLE) | JobStatusFromPrinterStatus(printerStatus);
    info.Position = JOB_POSITION_UNSPECIFIED;
    SetJobW(printer.Get(), job.jobId, 1, reinterpret_cast<BYTE*>(&info), 0);
}

bool Port::CancelPrintJob(const WString& printerName, DWORD jobId, bool cancel) {
    PrinterHandle printer(printerName, PrinterHandle::Fallback::NoDefaults);
    if (!printer.Valid()) {
        Log("Port::CancelPrintJob - could not open printer, errno:" + std::to_string(GetLastError()));
        return false;
    }
    const DWORD command = !cancel && !platform::IsWindows95Family() ? JOB_CONTROL_SENT_TO_PRINTER : JOB_CONTROL_CANCEL;
    return SetJobW(printer.Get(), jobId, 0, nullptr, command) != FALSE;
}

bool Port::RestartPrintJob() {
    if (platform::IsWindows95Family()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    Log("Port::RestartPrintJob - restarting the Print job");
    const JobSnapshot job = Job();
    bool restarted = false;
    DWORD error = ERROR_SUCCESS;
    {
        PrinterHandle printer(job.printerName, PrinterHandle::Fallback::NoDefaults);
        if (!printer.Valid()) {
            error = GetLastError();
            Log(u"Port::RestartPrintJob - could not open printer " + job.printerName);
        } else if (!SetJobW(printer.Get(), job.jobId, 0, nullptr, JOB_CONTROL_RESTART)) {
            error = GetLastError();
            Log("Port::RestartPrintJob - Could not restart job:" + std::to_string(error));
        } else {
            restarted = true;
        }
    }
    if (restarted) return true;
    // Closing the printer may have changed the last error: the caller
    // reports the failure's own.
    SetLastError(error);
    return false;
}

DWORD Port::JobStatusFromPrinterStatus(DWORD printerStatus) {
    for (const auto& pair : kJobStatusTable) {
        if (pair.status == printerStatus) return pair.value;
    }
    return 0;
}

UINT Port::StatusTextId(DWORD printerStatus) {
    for (const auto& pair : kStatusTextTable) {
        if (pair.status == printerStatus) return pair.value;
    }
    return 4112;
}

bool Port::PortListNames(std::u16string_view portList, std::u16string_view port) {
    while (true) {
        const auto comma = portList.find(u',');
        const WString entry = WString(portList.substr(0, comma)).Trim();
        if (!entry.IsEmpty() && SameName(entry, port)) return true;
        if (comma == std::u16string_view::npos) return false;
        portList.remove_prefix(comma + 1);
    }
}

}  // namespace velkmon
