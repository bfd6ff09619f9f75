#include "monitor/RAWPortDlg.h"

#include <algorithm>

#include "monitor/LanguageHelp.h"
#include "monitor/MonitorStrings.h"
#include "monitor/RAWPortInterface.h"

namespace velkmon {
namespace {

constexpr UINT kHostLimit = 100;
constexpr UINT kTcpPortLimit = 5;
constexpr std::size_t kFieldLength = 254;

}  // namespace

bool RAWPortDlg::IsTcpPort(const WString& text) {
    const std::u16string& digits = text.Text();
    // Digits only; the port is then what the transport will connect to.
    return !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }) &&
           RAWPortInterface::TcpPortNumber(text) != 0;
}

BOOL RAWPortDlg::OnInitDialog() {
    m_host.Empty();
    m_tcpPort = LanguageHelp::Text(strings::kDefaultTcpPort);
    Window()->LimitText(IDC_MON_HOST, kHostLimit);
    Window()->LimitText(IDC_MON_TCP_PORT, kTcpPortLimit);
    Window()->SetItemText(IDC_MON_TCP_PORT, m_tcpPort);
    return TRUE;
}

BOOL RAWPortDlg::OnOK() {
    m_host.Empty();
    m_tcpPort.Empty();
    m_host = Window()->ItemText(IDC_MON_HOST, kFieldLength);
    m_tcpPort = Window()->ItemText(IDC_MON_TCP_PORT, kFieldLength);
    if (m_host.IsEmpty() || m_tcpPort.IsEmpty()) {
        ShowMessage(strings::kRawFieldsMissing);
    } else if (!IsTcpPort(m_tcpPort)) {
        ShowMessage(strings::kRawPortNotNumber);
        m_tcpPort.Empty();
        Window()->SetItemText(IDC_MON_TCP_PORT, m_tcpPort);
    } else {
        EndDialog();
    }
    return TRUE;
}

BOOL RAWPortDlg::OnCancel() {
    m_host.Empty();
    m_tcpPort.Empty();
    EndDialog();
    return TRUE;
}

BOOL RAWPortDlg::OnHelp() {
    ShowHelp(kHelpContext);
    return TRUE;
}

}  // namespace velkmon
