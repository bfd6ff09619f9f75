#pragma once
// The LPR transport: a job goes to a queue of a line printer daemon by
// RFC 1179's command 02 over TCP port 515 (the steps are LPRNetwork's). A
// port is named after its queue and host joined by "@" (lp1@ps1); its
// interface name is "LPR (TCP/IP)", its type 1.
//
// The data file's byte count goes before the data, so per job: StartDoc
// makes a spool file, connects and sends the job command and the control
// file (retried every 3 seconds on a new connection, until it works or the
// job is cancelled); Write appends to the spool file; EndDoc checks that
// the daemon kept the idle connection (else it connects and sends the job
// command and control file again), sends the data file from the spool file
// in pieces of SocketHandler::SendChunkSize bytes with a progress mark
// after each, the zero byte, waits a second and closes gracefully. An
// empty document is withdrawn instead (RFC 1179's abort subcommand): a data
// file announced with 0 bytes is one of unknown length to LPRng. Any
// failed step resets the connection, so the daemon drops the unfinished
// job at once.
//
// On the Windows 95 family the prototype's add-port thread also adds the
// pseudo-port "Printers@TCP/IP", which prints nothing and explains itself.
//
// Threads: as every AsyncTransport; the spool file is used by one worker
// at a time (the frame runs one operation at a time).

#include <cstdint>
#include <memory>

#include "monitor/AsyncTransport.h"
#include "monitor/LPRNetwork.h"
#include "platform/win/FileIo.h"

namespace velkmon {

class MonitorObserver;
class PortMonitor;

class LPRPortInterface final : public AsyncTransport {
public:
    static constexpr std::uint64_t kRetryPauseMs = 3000;
    static constexpr std::uint64_t kInitializedPollMs = 500;
    static constexpr std::size_t kJobNameLength = 29;
    static constexpr std::u16string_view kPseudoPortName = u"Printers@TCP/IP";

    LPRPortInterface();
    ~LPRPortInterface() override;

    bool OnPrinterCreated() override;
    bool IsProtocolAvailable(bool showBox) override;
    std::unique_ptr<PortInterface> Clone() const override;
    bool SetPortName(const WString& name) override;
    WString GetPortName() const override;
    WString GetHost() const override { return m_host; }
    WString GetQueueOrPort() const override { return m_queue; }
    WString GetSerialNumber() const override { return m_serialNumber; }
    WString GetInterfaceName() const override;
    int GetInterfaceType() const override { return 1; }
    // Also drops the spool file of the cancelled document.
    void Abort() override;
    bool StartDoc(const WString& printerName, DWORD jobId, DWORD level, const BYTE* docInfo) override;
    bool Write(const BYTE* buffer, DWORD count, DWORD* written) override;
    bool EndDoc() override;
    bool Read(BYTE* buffer, DWORD size, DWORD* read) override;
    bool AddPortDialog(HWND parent) override;
    WString CompleteFromHandOff(const WString& ipNumber, const WString& portName,
                                const WString& serialNumber) override;
    bool MayDelete(HWND window) override;
    bool Configure(HWND window) override;
    bool HasValidFields() const override;

    // The J line's name: the first 29 characters of the document name for
    // levels 1 and 2, else empty.
    static WString JobName(DWORD level, const BYTE* docInfo);
    // The prototype's add-port thread, as an observer the monitor stops
    // and joins before the library goes.
    static std::unique_ptr<MonitorObserver> StartAddPortThread(PortMonitor& monitor);

protected:
    void BreakConnection() override;

private:
    bool IsPseudoPort() const;
    bool StartDocThread(std::stop_token stop);
    bool WriteFunc();
    bool EndDocFunc(std::stop_token stop);
    // Connect, job command, control file; false (connection reset) when a
    // step failed. Marks the port not available when the connect failed.
    bool OpenJob();
    bool CreateSpoolFile();
    static void AddPortThread(PortMonitor& monitor, std::stop_token stop);

    WString m_host;
    WString m_queue;
    WString m_serialNumber;
    LPRNetwork m_network;
    // The current document; set by the spooler's thread before a worker
    // starts, used by that worker.
    platform::UniqueFd m_spoolFile;
    std::uint64_t m_spooledBytes = 0;
    DWORD m_jobId = 0;
    WString m_jobName;
    const BYTE* m_writeBuffer = nullptr;
    DWORD m_writeCount = 0;
};

}  // namespace velkmon
