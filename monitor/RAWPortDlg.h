#pragma once
// The fields of a new RAW port (template 108): host and TCP port, the port
// preset to the bundle's default. OK ends only with a host and a TCP port
// of 1 to 65535 in decimal digits: another number would connect to a
// different service once cut to 16 bits, so it is refused like a text
// that is no number. Both are empty when the dialog was cancelled or
// could not be shown.

#include "monitor/MonitorDialog.h"
#include "monitor/WString.h"

namespace velkmon {

class RAWPortDlg final : public MonitorDialog {
public:
    static constexpr DWORD kHelpContext = 41;

    explicit RAWPortDlg(HWND owner) : MonitorDialog(kRawPortDialog, owner) {}

    const WString& Host() const { return m_host; }
    const WString& TcpPort() const { return m_tcpPort; }
    // The fields as a desktop that answers without a window gives them.
    void SetFields(WString host, WString tcpPort) {
        m_host = std::move(host);
        m_tcpPort = std::move(tcpPort);
    }

    BOOL OnInitDialog() override;
    BOOL OnOK() override;
    BOOL OnCancel() override;
    BOOL OnHelp() override;

    // Decimal digits only, naming a port from 1 to 65535.
    static bool IsTcpPort(const WString& text);

private:
    WString m_host;
    WString m_tcpPort;
};

}  // namespace velkmon
