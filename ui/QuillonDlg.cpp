#include "ui/QuillonDlg.h"

#include "platform/ui/Menu.h"
#include "platform/ui/WinApp.h"
#include "resources/ResourceIds.h"
#include "support/DebugLog.h"
#include "ui/AboutDlg.h"

QuillonDlg::QuillonDlg(int mode, CWnd* parent) : CDialog(IDD_MAIN_WINDOW, parent), m_mode(mode) {
    MapCommand(ID_APP_ABOUT_BOX, [this] { OnAbout(); });
    MapMessage(RegisterWindowMessage("Launch Quillon Options Dlg"), [this](WPARAM, LPARAM) {
        OnLaunchOptions();
        return 0;
    });
}

BOOL QuillonDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The title is the program's name: other programs of the suite look for it.
    SetWindowText(AfxLoadString(IDS_PROGRAM_NAME));
    CMenu menu;
    if (menu.LoadMenu(IDR_MAIN_MENU)) SetMenu(&menu);
    const HICON icon = AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDI_QUILLON) : nullptr;
    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);
    return TRUE;
}

BOOL QuillonDlg::PreTranslateMessage(MSG* message) {
    // Escape would be the dialog's Cancel and end the program.
    if (message->message == WM_KEYDOWN && message->wParam == VK_ESCAPE) return TRUE;
    return CDialog::PreTranslateMessage(message);
}

void QuillonDlg::OnOK() {
    // Enter belongs to the page that has the focus, never to closing.
}

void QuillonDlg::OnSysCommand(UINT id, LPARAM lParam) {
    if (id >= 16 && id <= 31) {
        OnAbout();
        return;
    }
    CDialog::OnSysCommand(id, lParam);
}

void QuillonDlg::OnAbout() {
    AboutDlg about;
    about.DoModal();
}

void QuillonDlg::OnLaunchOptions() {
    DebugLog::Write("QuillonDlg::OnLaunchOptionsDlg - options requested", 0);
}
