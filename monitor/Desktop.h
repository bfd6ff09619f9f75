#pragma once
// Where the monitor's message boxes, dialogs and help pages go. The spooler
// daemon has no desktop: the headless desktop logs each message box and
// answers IDOK at once (it never blocks a spooler thread), refuses every
// dialog as a missing template would be refused (the dialog's members keep
// their initial state, which every caller takes as cancelled), and logs
// help requests. A process with a user interface installs the desktop of
// monitor/ui, which shows them; tests install their own. Any thread may call.

#include <stop_token>

#include "monitor/WString.h"
#include "platform/bus/Bus.h"
// Message box styles and answers, as MessageBoxW takes and gives them; the
// same definitions the class-library stand-in uses.
#include "platform/win/WinUser.h"

namespace velkmon {

class MonitorDialog;

class Desktop {
public:
    virtual ~Desktop() = default;
    virtual int MessageBox(HWND owner, const WString& text, const WString& caption, UINT style) = 0;
    // Runs the dialog modally from its template and returns when it has
    // ended: builds its window, gives the window's initialisation, commands
    // and help requests to MonitorDialog::StaticDialogProc on the calling
    // thread, and ends when the dialog calls DialogWindow::End. False when
    // it cannot be shown (no desktop, no template) or was given up. A
    // desktop that blocks gives up when `stop` is requested (library
    // unload); the dialog's members then keep what its handlers left.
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
