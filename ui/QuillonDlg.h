#pragma once
// The main window as far as start-up and the About box need it: dialog
// template 102 with the window's menu and icon, the About command, and the
// request of a second start to open the options. The printer pages, the
// options sheet and the other commands join it as they are built.
// Escape and Enter never close it; its close box does. UI thread.

#include "platform/ui/Dialog.h"

class QuillonDlg : public CDialog {
public:
    explicit QuillonDlg(int mode, CWnd* parent = nullptr);

    int Mode() const { return m_mode; }

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* message) override;
    void OnOK() override;
    void OnSysCommand(UINT id, LPARAM lParam) override;

    void OnAbout();
    void OnLaunchOptions();

private:
    int m_mode;
};
