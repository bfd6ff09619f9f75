#pragma once
// The job-problem pop-up (template 109): the document, the printer and the
// printer's state, the question whether to cancel the job and a check box
// whether to show this again. OK answers "cancel the job" and leaves the
// show-again flag as it was; Cancel (the close box too) keeps the job and
// takes the flag from the check box. Its caller reads both flags
// afterwards: the job is cancelled when `cancel` is set; `showAgain`
// becomes "PortPopUp". Runs on the port's pop-up thread.

#include "monitor/MonitorDialog.h"
#include "monitor/WString.h"

namespace velkmon {

class ContinueDlg final : public MonitorDialog {
public:
    ContinueDlg(HWND owner, WString document, WString printer, WString statusText)
        : MonitorDialog(kContinueDialog, owner),
          m_document(std::move(document)),
          m_printer(std::move(printer)),
          m_statusText(std::move(statusText)) {}

    bool ShowAgain() const { return m_showAgain; }
    bool Cancel() const { return m_cancel; }
    const WString& Document() const { return m_document; }
    const WString& Printer() const { return m_printer; }
    // The answer as a desktop that answers without a window gives it.
    void SetAnswer(bool cancel, bool showAgain) {
        m_cancel = cancel;
        m_showAgain = showAgain;
    }
    // What control 1015 shows.
    WString Text() const;

    BOOL OnInitDialog() override;
    BOOL OnOK() override;
    BOOL OnCancel() override;

private:
    bool m_showAgain = true;
    bool m_cancel = false;
    WString m_document;
    WString m_printer;
    WString m_statusText;
};

}  // namespace velkmon
