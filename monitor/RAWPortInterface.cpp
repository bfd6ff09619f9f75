#include "monitor/RAWPortInterface.h"

#include <algorithm>

#include "monitor/Desktop.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorStrings.h"
#include "monitor/Port.h"
#include "monitor/PortConfigDlg.h"
#include "monitor/PortMonitor.h"
#include "monitor/RAWPortDlg.h"
#include "platform/spooler/WinSpool.h"

namespace velkmon {
namespace {

constexpr std::u16string_view kInterfaceName = u"RAW (TCP/IP)";

bool IsDigits(const WString& text) {
    return !text.IsEmpty() &&
           std::all_of(text.Text().begin(), text.Text().end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

RAWPortInterface::RAWPortInterface() : AsyncTransport("RAWPortInterface") {}

RAWPortInterface::~RAWPortInterface() { StopWorker(); }

void RAWPortInterface::BreakConnection() { m_network.Abort(); }

bool RAWPortInterface::OnPrinterCreated() { return IsProtocolAvailable(true); }

bool RAWPortInterface::IsProtocolAvailable(bool showBox) {
    const bool usable = SocketHandler::IsWinSockUsable();
    if (!usable && showBox) ShowMonitorMessage(nullptr, strings::kRawNotAvailable, MB_TASKMODAL | MB_ICONINFORMATION);
    return usable;
}

std::unique_ptr<PortInterface> RAWPortInterface::Clone() const {
    auto clone = std::make_unique<RAWPortInterface>();
    clone->m_host = m_host;
    clone->m_portText = m_portText;
    clone->m_serialNumber = m_serialNumber;
    clone->SetPort(OwningPort());
    return clone;
}

bool RAWPortInterface::SetPortName(const WString& name) {
    // Cut at the last "_": a TCP port has none, a host name may.
    m_host = name.BeforeLast(u"_");
    m_portText = name.AfterLast(u"_");
    return true;
}

WString RAWPortInterface::GetPortName() const { return m_host + u"_" + m_portText; }

WString RAWPortInterface::GetInterfaceName() const { return WString(kInterfaceName); }

std::uint16_t RAWPortInterface::TcpPortNumber(const WString& text) {
    const std::u16string& digits = text.Text();
    std::size_t at = 0;
    while (at < digits.size() && (digits[at] == u' ' || (digits[at] >= u'\t' && digits[at] <= u'\r'))) ++at;
    bool negative = false;
    if (at < digits.size() && (digits[at] == u'+' || digits[at] == u'-')) negative = digits[at++] == u'-';
    long value = 0;
    while (at < digits.size() && digits[at] >= u'0' && digits[at] <= u'9') {
        value = std::min<long>(value * 10 + (digits[at++] - u'0'), 1'000'000);
    }
    // A number outside 1 to 65535 would reach another service after the
    // cut to 16 bits: it names no port.
    if (negative || value < 1 || value > 65535) return 0;
    return static_cast<std::uint16_t>(value);
}

bool RAWPortInterface::HasValidFields() const {
    return IsValidHostField(m_host) && IsDigits(m_portText) && m_portText.Length() <= 5 &&
           TcpPortNumber(m_portText) != 0;
}

bool RAWPortInterface::StartDoc(const WString&, DWORD, DWORD, const BYTE*) {
    m_network.ClearAbort();
    return StartOperation("StartDocThread", [this](std::stop_token stop) { return StartDocThread(stop); });
}

bool RAWPortInterface::StartDocThread(std::stop_token stop) {
    platform::Clock& clock = TransportClock();
    while (!AbortRequested()) {
        const std::uint16_t port = TcpPortNumber(m_portText);
        if (port != 0 && !AbortRequested() && m_network.Connect(m_host, port)) return true;
        if (AbortRequested()) break;
        if (Port* owner = OwningPort()) owner->Monitor().SetPortStatus(GetPortName(), PRINTER_STATUS_NOT_AVAILABLE);
        clock.SleepFor(std::chrono::milliseconds(kRetryPauseMs), stop);
    }
    return false;
}

bool RAWPortInterface::Write(const BYTE* buffer, DWORD count, DWORD* written) {
    if (written != nullptr) *written = count;
    if (count < 1) {
        FinishNow(true);
        return true;
    }
    m_writeBuffer = buffer;
    m_writeCount = count;
    return StartOperation("WriteThread", [this](std::stop_token) { return WriteFunc(); });
}

bool RAWPortInterface::WriteFunc() {
    if (m_writeBuffer == nullptr) return false;
    const auto chunk = static_cast<std::size_t>(SocketHandler::SendChunkSize());
    const BYTE* next = m_writeBuffer;
    std::size_t remaining = m_writeCount;
    while (!AbortRequested() && remaining > 0) {
        const std::size_t piece = std::min(remaining, chunk);
        if (!m_network.Send(next, piece)) {
            Log("RAWPortInterface::WriteFunc - could not send data");
            RequestAbort();
            // Print servers take one connection at a time: do not hold it.
            m_network.Abort();
            return false;
        }
        next += piece;
        remaining -= piece;
        if (!AbortRequested()) {
            if (Port* owner = OwningPort()) {
                owner->MarkProgress();
                owner->SetStatus(PRINTER_STATUS_PRINTING);
            }
        }
    }
    // A write stopped by Abort did not send the job: no success.
    return remaining == 0;
}

bool RAWPortInterface::Read(BYTE* buffer, DWORD size, DWORD* read) {
    if (read != nullptr) *read = 0;
    if (size == 0) {
        FinishNow(true);
        return true;
    }
    m_readBuffer = buffer;
    m_readSize = size;
    m_readCount = read;
    return StartOperation("ReadThread", [this](std::stop_token) { return ReadFunc(); });
}

bool RAWPortInterface::ReadFunc() {
    if (m_readBuffer == nullptr || AbortRequested()) return false;
    if (!m_network.WaitForData(3, 0)) {
        if (m_readCount != nullptr) *m_readCount = 0;
        return true;
    }
    DWORD received = 0;
    if (!m_network.Receive(m_readBuffer, m_readSize, received)) return false;
    if (m_readCount != nullptr) *m_readCount = received;
    return true;
}

bool RAWPortInterface::EndDoc() {
    return StartOperation("EndDocThread",
                          [this](std::stop_token) { return !AbortRequested() && m_network.Close(); });
}

bool RAWPortInterface::AddPortDialog(HWND parent) {
    RAWPortDlg dialog(parent);
    dialog.DoModal();
    m_host = dialog.Host();
    m_portText = dialog.TcpPort();
    return !m_host.IsEmpty() && !m_portText.IsEmpty();
}

WString RAWPortInterface::CompleteFromHandOff(const WString& ipNumber, const WString& portName,
                                              const WString& serialNumber) {
    m_host = ipNumber;
    m_portText = portName;
    m_serialNumber = serialNumber;
    return GetPortName();
}

bool RAWPortInterface::MayDelete(HWND) { return true; }

bool RAWPortInterface::Configure(HWND window) {
    PortConfigDlg dialog(window, kRawSettingsHelp);
    dialog.DoModal();
    return true;
}

}  // namespace velkmon
