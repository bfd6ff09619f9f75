#include "monitor/WimpPrinterDlg.h"

#include "monitor/MonitorStrings.h"

namespace velkmon {

BOOL WimpPrinterDlg::OnInitDialog() {
    m_chosenName.Empty();
    for (const WString& printer : m_printers) Window()->AddListString(IDC_MON_PRINTERS, printer);
    return TRUE;
}

BOOL WimpPrinterDlg::OnOK() {
    const int selected = Window()->ListSelection(IDC_MON_PRINTERS);
    if (selected == LB_ERR) {
        ShowMessage(strings::kChoosePrinter);
        return TRUE;
    }
    m_chosenName = Window()->ListText(IDC_MON_PRINTERS, selected);
    EndDialog();
    return TRUE;
}

BOOL WimpPrinterDlg::OnCancel() {
    m_chosenName.Empty();
    EndDialog();
    return TRUE;
}

BOOL WimpPrinterDlg::OnHelp() {
    ShowHelp(kHelpContext);
    return TRUE;
}

}  // namespace velkmon
