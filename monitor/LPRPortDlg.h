#pragma once
// The fields of a new LPR port (template 105): the daemon's host and its
// queue, the queue preset to the bundle's default queue. OK ends only
// with both filled in. Both are empty when the dialog was cancelled or
// could not be shown.

#include "monitor/MonitorDialog.h"
#include "monitor/WString.h"

namespace velkmon {

class LPRPortDlg final : public MonitorDialog {
public:
    static constexpr DWORD kHelpContext = 23;

    explicit LPRPortDlg(HWND owner) : MonitorDialog(kLprPortDialog, owner) {}

    const WString& Host() const { return m_host; }
    const WString& Queue() const { return m_queue; }
    // The fields as a desktop that answers without a window gives them.
    void SetFields(WString host, WString queue) {
        m_host = std::move(host);
        m_queue = std::move(queue);
    }

    BOOL OnInitDialog() override;
    BOOL OnOK() override;
    BOOL OnCancel() override;
    BOOL OnHelp() override;

private:
    WString m_host;
    WString m_queue;
};

}  // namespace velkmon
