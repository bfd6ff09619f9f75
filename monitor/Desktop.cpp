#include "monitor/Desktop.h"

#include <atomic>

#include "monitor/LanguageHelp.h"
#include "monitor/MonitorDialog.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorStrings.h"

namespace velkmon {
namespace {

HeadlessDesktop g_headless;
std::atomic<Desktop*> g_desktop{nullptr};

}  // namespace

int HeadlessDesktop::MessageBox(HWND, const WString& text, const WString& caption, UINT) {
    Log(u"MessageBox - " + caption + u": " + text);
    return IDOK;
}

bool HeadlessDesktop::RunDialog(MonitorDialog& dialog, std::stop_token) {
    Log("MonitorDialog::DoModal - no desktop for dialog " + std::to_string(dialog.TemplateId()));
    return false;
}

void HeadlessDesktop::ShowHelp(HWND, const WString& path, UINT, ULONG_PTR data) {
    Log(u"MonitorHelp::Show - no desktop for " + path + u" " + static_cast<std::int64_t>(data));
}

Desktop& CurrentDesktop() {
    Desktop* desktop = g_desktop.load();
    return desktop != nullptr ? *desktop : g_headless;
}

void SetDesktop(Desktop* desktop) { g_desktop.store(desktop); }

int ShowMonitorMessage(HWND owner, UINT textId, UINT icon) {
    return CurrentDesktop().MessageBox(owner, LanguageHelp::Text(textId), LanguageHelp::Text(strings::kCaption),
                                       icon | MB_SETFOREGROUND);
}

}  // namespace velkmon
