#pragma once
// The choice of a transport for a new port (template 102), offering the
// registered transports in registration order. The chosen transport's own
// dialog then asks for the port's fields. Runs on the spooler thread that
// called AddPortW.

#include <vector>

#include "monitor/MonitorDialog.h"
#include "monitor/WString.h"

namespace velkmon {

class PortInterface;

class AddPortDlg final : public MonitorDialog {
public:
    AddPortDlg(HWND owner, std::vector<const PortInterface*> prototypes)
        : MonitorDialog(kAddPortDialog, owner), m_prototypes(std::move(prototypes)) {}

    const std::vector<const PortInterface*>& Prototypes() const { return m_prototypes; }
    // The interface name chosen; empty when cancelled.
    const WString& ChosenName() const { return m_chosenName; }
    void SetChosenName(WString name) { m_chosenName = std::move(name); }

private:
    std::vector<const PortInterface*> m_prototypes;
    WString m_chosenName;
};

}  // namespace velkmon
