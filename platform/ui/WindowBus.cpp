#include "platform/ui/WindowBus.h"

#include "platform/ui/MessageLoop.h"
#include "platform/ui/WinApp.h"

namespace platform::ui {

UINT WindowRequestMessage() {
    static const UINT message = RegisterWindowMessage("QuillonUiWindowRequest");
    return message;
}

LRESULT SendWindowRequest(HWND window, WindowRequest request, LPARAM argument) {
    const UINT message = WindowRequestMessage();
    if (window == nullptr || message == 0) return 0;
    DWORD_PTR answer = 0;
    if (SendMessageTimeout(window, message, static_cast<WPARAM>(request), argument, SMTO_NORMAL, 1000, &answer) == 0) {
        return 0;
    }
    return static_cast<LRESULT>(answer);
}

std::unique_ptr<InstanceChannel> InstanceChannel::Open(std::string_view title) {
    auto window = BusWindow::Create(kInstanceChannelClass, title, [](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        // Requests are carried out on the application's main window.
        CWnd* main = AfxGetMainWnd();
        if (message == WindowRequestMessage() && main != nullptr && main->HasWindow()) {
            return main->WindowProc(message, wParam, lParam);
        }
        return 0;
    });
    if (!window) return nullptr;
    std::unique_ptr<InstanceChannel> channel(new InstanceChannel());
    channel->m_window = std::move(*window);
    BusWindow* bus = &channel->m_window;
    MessageLoop::Instance().AddSource(bus->PollDescriptor(), [bus] {
        MSG message;
        int taken = 0;
        while (taken++ < 64 && bus->TakeMessage(message)) {
            if (message.message == WM_QUIT) {
                MessageLoop::Instance().Quit(static_cast<int>(message.wParam));
                return;
            }
            if (message.message == WindowRequestMessage()) {
                bus->Dispatch(message);
            }
            // Broadcasts reach the main window on its own; the channel
            // ignores them, so none arrives twice.
        }
    });
    return channel;
}

InstanceChannel::~InstanceChannel() {
    MessageLoop::Instance().RemoveSource(m_window.PollDescriptor());
    m_window.Destroy();
}

HWND InstanceChannel::Handle() const { return m_window.Handle(); }

HWND InstanceChannel::Find(std::string_view title) {
    const std::string name(title);
    return FindWindow(std::string(kInstanceChannelClass).c_str(), name.c_str());
}

}  // namespace platform::ui

using platform::ui::SendWindowRequest;
using platform::ui::WindowRequest;

BOOL IsIconic(HWND window) { return SendWindowRequest(window, WindowRequest::IsIconic, 0) != 0 ? TRUE : FALSE; }

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) {
    if (placement == nullptr || !IsWindow(window)) return FALSE;
    placement->showCmd = static_cast<UINT>(SendWindowRequest(window, WindowRequest::GetShowCommand, 0));
    const LRESULT size = SendWindowRequest(window, WindowRequest::GetNormalRect, 0);
    placement->rcNormalPosition = RECT{0, 0, LOWORD(static_cast<DWORD_PTR>(size)), HIWORD(static_cast<DWORD_PTR>(size))};
    return TRUE;
}

BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement) {
    if (placement == nullptr || !IsWindow(window)) return FALSE;
    // Position and size stay the other process's own: a placement from
    // outside changes only how the window is shown.
    SendWindowRequest(window, WindowRequest::SetShowCommand, static_cast<LPARAM>(placement->showCmd));
    return TRUE;
}

BOOL SetForegroundWindow(HWND window) {
    return SendWindowRequest(window, WindowRequest::SetForeground, 0) != 0 ? TRUE : FALSE;
}

HWND SetFocus(HWND window) {
    SendWindowRequest(window, WindowRequest::SetFocus, 0);
    return nullptr;
}

BOOL BringWindowToTop(HWND window) {
    return SendWindowRequest(window, WindowRequest::BringToTop, 0) != 0 ? TRUE : FALSE;
}

BOOL ShowWindow(HWND window, int showCommand) {
    return SendWindowRequest(window, WindowRequest::SetShowCommand, showCommand) != 0 ? TRUE : FALSE;
}
