#pragma once
// The LPR transport's connection to a line printer daemon: the steps of
// RFC 1179's "receive a printer job" command (02) over TCP port 515, and
// the texts they put on the wire. Owned by one LPRPortInterface; its calls
// run on that transport's worker, Abort on the spooler's thread.
//
// A job goes as: job command (0x02 queue LF), control-file subcommand
// (0x02 count SP "cfA" nnn host LF), the control file and a zero byte,
// data-file subcommand (0x03 count SP "dfA" nnn host LF), the data and a
// zero byte; the daemon answers each of these five with one byte that must
// be 0. Texts are CP1252, as a Windows client sends them. Each step returns
// false on failure, which has been logged.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "monitor/SocketHandler.h"
#include "platform/win/Clock.h"

namespace velkmon {

class LPRNetwork {
public:
    static constexpr std::uint16_t kLpdPort = 515;
    // RFC 1179's limit for the host in file names and for the H and P lines.
    static constexpr std::size_t kMaxHostLength = 31;
    static constexpr std::chrono::milliseconds kCloseDelay{1000};

    LPRNetwork() = default;
    virtual ~LPRNetwork() = default;
    LPRNetwork(const LPRNetwork&) = delete;
    LPRNetwork& operator=(const LPRNetwork&) = delete;

    bool Connect(const WString& host);
    bool StartPrintJob(const WString& queue);
    bool SendControlFile(const WString& jobName, DWORD jobId);
    bool StartDataFile(DWORD jobId, std::uint64_t byteCount);
    bool EndDataFile();
    // RFC 1179's abort subcommand (0x01 LF), then a graceful close: the
    // daemon removes what it received of the job.
    bool WithdrawJob();
    bool ReceiveAck();
    // Waits kCloseDelay (cut short by `stop`), then closes gracefully.
    bool Close(platform::Clock& clock, std::stop_token stop);
    bool Send(const BYTE* data, std::size_t count) { return m_socket.Send(data, count); }
    void Abort() { m_socket.Abort(); }
    void ClearAbort() { m_socket.ClearAbort(); }
    // Resets the connection after a failed step, so the daemon drops what
    // it got of the job at once; unlike Abort it leaves the next Connect
    // free to run.
    void Drop();
    // Whether the connection left idle since the control file is gone.
    bool IsDropped() { return m_socket.IsDropped(); }

    // A queue name the job command can carry: not empty, no blank and no
    // control byte (either would end the name on the daemon's side).
    static bool IsValidQueue(std::u16string_view queue);
    // Job id modulo 1000 in three digits.
    static std::string JobNumber(DWORD jobId);
    // The document name as the J line carries it: CP1252, every control
    // byte a blank, so no name adds lines to the control file.
    static std::string JobNameText(const WString& jobName);
    static std::string ControlFileName(DWORD jobId, std::string_view localHost);
    static std::string DataFileName(DWORD jobId, std::string_view localHost);
    static std::string ControlFile(std::string_view localHost, const WString& jobName, DWORD jobId);
    // The subcommands that announce the files: the byte 0x02 or 0x03, the
    // count in decimal, a blank, the file's name, LF.
    static std::string ControlFileCommand(std::size_t byteCount, DWORD jobId, std::string_view localHost);
    static std::string DataFileCommand(std::uint64_t byteCount, DWORD jobId, std::string_view localHost);
    // This machine's name as the control file gives it (gethostname in
    // CP1252, empty when that fails), cut to kMaxHostLength.
    static std::string LocalHostName();

    // Tests: the daemon's TCP port (0 restores 515) and the local host name
    // (empty restores gethostname).
    static void SetPortForTesting(std::uint16_t port);
    static void SetLocalHostNameForTesting(std::optional<std::string> name);

private:
    bool SendText(std::string_view text);

    SocketHandler m_socket;
    // The host name of the job's control file, from SendControlFile until
    // the next Connect; the data file's name uses the same.
    std::optional<std::string> m_localHost;
};

}  // namespace velkmon
