#pragma once
// The choice of a transport for a new port (template 102), offering the
// registered transports in registration order. OK asks the chosen
// transport whether it can work here, then its own dialog for the port's
// fields, and adds the port; the dialog stays open while nothing is chosen
// or the transport cannot work. Runs on the spooler thread that called
// AddPortW.

#include <vector>

#include "monitor/MonitorDialog.h"
#include "monitor/WString.h"

namespace velkmon {

class PortInterface;
class PortMonitor;

class AddPortDlg final : public MonitorDialog {
public:
    static constexpr DWORD kHelpContext = 15;

    // `monitor` gives the transports and takes the new port.
    AddPortDlg(HWND owner, PortMonitor& monitor);

    // The interface name chosen; empty when cancelled.
    const WString& ChosenName() const { return m_chosenName; }

    BOOL OnInitDialog() override;
    BOOL OnOK() override;
    BOOL OnCancel() override;
    BOOL OnHelp() override;

private:
    PortMonitor& m_monitor;
    std::vector<const PortInterface*> m_prototypes;
    WString m_chosenName;
};

}  // namespace velkmon
