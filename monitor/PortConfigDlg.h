#pragma once
// The port settings (template 106): the job-problem pop-up switch and the
// time-out, stored in the monitor key; opened by a transport's Configure
// with that transport's help context. The extra button shows the port
// information (template 101). Runs on the spooler thread that called
// ConfigurePortW.

#include "monitor/MonitorDialog.h"

namespace velkmon {

class PortMonitor;

class PortConfigDlg final : public MonitorDialog {
public:
    // The settings of the monitor whose ConfigurePort runs on this thread
    // (the library's monitor when none does).
    PortConfigDlg(HWND owner, DWORD helpContext);

    BOOL OnInitDialog() override;
    BOOL OnOK() override;
    BOOL OnHelp() override;
    BOOL OnExtraButton() override;

private:
    DWORD m_helpContext;
    PortMonitor& m_monitor;
};

// Names the monitor whose ConfigurePort runs on this thread while it
// lives, for the dialogs a transport's Configure opens.
class ConfiguringMonitor {
public:
    explicit ConfiguringMonitor(PortMonitor& monitor);
    ~ConfiguringMonitor();
    ConfiguringMonitor(const ConfiguringMonitor&) = delete;
    ConfiguringMonitor& operator=(const ConfiguringMonitor&) = delete;
    // nullptr when none.
    static PortMonitor* Current();

private:
    PortMonitor* m_previous;
};

}  // namespace velkmon
