#pragma once
// The choice of a printer heard over NetBIOS for a new port (template
// 103), offering a copy of the names heard, in the order heard. The
// caller reads the chosen name; empty means cancelled.

#include <vector>

#include "monitor/MonitorDialog.h"
#include "monitor/WString.h"

namespace velkmon {

class WimpPrinterDlg final : public MonitorDialog {
public:
    static constexpr DWORD kHelpContext = 24;

    WimpPrinterDlg(HWND owner, std::vector<WString> printers)
        : MonitorDialog(kWimpPrinterDialog, owner), m_printers(std::move(printers)) {}

    const WString& ChosenName() const { return m_chosenName; }

    BOOL OnInitDialog() override;
    BOOL OnOK() override;
    BOOL OnCancel() override;
    BOOL OnHelp() override;

private:
    std::vector<WString> m_printers;
    WString m_chosenName;
};

}  // namespace velkmon
