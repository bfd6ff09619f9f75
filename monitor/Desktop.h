#pragma once
// Where the monitor's message boxes, dialogs and help pages go. The spooler
// daemon has no desktop: the headless desktop logs each message box and
// answers IDOK at once (it never blocks a spooler thread), refuses every
// dialog as a missing template would be refused (the dialog's members keep
// their initial state, which every caller takes as cancelled), and logs
// help requests. Tests install a desktop of their own. Any thread may call.

#include <stop_token>

#include "monitor/WString.h"
#include "platform/bus/Bus.h"

namespace velkmon {

// Message box styles and answers, as MessageBoxW takes and gives them.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class MonitorDialog;

class Desktop {
public:
    virtual ~Desktop() = default;
    virtual int MessageBox(HWND owner, const WString& text, const WString& caption, UINT style) = 0;
    // Runs the dialog modally; false when it cannot be shown. A desktop that
    // blocks gives up when `stop` is requested (library unload).
    virtual bool RunDialog(MonitorDialog& dialog, std::stop_token stop) = 0;
    virtual void ShowHelp(HWND owner, const WString& path, UINT command, ULONG_PTR data) = 0;
};

class HeadlessDesktop final : public Desktop {
public:
    int MessageBox(HWND owner, const WString& text, const WString& caption, UINT style) override;
    bool RunDialog(MonitorDialog& dialog, std::stop_token stop) override;
    void ShowHelp(HWND owner, const WString& path, UINT command, ULONG_PTR data) override;
};

// The desktop in use: the headless one unless a test installed another
// (nullptr restores it). Install before other threads run.
Desktop& CurrentDesktop();
void SetDesktop(Desktop* desktop);

// A message box with the monitor's caption (string 1) and the text of
// string `textId`, set to the foreground.
int ShowMonitorMessage(HWND owner, UINT textId, UINT icon);

}  // namespace velkmon
