#pragma once
// The monitor's desktop in a process that has a user interface: each
// dialog is built from its template in the monitor's language bundle and
// run through the class-library stand-in (platform/ui), and message boxes
// and help go there too. velkmon.so does not link this: the spooler
// daemon, which has no desktop, keeps the headless one.
//
// Threads: any thread may call. On the UI thread a dialog runs as a modal
// dialog of the stand-in and its handlers run inline. On another thread
// (the port's pop-up thread, a spooler thread) the window is made and
// taken down on the UI thread, while the dialog's handlers run on the
// calling thread, as a dialog procedure runs on the thread that called
// DialogBox: the window's initialisation, commands and help requests are
// queued to that thread, which works the controls (thread-safe in the
// stand-in) from there. Such a run ends at once when its stop token is
// requested; the window then goes on the UI thread, and nothing of the
// user interface keeps a reference to the dialog object.
//
// Without a bound message loop (no UI thread) it acts as the headless
// desktop. Install it (SetDesktop) before dialogs run; remove and destroy
// it on the UI thread (or the thread that was, once the loop is unbound)
// after the last dialog has ended: a window whose user interface ended
// while its dialog ran on another thread is destroyed then.

#include <functional>
#include <memory>

#include "monitor/Desktop.h"

namespace velkmon::ui {

struct OrphanWindows;

class UiDesktop final : public Desktop {
public:
    // Opens help: `path` is the help folder with its window suffix
    // (">(main2)"); by default the folder's page for the topic goes to the
    // desktop's handler.
    using HelpOpener = std::function<void(const WString& path, UINT command, ULONG_PTR data)>;

    explicit UiDesktop(HelpOpener helpOpener = {});
    ~UiDesktop() override;
    UiDesktop(const UiDesktop&) = delete;
    UiDesktop& operator=(const UiDesktop&) = delete;

    int MessageBox(HWND owner, const WString& text, const WString& caption, UINT style) override;
    bool RunDialog(MonitorDialog& dialog, std::stop_token stop) override;
    void ShowHelp(HWND owner, const WString& path, UINT command, ULONG_PTR data) override;

private:
    bool RunOnUiThread(MonitorDialog& dialog, std::stop_token stop);
    bool RunForOtherThread(MonitorDialog& dialog, std::stop_token stop);

    HeadlessDesktop m_headless;
    HelpOpener m_helpOpener;
    std::shared_ptr<OrphanWindows> m_orphans;  // shared with the closing tickets
};

}  // namespace velkmon::ui
