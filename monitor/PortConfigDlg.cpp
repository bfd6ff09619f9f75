#include "monitor/PortConfigDlg.h"

#include "monitor/MonitorStrings.h"
#include "monitor/PortInfoDlg.h"
#include "monitor/PortMonitor.h"

namespace velkmon {
namespace {

constexpr UINT kTimeOutDigits = 3;

thread_local PortMonitor* t_configuring = nullptr;

}  // namespace

ConfiguringMonitor::ConfiguringMonitor(PortMonitor& monitor) : m_previous(t_configuring) { t_configuring = &monitor; }

ConfiguringMonitor::~ConfiguringMonitor() { t_configuring = m_previous; }

PortMonitor* ConfiguringMonitor::Current() { return t_configuring; }

PortConfigDlg::PortConfigDlg(HWND owner, DWORD helpContext)
    : MonitorDialog(kPortConfigDialog, owner),
      m_helpContext(helpContext),
      m_monitor(ConfiguringMonitor::Current() != nullptr ? *ConfiguringMonitor::Current() : PortMonitor::Instance()) {}

BOOL PortConfigDlg::OnInitDialog() {
    DWORD timeOut = PortMonitor::kDefaultTimeOut;
    bool popUp = false;
    m_monitor.GetPopUp(timeOut, popUp);
    Window()->CheckButton(IDC_MON_POPUP, popUp);
    Window()->SetItemNumber(IDC_MON_TIMEOUT, timeOut);
    Window()->LimitText(IDC_MON_TIMEOUT, kTimeOutDigits);
    Window()->SetUpDownRange(IDC_MON_TIMEOUT_SPIN, static_cast<int>(PortMonitor::kMinTimeOut),
                             static_cast<int>(PortMonitor::kMaxTimeOut));
    return TRUE;
}

BOOL PortConfigDlg::OnOK() {
    const bool popUp = Window()->IsButtonChecked(IDC_MON_POPUP);
    if (popUp) {
        const UINT timeOut = Window()->ItemNumber(IDC_MON_TIMEOUT);
        if (timeOut < PortMonitor::kMinTimeOut || timeOut > PortMonitor::kMaxTimeOut) {
            ShowMessage(strings::kTimeOutRange);
            return TRUE;
        }
        m_monitor.SetTimeOut(timeOut);
    }
    m_monitor.SetPopUp(popUp);
    EndDialog();
    return TRUE;
}

BOOL PortConfigDlg::OnHelp() {
    ShowHelp(m_helpContext);
    return TRUE;
}

BOOL PortConfigDlg::OnExtraButton() {
    PortInfoDlg information(WindowHandle());
    information.DoModal();
    return TRUE;
}

}  // namespace velkmon
