#include "monitor/LPRPortDlg.h"

#include "monitor/LanguageHelp.h"
#include "monitor/MonitorStrings.h"

namespace velkmon {
namespace {

constexpr UINT kEditLimit = 100;
constexpr std::size_t kFieldLength = 254;

}  // namespace

BOOL LPRPortDlg::OnInitDialog() {
    m_host.Empty();
    m_queue = LanguageHelp::Text(strings::kDefaultQueue);
    Window()->LimitText(IDC_MON_HOST, kEditLimit);
    Window()->LimitText(IDC_MON_QUEUE, kEditLimit);
    Window()->SetItemText(IDC_MON_QUEUE, m_queue);
    return TRUE;
}

BOOL LPRPortDlg::OnOK() {
    m_host.Empty();
    m_queue.Empty();
    m_host = Window()->ItemText(IDC_MON_HOST, kFieldLength);
    m_queue = Window()->ItemText(IDC_MON_QUEUE, kFieldLength);
    if (!m_host.IsEmpty() && !m_queue.IsEmpty()) {
        EndDialog();
    } else {
        ShowMessage(strings::kLprFieldsMissing);
    }
    return TRUE;
}

BOOL LPRPortDlg::OnCancel() {
    m_host.Empty();
    m_queue.Empty();
    EndDialog();
    return TRUE;
}

BOOL LPRPortDlg::OnHelp() {
    ShowHelp(kHelpContext);
    return TRUE;
}

}  // namespace velkmon
