#include "platform/ui/TrayIcon.h"

#include <algorithm>

#include "platform/bus/Bus.h"
#include "platform/ui/Renderer.h"

namespace platform::ui {
namespace {

std::vector<std::shared_ptr<TrayIconModel>> g_icons;  // UI thread

}  // namespace

std::vector<std::shared_ptr<TrayIconModel>> TrayIcons() { return g_icons; }

void TrayIconClicked(const TrayIconModel& icon, UINT mouseMessage) {
    if (icon.window != nullptr && icon.callbackMessage != 0) {
        ::PostMessage(icon.window, icon.callbackMessage, icon.id, static_cast<LPARAM>(mouseMessage));
    }
}

}  // namespace platform::ui

BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data) {
    using platform::ui::g_icons;
    if (data == nullptr) return FALSE;
    auto found = std::find_if(g_icons.begin(), g_icons.end(), [data](const auto& icon) {
        return icon->window == data->hWnd && icon->id == data->uID;
    });
    std::shared_ptr<platform::ui::TrayIconModel> icon;
    switch (message) {
        case NIM_ADD:
            if (found != g_icons.end()) return FALSE;
            icon = std::make_shared<platform::ui::TrayIconModel>();
            icon->window = data->hWnd;
            icon->id = data->uID;
            g_icons.push_back(icon);
            break;
        case NIM_MODIFY:
            if (found == g_icons.end()) return FALSE;
            icon = *found;
            break;
        case NIM_DELETE:
            if (found == g_icons.end()) return FALSE;
            icon = *found;
            icon->removed = true;
            g_icons.erase(found);
            if (auto* renderer = platform::ui::CurrentRenderer()) renderer->TrayChanged(*icon);
            return TRUE;
        default: return FALSE;
    }
    if ((data->uFlags & NIF_MESSAGE) != 0) icon->callbackMessage = data->uCallbackMessage;
    if ((data->uFlags & NIF_ICON) != 0) icon->icon = data->hIcon;
    if ((data->uFlags & NIF_TIP) != 0) icon->tip = data->szTip.substr(0, 127);
    if (auto* renderer = platform::ui::CurrentRenderer()) renderer->TrayChanged(*icon);
    return TRUE;
}
