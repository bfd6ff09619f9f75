#include "monitor/LPRNetwork.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "monitor/MonitorLog.h"
#include "platform/win/TextCodec.h"

namespace velkmon {
namespace {

std::atomic<std::uint16_t> g_port{LPRNetwork::kLpdPort};

std::mutex g_hostMutex;  // guards g_injectedHost, for the workers and the test
std::optional<std::string> g_injectedHost;

constexpr char kJobCommand = '\x02';
constexpr char kControlFileCommand = '\x02';
constexpr char kDataFileCommand = '\x03';

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

std::string FileName(std::string_view prefix, DWORD jobId, std::string_view localHost) {
    return std::string(prefix) + LPRNetwork::JobNumber(jobId) +
           std::string(localHost.substr(0, LPRNetwork::kMaxHostLength));
}

}  // namespace

void LPRNetwork::SetPortForTesting(std::uint16_t port) { g_port = port != 0 ? port : kLpdPort; }

void LPRNetwork::SetLocalHostNameForTesting(std::optional<std::string> name) {
    std::lock_guard lock(g_hostMutex);
    g_injectedHost = std::move(name);
}

std::string LPRNetwork::LocalHostName() {
    std::string name;
    {
        std::lock_guard lock(g_hostMutex);
        if (g_injectedHost) name = *g_injectedHost;
    }
    if (name.empty()) {
        char buffer[256] = {};
        // A cut name need not be terminated.
        if (::gethostname(buffer, sizeof(buffer) - 1) == 0) name = platform::Utf8ToAnsi(buffer);
    }
    if (name.size() > kMaxHostLength) name.resize(kMaxHostLength);
    return name;
}

bool LPRNetwork::IsValidQueue(std::u16string_view queue) {
    if (queue.empty()) return false;
    for (const char16_t c : queue) {
        if (c == u' ' || IsControl(c)) return false;
    }
    return true;
}

std::string LPRNetwork::JobNumber(DWORD jobId) {
    char digits[4];
    std::snprintf(digits, sizeof(digits), "%03u", static_cast<unsigned>(jobId % 1000));
    return digits;
}

std::string LPRNetwork::JobNameText(const WString& jobName) {
    std::string text = jobName.Ansi();
    for (char& c : text) {
        if (IsControl(static_cast<unsigned char>(c))) c = ' ';
    }
    return text;
}

std::string LPRNetwork::ControlFileName(DWORD jobId, std::string_view localHost) {
    return FileName("cfA", jobId, localHost);
}

std::string LPRNetwork::DataFileName(DWORD jobId, std::string_view localHost) {
    return FileName("dfA", jobId, localHost);
}

std::string LPRNetwork::ControlFile(std::string_view localHost, const WString& jobName, DWORD jobId) {
    // The P line (user identification) is bound to 31 characters like H:
    // a longer one breaks daemons that keep to RFC 1179.
    const std::string host(localHost.substr(0, kMaxHostLength));
    std::string file;
    file += "H" + host + "\n";
    file += "J" + JobNameText(jobName) + "\n";
    file += "P" + host + "\n";
    file += "l" + DataFileName(jobId, host) + "\n";
    return file;
}

std::string LPRNetwork::ControlFileCommand(std::size_t byteCount, DWORD jobId, std::string_view localHost) {
    return std::string(1, kControlFileCommand) + std::to_string(byteCount) + " " + ControlFileName(jobId, localHost) +
           "\n";
}

std::string LPRNetwork::DataFileCommand(std::uint64_t byteCount, DWORD jobId, std::string_view localHost) {
    return std::string(1, kDataFileCommand) + std::to_string(byteCount) + " " + DataFileName(jobId, localHost) + "\n";
}

bool LPRNetwork::SendText(std::string_view text) {
    return m_socket.Send(reinterpret_cast<const BYTE*>(text.data()), text.size());
}

bool LPRNetwork::Connect(const WString& host) {
    m_localHost.reset();
    return m_socket.StartConnection(host, g_port.load());
}

bool LPRNetwork::ReceiveAck() {
    BYTE answer = 0xFF;
    DWORD received = 0;
    if (m_socket.Receive(&answer, 1, received) && received == 1 && answer == 0) return true;
    Log("LPRNetwork::ReceiveAck - Receive failed");
    return false;
}

bool LPRNetwork::StartPrintJob(const WString& queue) {
    // A blank or a line end in the name would make the daemon read another
    // queue, or the rest as a command.
    if (!IsValidQueue(queue)) {
        Log(u"LPRNetwork::StartPrintJob - refused queue name: " + queue);
        Log("LPRNetwork::StartPrintJob - could not send print job command");
        return false;
    }
    std::string command(1, kJobCommand);
    command += queue.Ansi();
    command += '\n';
    if (SendText(command) && ReceiveAck()) return true;
    Log("LPRNetwork::StartPrintJob - could not send print job command");
    return false;
}

bool LPRNetwork::SendControlFile(const WString& jobName, DWORD jobId) {
    m_localHost = LocalHostName();
    std::string file = ControlFile(*m_localHost, jobName, jobId);
    const std::string command = ControlFileCommand(file.size(), jobId, *m_localHost);
    // The zero byte that ends the file goes in the same piece.
    file += '\0';
    if (SendText(command) && ReceiveAck() && SendText(file) && ReceiveAck()) return true;
    Log("LPRNetwork::SendControlFile - could not send controllfile");
    return false;
}

bool LPRNetwork::StartDataFile(DWORD jobId, std::uint64_t byteCount) {
    if (!m_localHost) m_localHost = LocalHostName();
    if (SendText(DataFileCommand(byteCount, jobId, *m_localHost)) && ReceiveAck()) return true;
    Log("LPRNetwork::StartDataFile - the Start data file failed");
    return false;
}

bool LPRNetwork::EndDataFile() {
    const BYTE zero = 0;
    if (m_socket.Send(&zero, 1) && ReceiveAck()) return true;
    Log("LPRNetwork::EndDataFile - the data file was not accepted");
    return false;
}

bool LPRNetwork::WithdrawJob() {
    const std::string command = "\x01\n";
    if (SendText(command) && m_socket.EndConnection()) return true;
    Log("LPRNetwork::WithdrawJob - could not withdraw the job");
    return false;
}

bool LPRNetwork::Close(platform::Clock& clock, std::stop_token stop) {
    clock.SleepFor(kCloseDelay, stop);
    return m_socket.EndConnection();
}

void LPRNetwork::Drop() {
    m_socket.Abort();
    m_socket.ClearAbort();
}

}  // namespace velkmon
