#include "monitor/LPRPortInterface.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "monitor/Desktop.h"
#include "monitor/LPRPortDlg.h"
#include "monitor/LanguageHelp.h"
#include "monitor/MonitorHelp.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorStrings.h"
#include "monitor/Port.h"
#include "monitor/PortConfigDlg.h"
#include "monitor/PortMonitor.h"
#include "platform/kernel/Thread.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/LastError.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/OsInfo.h"

namespace velkmon {
namespace {

constexpr std::u16string_view kInterfaceName = u"LPR (TCP/IP)";
constexpr std::u16string_view kPseudoPortHelpWindow = u">(95sec2)";
constexpr ULONG_PTR kPseudoPortHelpContext = 44;
// The spool file is read in blocks of this size and sent in pieces of
// SocketHandler::SendChunkSize: fewer reads, the same bytes on the wire.
constexpr std::size_t kSpoolReadBlock = 256 * 1024;

std::string ErrorText(int error) { return std::system_category().message(error); }

void ShowPseudoPortHelp() {
    MonitorHelp::Instance().Show(nullptr, kPseudoPortHelpWindow, HELP_CONTEXT, kPseudoPortHelpContext);
}

// Runs the add-port thread; Shutdown (or the destructor) stops and joins it.
class AddPortObserver final : public MonitorObserver {
public:
    template <typename Body>
    explicit AddPortObserver(Body body) : m_thread("LPRPortInterface::AddPortThread", std::move(body)) {}
    ~AddPortObserver() override { Shutdown(); }
    void Shutdown() override {
        m_thread.RequestStop();
        m_thread.Join();
    }

private:
    platform::Thread m_thread;
};

}  // namespace

LPRPortInterface::LPRPortInterface() : AsyncTransport("LPRPortInterface") {}

LPRPortInterface::~LPRPortInterface() { StopWorker(); }

void LPRPortInterface::BreakConnection() { m_network.Abort(); }

void LPRPortInterface::Abort() {
    AsyncTransport::Abort();
    // A cancelled job gets no EndDoc: without this its spooled bytes would
    // hold disk space until the port's next job. The worker has left.
    m_spoolFile.Reset();
}

bool LPRPortInterface::IsPseudoPort() const { return GetPortName() == WString(kPseudoPortName); }

bool LPRPortInterface::OnPrinterCreated() {
    if (IsPseudoPort()) ShowPseudoPortHelp();
    return IsProtocolAvailable(true);
}

bool LPRPortInterface::IsProtocolAvailable(bool showBox) {
    const bool usable = SocketHandler::IsWinSockUsable();
    if (!usable && showBox) {
        ShowMonitorMessage(nullptr, IsPseudoPort() ? strings::kPseudoPortNotAvailable : strings::kLprNotAvailable,
                           MB_TASKMODAL | MB_ICONINFORMATION);
    }
    return usable;
}

std::unique_ptr<PortInterface> LPRPortInterface::Clone() const {
    auto clone = std::make_unique<LPRPortInterface>();
    clone->m_host = m_host;
    clone->m_queue = m_queue;
    clone->m_serialNumber = m_serialNumber;
    clone->SetPort(OwningPort());
    return clone;
}

bool LPRPortInterface::SetPortName(const WString& name) {
    m_queue = name.Before(u"@");
    m_host = name.After(u"@");
    return true;
}

WString LPRPortInterface::GetPortName() const { return m_queue + u"@" + m_host; }

WString LPRPortInterface::GetInterfaceName() const { return WString(kInterfaceName); }

bool LPRPortInterface::HasValidFields() const {
    // The name is cut at the first "@": a queue holding one would not
    // come back after a restart.
    return IsValidHostField(m_host) && LPRNetwork::IsValidQueue(m_queue) && !m_queue.Contains(u"@") &&
           std::none_of(m_queue.Text().begin(), m_queue.Text().end(), IsFieldSeparator);
}

WString LPRPortInterface::JobName(DWORD level, const BYTE* docInfo) {
    if (docInfo == nullptr) return {};
    const char16_t* documentName = nullptr;
    if (level == 1) {
        DOC_INFO_1W info;
        std::memcpy(&info, docInfo, sizeof(info));
        documentName = info.pDocName;
    } else if (level == 2) {
        DOC_INFO_2W info;
        std::memcpy(&info, docInfo, sizeof(info));
        documentName = info.pDocName;
    }
    if (documentName == nullptr) return {};
    return WString(documentName).Left(kJobNameLength);
}

bool LPRPortInterface::StartDoc(const WString&, DWORD jobId, DWORD level, const BYTE* docInfo) {
    if (IsPseudoPort()) {
        ShowPseudoPortHelp();
        ShowMonitorMessage(nullptr, strings::kPseudoPortPrint, MB_ICONINFORMATION);
        FinishNow(true);
        return true;
    }
    // The document information is the spooler's and lives only for this
    // call: its name is taken now.
    m_jobId = jobId;
    m_jobName = JobName(level, docInfo);
    m_network.ClearAbort();
    return StartOperation("StartDocThread", [this](std::stop_token stop) { return StartDocThread(stop); });
}

bool LPRPortInterface::CreateSpoolFile() {
    m_spoolFile.Reset();
    m_spooledBytes = 0;
    const std::filesystem::path folder = platform::FolderPath(platform::Folder::Spool);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // A file without a name: it goes when it is closed, or when the
    // process dies.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string pattern = (folder / "lpr-XXXXXX").string();
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(pattern.c_str());
    }
    if (fd < 0) {
        Log("LPRPortInterface::StartDocThread - could not create the spool file in " + folder.string() + ": " +
            ErrorText(errno));
        return false;
    }
    m_spoolFile.Reset(fd);
    return true;
}

bool LPRPortInterface::OpenJob() {
    // A port restored from a hand-edited key may have a queue the wire
    // cannot carry: no connection for it.
    if (!LPRNetwork::IsValidQueue(m_queue)) {
        Log(u"LPRPortInterface::StartDocThread - refused queue name: " + m_queue);
        return false;
    }
    if (!m_network.Connect(m_host)) {
        if (!AbortRequested()) {
            if (Port* owner = OwningPort()) owner->Monitor().SetPortStatus(GetPortName(), PRINTER_STATUS_NOT_AVAILABLE);
        }
        return false;
    }
    if (!AbortRequested() && m_network.StartPrintJob(m_queue) && !AbortRequested() &&
        m_network.SendControlFile(m_jobName, m_jobId)) {
        return true;
    }
    // The daemon is not left holding half a job until the next attempt.
    m_network.Drop();
    return false;
}

bool LPRPortInterface::StartDocThread(std::stop_token stop) {
    platform::Clock& clock = TransportClock();
    while (!AbortRequested()) {
        // The spool file comes first: without it nothing is sent, so a full
        // disk does not send a job command every 3 seconds.
        if (CreateSpoolFile() && !AbortRequested() && OpenJob()) return true;
        if (AbortRequested()) break;
        clock.SleepFor(std::chrono::milliseconds(kRetryPauseMs), stop);
    }
    m_spoolFile.Reset();
    return false;
}

bool LPRPortInterface::Write(const BYTE* buffer, DWORD count, DWORD* written) {
    if (written != nullptr) *written = count;
    if (IsPseudoPort() || count < 1) {
        FinishNow(true);
        return true;
    }
    m_writeBuffer = buffer;
    m_writeCount = count;
    return StartOperation("WriteThread", [this](std::stop_token) { return WriteFunc(); });
}

bool LPRPortInterface::WriteFunc() {
    if (!m_spoolFile.Valid() || m_writeBuffer == nullptr) return false;
    // Bytes of a failed write stay in the file but are not counted: the
    // frame restarts the job.
    if (platform::WriteAll(m_spoolFile.Get(),
                           std::string_view(reinterpret_cast<const char*>(m_writeBuffer), m_writeCount))) {
        m_spooledBytes += m_writeCount;
        return true;
    }
    const int error = errno;
    Log("LPRPortInterface::WriteThread - could not write the spool file: " + ErrorText(error));
    CurrentDesktop().MessageBox(nullptr,
                                LanguageHelp::Text(strings::kSpoolWriteError) + u"\n" +
                                    WString::FromNarrow(ErrorText(error)),
                                LanguageHelp::Text(strings::kCaption), MB_SETFOREGROUND | MB_ICONERROR);
    return false;
}

bool LPRPortInterface::EndDoc() {
    if (IsPseudoPort()) {
        FinishNow(true);
        return true;
    }
    return StartOperation("EndDocThread", [this](std::stop_token stop) { return EndDocFunc(stop); });
}

bool LPRPortInterface::EndDocFunc(std::stop_token stop) {
    const auto chunk = static_cast<std::size_t>(std::max(1, SocketHandler::SendChunkSize()));
    std::vector<BYTE> buffer(std::max(chunk, kSpoolReadBlock));
    bool error = false;
    if (!m_spoolFile.Valid()) {
        error = true;
    } else if (m_spooledBytes == 0) {
        // A data file announced with 0 bytes is one of unknown length to
        // daemons such as LPRng: they would take the zero byte as data and
        // wait for the end of the connection, never answering. An empty
        // document has nothing to print: the job is withdrawn instead.
        m_spoolFile.Reset();
        if (AbortRequested()) return false;
        Log("LPRPortInterface::EndDocFunc - the document is empty, the job is withdrawn");
        // A daemon that cannot be told has dropped the unfinished job itself.
        if (!m_network.WithdrawJob()) m_network.Drop();
        return !AbortRequested();
    } else {
        // The connection waited idle while the spooler delivered the
        // document; a daemon that dropped it gets the job afresh.
        if (!AbortRequested() && m_network.IsDropped()) {
            Log("LPRPortInterface::EndDocFunc - the connection was dropped, sending the job again");
            if (!OpenJob()) error = true;
        }
        if (!error && !AbortRequested() && !m_network.StartDataFile(m_jobId, m_spooledBytes)) error = true;
        // Exactly the announced count, or the daemon would wait for more
        // (or take the rest as commands).
        std::uint64_t sent = 0;
        while (!error && !AbortRequested() && sent < m_spooledBytes) {
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_spooledBytes - sent));
            const ssize_t got = ::pread(m_spoolFile.Get(), buffer.data(), wanted, static_cast<off_t>(sent));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                Log("LPRPortInterface::EndDocFunc - could not read the spool file: " +
                    (got < 0 ? ErrorText(errno) : std::string("it is short")));
                error = true;
                break;
            }
            for (std::size_t at = 0; at < static_cast<std::size_t>(got) && !AbortRequested(); at += chunk) {
                const std::size_t piece = std::min(chunk, static_cast<std::size_t>(got) - at);
                if (!m_network.Send(buffer.data() + at, piece)) {
                    Log("LPRPortInterface::EndDocFunc - could not send data");
                    error = true;
                    RequestAbort();
                    break;
                }
                sent += piece;
                if (!AbortRequested()) {
                    if (Port* owner = OwningPort()) {
                        owner->MarkProgress();
                        owner->SetStatus(PRINTER_STATUS_PRINTING);
                    }
                }
            }
        }
        if (sent < m_spooledBytes) error = true;
        m_spoolFile.Reset();
    }
    if (error || AbortRequested()) {
        // No zero byte after a failed step: a daemon still waiting for data
        // would take it as data and never answer. A reset makes it drop
        // the unfinished job.
        m_network.Drop();
        return false;
    }
    if (!m_network.EndDataFile()) {
        m_network.Drop();
        return false;
    }
    if (AbortRequested()) return false;
    return m_network.Close(TransportClock(), stop);
}

bool LPRPortInterface::Read(BYTE*, DWORD, DWORD* read) {
    if (read != nullptr) *read = 0;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
}

bool LPRPortInterface::AddPortDialog(HWND parent) {
    LPRPortDlg dialog(parent);
    dialog.DoModal();
    m_host = dialog.Host();
    m_queue = dialog.Queue();
    return !m_host.IsEmpty() && !m_queue.IsEmpty();
}

WString LPRPortInterface::CompleteFromHandOff(const WString& ipNumber, const WString& portName,
                                              const WString& serialNumber) {
    m_host = ipNumber;
    m_queue = portName;
    m_serialNumber = serialNumber;
    return GetPortName();
}

bool LPRPortInterface::MayDelete(HWND window) {
    if (!IsPseudoPort()) return true;
    ShowMonitorMessage(window, strings::kPseudoPortNoDelete, MB_ICONINFORMATION);
    return false;
}

bool LPRPortInterface::Configure(HWND window) {
    if (IsPseudoPort()) {
        ShowMonitorMessage(window, strings::kPseudoPortSettings, MB_ICONINFORMATION);
        return true;
    }
    PortConfigDlg dialog(window, kLprSettingsHelp);
    dialog.DoModal();
    return true;
}

void LPRPortInterface::AddPortThread(PortMonitor& monitor, std::stop_token stop) {
    try {
        while (!monitor.IsInitialized()) {
            if (!monitor.Clock().SleepFor(std::chrono::milliseconds(kInitializedPollMs), stop)) return;
        }
        if (!SocketHandler::IsWinSockUsable()) Log("LPRPortInterface::AddPortThread - LPR protocol not available");
        if (platform::IsWindows95Family() && !stop.stop_requested()) {
            auto pseudoPort = std::make_unique<LPRPortInterface>();
            pseudoPort->SetPortName(WString(kPseudoPortName));
            monitor.AddNewPort(std::move(pseudoPort), true);
        }
    } catch (const std::bad_alloc&) {
        ReportMemoryFailure();
    } catch (...) {
        Log("LPRPortInterface::AddPortThread - Other error");
        ReportOtherFailure();
    }
}

std::unique_ptr<MonitorObserver> LPRPortInterface::StartAddPortThread(PortMonitor& monitor) {
    return std::make_unique<AddPortObserver>([&monitor](std::stop_token stop) { AddPortThread(monitor, stop); });
}

}  // namespace velkmon
