#pragma once
// A modal dialog of the monitor bound to a template of the monitor's
// language bundle. The dialog classes keep the fields their callers read
// afterwards and hold what each dialog does with its controls; the
// desktop (Desktop.h) builds the window and gives its messages to
// StaticDialogProc, which hands them to the object stored in the window's
// user data. The logic reaches the controls only through DialogWindow, so
// the monitor needs no toolkit and the spooler daemon, which has no
// desktop, runs the same code: there DoModal returns at once and the
// fields keep their initial state, which every caller takes as cancelled.
//
// Threads: a dialog runs on the thread that called DoModal; its handlers
// run there too, one message at a time.

#include <cstddef>
#include <stop_token>

#include "monitor/WString.h"
#include "platform/bus/Bus.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/win/WinUser.h"
#include "resources/MonitorResourceIds.h"

namespace velkmon {

// The window of a running dialog as the desktop gives it to the dialog's
// logic: the controls by id, the user data (DWL_USER) and the end. A
// control the template lacks is ignored and reads as empty. Called on the
// dialog's thread while it runs.
class DialogWindow {
public:
    virtual ~DialogWindow() = default;
    // What owns the dialog's message boxes, help and nested dialogs.
    virtual HWND Handle() const = 0;
    virtual void SetUserData(LONG_PTR data) = 0;
    virtual LONG_PTR UserData() const = 0;

    virtual void SetItemText(int id, const WString& text) = 0;
    // At most `maxLength` characters, as GetDlgItemTextW reads into a
    // buffer of maxLength + 1.
    virtual WString ItemText(int id, std::size_t maxLength) const = 0;
    // GetDlgItemInt, unsigned: 0 when the text is not a number.
    virtual UINT ItemNumber(int id) const = 0;
    virtual void SetItemNumber(int id, UINT value) = 0;
    // EM_LIMITTEXT.
    virtual void LimitText(int id, UINT maxLength) = 0;
    virtual void CheckButton(int id, bool checked) = 0;
    virtual bool IsButtonChecked(int id) const = 0;
    // LB_ADDSTRING, LB_GETCURSEL (LB_ERR when nothing is selected), LB_GETTEXT.
    virtual void AddListString(int id, const WString& text) = 0;
    virtual int ListSelection(int id) const = 0;
    virtual WString ListText(int id, int index) const = 0;
    // UDM_SETRANGE.
    virtual void SetUpDownRange(int id, int lower, int upper) = 0;
    // EndDialog: the window goes and the desktop's run returns.
    virtual void End(INT_PTR result) = 0;
};

class MonitorDialog {
public:
    // The template comes from the monitor's bundle loaded now.
    MonitorDialog(UINT templateId, HWND owner);
    virtual ~MonitorDialog() = default;
    MonitorDialog(const MonitorDialog&) = delete;
    MonitorDialog& operator=(const MonitorDialog&) = delete;

    // Ends the dialog with the result 1.
    virtual void EndDialog();
    // Runs the dialog and returns when it has ended; false when it was not
    // shown (no desktop, no template) or was given up at `stop`.
    virtual bool DoModal(std::stop_token stop = {});
    virtual BOOL OnOK();
    virtual BOOL OnCancel();
    virtual BOOL OnHelp();
    virtual BOOL OnInitDialog();
    virtual BOOL OnExtraButton();
    virtual INT_PTR DialogProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The procedure of every dialog: WM_INITDIALOG brings the object as
    // `lParam`; it is kept in the window's user data for the messages
    // that follow (FALSE before it is there).
    static INT_PTR StaticDialogProc(DialogWindow& window, UINT message, WPARAM wParam, LPARAM lParam);

    HMODULE ResourceModule() const { return m_resourceModule; }
    UINT TemplateId() const { return m_templateId; }
    HWND Owner() const { return m_owner; }
    // The running dialog's window; nullptr before it starts and after it ended.
    DialogWindow* Window() const { return m_window; }
    HWND WindowHandle() const { return m_window != nullptr ? m_window->Handle() : nullptr; }

protected:
    // Message `textId` with the monitor's caption, the information icon,
    // in front, owned by this dialog.
    void ShowMessage(UINT textId) const;
    // Help topic `context` in the help window ">(main2)".
    void ShowHelp(DWORD context) const;
    void EndWith(INT_PTR result);

private:
    HMODULE m_resourceModule;
    UINT m_templateId;
    HWND m_owner;
    DialogWindow* m_window = nullptr;
};

// Templates of the frame's dialogs.
inline constexpr UINT kPortInfoDialog = IDD_MON_PORT_INFO;
inline constexpr UINT kAddPortDialog = IDD_MON_ADD_PORT;
inline constexpr UINT kWimpPrinterDialog = IDD_MON_WIMP_PRINTER;
inline constexpr UINT kLprPortDialog = IDD_MON_LPR_PORT;
inline constexpr UINT kPortConfigDialog = IDD_MON_PORT_CONFIG;
inline constexpr UINT kRawPortDialog = IDD_MON_RAW_PORT;
inline constexpr UINT kContinueDialog = IDD_MON_CONTINUE;

// Help contexts of the port-settings dialog, per transport.
inline constexpr DWORD kLprSettingsHelp = 20;
inline constexpr DWORD kNetBiosSettingsHelp = 8;
inline constexpr DWORD kRawSettingsHelp = 40;

}  // namespace velkmon
