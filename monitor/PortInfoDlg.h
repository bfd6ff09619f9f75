#pragma once
// The port information (template 101): the monitor's name, version and
// description, as the template shows them. Opened by the extra button of
// the port settings; OK or Cancel closes it.

#include "monitor/MonitorDialog.h"

namespace velkmon {

class PortInfoDlg final : public MonitorDialog {
public:
    explicit PortInfoDlg(HWND owner) : MonitorDialog(kPortInfoDialog, owner) {}
};

}  // namespace velkmon
