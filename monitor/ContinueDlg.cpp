#include "monitor/ContinueDlg.h"

#include "monitor/LanguageHelp.h"
#include "monitor/MonitorStrings.h"

namespace velkmon {

WString ContinueDlg::Text() const {
    return LanguageHelp::Text(strings::kContinueDocument) + m_document + u" " +
           LanguageHelp::Text(strings::kContinueOnPrinter) + u" " + m_printer + u".\n" + m_statusText + u"\n" +
           LanguageHelp::Text(strings::kContinueQuestion);
}

BOOL ContinueDlg::OnInitDialog() {
    Window()->SetItemText(IDC_MON_CONTINUE_TEXT, Text());
    Window()->CheckButton(IDC_MON_SHOW_AGAIN, m_showAgain);
    return TRUE;
}

BOOL ContinueDlg::OnOK() {
    m_cancel = true;
    EndDialog();
    return TRUE;
}

BOOL ContinueDlg::OnCancel() {
    m_showAgain = Window()->IsButtonChecked(IDC_MON_SHOW_AGAIN);
    m_cancel = false;
    EndDialog();
    return TRUE;
}

}  // namespace velkmon
