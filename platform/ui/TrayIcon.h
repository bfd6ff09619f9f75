#pragma once
// The notification-area icon, as Shell_NotifyIcon keeps it: one icon per
// (window, id) with a tip, and a callback message posted to the window
// with the mouse message in lParam when the user clicks it. UI thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/bus/Bus.h"
#include "platform/ui/Icons.h"

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONUP = 0x0205;

struct NOTIFYICONDATA {
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = nullptr;
    std::string szTip;  // at most 127 bytes are kept
};

namespace platform::ui {

struct TrayIconModel {
    HWND window = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::string tip;
    bool removed = false;
    void* view = nullptr;  // the renderer's
};

// The icons shown now.
std::vector<std::shared_ptr<TrayIconModel>> TrayIcons();
// The user clicked an icon: posts its callback message.
void TrayIconClicked(const TrayIconModel& icon, UINT mouseMessage);

}  // namespace platform::ui

BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data);
