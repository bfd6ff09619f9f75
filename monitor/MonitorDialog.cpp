#include "monitor/MonitorDialog.h"

#include "monitor/Desktop.h"
#include "monitor/LanguageHelp.h"
#include "monitor/MonitorHelp.h"

namespace velkmon {
namespace {

constexpr std::u16string_view kHelpWindow = u">(main2)";

}  // namespace

MonitorDialog::MonitorDialog(UINT templateId, HWND owner)
    : m_resourceModule(LanguageHelp::ResourceModule()), m_templateId(templateId), m_owner(owner) {}

void MonitorDialog::EndDialog() { EndWith(1); }

bool MonitorDialog::DoModal(std::stop_token stop) {
    const bool shown = CurrentDesktop().RunDialog(*this, std::move(stop));
    m_window = nullptr;
    return shown;
}

BOOL MonitorDialog::OnOK() {
    EndDialog();
    return TRUE;
}

BOOL MonitorDialog::OnCancel() {
    EndDialog();
    return TRUE;
}

BOOL MonitorDialog::OnHelp() { return TRUE; }

BOOL MonitorDialog::OnInitDialog() { return TRUE; }

BOOL MonitorDialog::OnExtraButton() { return TRUE; }

INT_PTR MonitorDialog::DialogProc(UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_HELP: return OnHelp();
        case WM_INITDIALOG: return OnInitDialog();
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: return OnOK();
                case IDCANCEL: return OnCancel();
                case IDC_MON_HELP: return OnHelp();
                case IDC_MON_EXTRA: return OnExtraButton();
                default: return FALSE;
            }
        default: return FALSE;
    }
}

INT_PTR MonitorDialog::StaticDialogProc(DialogWindow& window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<MonitorDialog*>(lParam);
        window.SetUserData(lParam);
        if (dialog == nullptr) return FALSE;
        dialog->m_window = &window;
        return dialog->DialogProc(message, wParam, lParam);
    }
    auto* dialog = reinterpret_cast<MonitorDialog*>(window.UserData());
    return dialog != nullptr ? dialog->DialogProc(message, wParam, lParam) : FALSE;
}

void MonitorDialog::ShowMessage(UINT textId) const { ShowMonitorMessage(WindowHandle(), textId, MB_ICONINFORMATION); }

void MonitorDialog::ShowHelp(DWORD context) const {
    MonitorHelp::Instance().Show(WindowHandle(), kHelpWindow, HELP_CONTEXT, context);
}

void MonitorDialog::EndWith(INT_PTR result) {
    if (m_window != nullptr) m_window->End(result);
}

}  // namespace velkmon
