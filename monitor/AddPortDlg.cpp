#include "monitor/AddPortDlg.h"

#include "monitor/MonitorStrings.h"
#include "monitor/PortInterface.h"
#include "monitor/PortMonitor.h"

namespace velkmon {

AddPortDlg::AddPortDlg(HWND owner, PortMonitor& monitor)
    : MonitorDialog(kAddPortDialog, owner), m_monitor(monitor), m_prototypes(monitor.Prototypes()) {}

BOOL AddPortDlg::OnInitDialog() {
    m_chosenName.Empty();
    for (const PortInterface* prototype : m_prototypes) {
        Window()->AddListString(IDC_MON_INTERFACES, prototype->GetInterfaceName());
    }
    return TRUE;
}

BOOL AddPortDlg::OnOK() {
    const int selected = Window()->ListSelection(IDC_MON_INTERFACES);
    if (selected == LB_ERR) {
        ShowMessage(strings::kChooseInterface);
        return TRUE;
    }
    m_chosenName = Window()->ListText(IDC_MON_INTERFACES, selected);
    const PortInterface* prototype = m_monitor.FindInterfaceByName(m_chosenName.Text());
    if (prototype == nullptr) return TRUE;
    // The prototypes are shared and read-only; a fresh clone answers for
    // them (availability depends on the machine, not on a port's fields).
    auto transport = prototype->Clone();
    if (!transport->IsProtocolAvailable(true)) return TRUE;
    // A port that exists already is not added again, without a message.
    if (transport->AddPortDialog(WindowHandle())) m_monitor.AddNewPort(std::move(transport), true);
    EndDialog();
    return TRUE;
}

BOOL AddPortDlg::OnCancel() {
    m_chosenName.Empty();
    EndDialog();
    return TRUE;
}

BOOL AddPortDlg::OnHelp() {
    ShowHelp(kHelpContext);
    return TRUE;
}

}  // namespace velkmon
