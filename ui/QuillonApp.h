#pragma once
// The main program's application object and start-up: the language, the
// network, the user's rights, the single running instance (a second start
// forwards "o" or "restart" to the first, or raises it), the restart that
// the set-up wizard scheduled, the user's default settings, and then the
// options sheet or the main window as the program's only loop.
// InitInstance always answers false, so the program ends when that window
// closes. UI thread.

#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/ui/WinApp.h"
#include "platform/ui/WindowBus.h"

// What every failed allocation of the program throws. A new-handler may
// only throw what derives from std::bad_alloc, so the catch sites of both
// keep working.
struct MemoryException : std::bad_alloc {
    const char* what() const noexcept override { return "MemoryException"; }
};
[[noreturn]] void ThrowMemoryException();

class QuillonApp : public CWinApp {
public:
    static constexpr const char* kInstanceMutex = "The Quillon instance mutex";
    static constexpr const char* kLaunchOptionsMessage = "Launch Quillon Options Dlg";
    static constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // How long a "restart" start waits for the old instance to leave, so
    // the old one's settings are saved before the new one reads them.
    static constexpr DWORD kRestartWaitMs = 10000;

    // Start-up modes handed to the main window.
    static constexpr int kOrdinaryStart = 0;
    static constexpr int kRestartStart = 1;
    static constexpr int kAfterSetupStart = 2;

    QuillonApp();
    ~QuillonApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    // Caption string 5, MB_SETFOREGROUND added, type 0 becomes a warning;
    // the help id is not used.
    int DoMessageBox(std::string_view prompt, UINT type, UINT helpId) override;

    // Writes each default user setting that cannot be read; true when any
    // was written.
    bool SetRegistryDefaults();
    // "Next Driver Rescan": tomorrow, by the calendar, at 02:00:00.
    static std::string NextRescanText(std::time_t now);

    // What start-up asks of the computer; tests replace them.
    struct Hooks {
        std::function<BOOL()> socketInit;
        std::function<bool()> datagramSocket;
        std::function<bool()> isAdministrator;
        std::function<std::time_t()> now;
    };
    Hooks m_hooks;

protected:
    // Step 10: the main window in `mode`, or the options sheet alone.
    virtual INT_PTR RunMainWindow(int mode);
    virtual INT_PTR RunOptionsSheet();

private:
    bool HandleSecondInstance(int& mode);
    void HandleRestartAfterSetup(int& mode);
    void BringToFront(HWND window);

    HANDLE m_instanceMutex = nullptr;
    std::unique_ptr<platform::ui::InstanceChannel> m_channel;
};
