#pragma once
// The port settings (template 106): the job-problem pop-up switch and the
// time-out, stored in the monitor key; opened by a transport's Configure
// with that transport's help context.

#include "monitor/MonitorDialog.h"

namespace velkmon {

class PortConfigDlg final : public MonitorDialog {
public:
    PortConfigDlg(HWND owner, DWORD helpContext) : MonitorDialog(kPortConfigDialog, owner), m_helpContext(helpContext) {}
    DWORD HelpContext() const { return m_helpContext; }

private:
    DWORD m_helpContext;
};

}  // namespace velkmon
