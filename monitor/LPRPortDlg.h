#pragma once
// The fields of a new LPR port (template 105): the daemon's host and its
// queue. Both are empty when the dialog was cancelled or could not be shown.

#include "monitor/MonitorDialog.h"
#include "monitor/WString.h"

namespace velkmon {

class LPRPortDlg final : public MonitorDialog {
public:
    explicit LPRPortDlg(HWND owner) : MonitorDialog(kLprPortDialog, owner) {}

    const WString& Host() const { return m_host; }
    const WString& Queue() const { return m_queue; }
    void SetFields(WString host, WString queue) {
        m_host = std::move(host);
        m_queue = std::move(queue);
    }

private:
    WString m_host;
    WString m_queue;
};

}  // namespace velkmon
