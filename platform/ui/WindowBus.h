#pragma once
// Windows of other processes, as Win32 let a program treat them: whether a
// window is minimised, its placement, bringing it to the front. A request
// to a window goes as a sent bus message (the registered message
// "QuillonUiWindowRequest", wParam the request, lParam its argument) with
// a time-out of one second, and the window's own process carries it out on
// its UI thread. A window of this process is served the same way, directly.
//
// The instance channel is a hidden bus window that the application object
// owns: a second start of the program finds it by class and title and asks
// it to raise the main window or to quit. Unlike a search by title alone,
// it cannot be confused with a message box or another top-level window
// that carries the program's name.

#include <memory>
#include <string>
#include <string_view>

#include "platform/bus/BusWindow.h"
#include "platform/ui/AfxTypes.h"

namespace platform::ui {

enum class WindowRequest : WPARAM {
    IsIconic = 1,
    GetShowCommand = 2,
    SetShowCommand = 3,   // lParam: SW_RESTORE, SW_MINIMIZE, SW_SHOW...
    SetForeground = 4,
    SetFocus = 5,
    BringToTop = 6,
    GetNormalRect = 7,    // answers MAKELPARAM-packed width and height
};

UINT WindowRequestMessage();
// 0 when the window did not answer within a second.
LRESULT SendWindowRequest(HWND window, WindowRequest request, LPARAM argument);

// The class name of the instance channel's window.
inline constexpr std::string_view kInstanceChannelClass = "QuillonInstanceChannel";

class InstanceChannel {
public:
    // Opens the channel of this process under `title`; it forwards window
    // requests to the application's main window and ends the main loop on
    // WM_QUIT. UI thread; served by the message loop.
    static std::unique_ptr<InstanceChannel> Open(std::string_view title);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    HWND Handle() const;
    // The channel of the running instance with this title, or nullptr.
    static HWND Find(std::string_view title);

private:
    InstanceChannel() = default;
    platform::BusWindow m_window;
};

}  // namespace platform::ui

// Win32 calls on any window handle (of this process or another).
BOOL IsIconic(HWND window);
BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);
BOOL SetForegroundWindow(HWND window);
HWND SetFocus(HWND window);
BOOL BringWindowToTop(HWND window);
BOOL ShowWindow(HWND window, int showCommand);
