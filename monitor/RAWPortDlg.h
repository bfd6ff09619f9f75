#pragma once
// The fields of a new RAW port (template 108): host and TCP port. Both are
// empty when the dialog was cancelled or could not be shown.

#include "monitor/MonitorDialog.h"
#include "monitor/WString.h"

namespace velkmon {

class RAWPortDlg final : public MonitorDialog {
public:
    explicit RAWPortDlg(HWND owner) : MonitorDialog(kRawPortDialog, owner) {}

    const WString& Host() const { return m_host; }
    const WString& TcpPort() const { return m_tcpPort; }
    void SetFields(WString host, WString tcpPort) {
        m_host = std::move(host);
        m_tcpPort = std::move(tcpPort);
    }

private:
    WString m_host;
    WString m_tcpPort;
};

}  // namespace velkmon
