#pragma once
// The common controls over their nodes: buttons, static texts and icons,
// edits, spins with a buddy, date and time pickers, list boxes, combo
// boxes, progress bars and tab controls. Every operation works from any
// thread (the node is thread-safe); notifications to the parent are sent on
// the UI thread.

#include <string>
#include <string_view>

#include "platform/ui/Icons.h"
#include "platform/ui/Wnd.h"

class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int check);
};

class CStatic : public CWnd {
public:
    // The previous icon; STM_SETICON.
    HICON SetIcon(HICON icon);
    HICON GetIcon() const;
};

class CEdit : public CWnd {
public:
    void SetLimitText(UINT maximum);
    void LimitText(int maximum = 0) { SetLimitText(static_cast<UINT>(maximum)); }
    UINT GetLimitText() const;
    BOOL SetReadOnly(BOOL readOnly = TRUE);
};

class CSpinButtonCtrl : public CWnd {
public:
    void SetRange(short lower, short upper) { SetRange32(lower, upper); }
    void SetRange32(int lower, int upper);
    void GetRange32(int& lower, int& upper) const;
    // Clamped to the range; with the set-buddy-int style the buddy shows it.
    int SetPos(int position);
    int GetPos() const;
    int SetPos32(int position) { return SetPos(position); }
    int GetPos32() const { return GetPos(); }
    CWnd* SetBuddy(CWnd* buddy);
    CWnd* GetBuddy() const;
};

class CDateTimeCtrl : public CWnd {
public:
    BOOL SetTime(const SYSTEMTIME* time);
    DWORD GetTime(SYSTEMTIME* time) const;
};

class CListBox : public CWnd {
public:
    int AddString(std::string_view text);
    int InsertString(int index, std::string_view text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetText(int index, std::string& text) const;
    int GetTextLen(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    // First item from after `startAfter` (-1: the start) whose text begins
    // with / equals `text`, ignoring ASCII case; LB_ERR when none.
    int FindString(int startAfter, std::string_view text) const;
    int FindStringExact(int startAfter, std::string_view text) const;
    int SelectString(int startAfter, std::string_view text);
};

class CComboBox : public CListBox {
public:
    int GetLBText(int index, std::string& text) const { return GetText(index, text); }
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short lower, short upper) { SetRange32(lower, upper); }
    void SetRange32(int lower, int upper);
    int SetPos(int position);
    int GetPos() const;
    int SetStep(int step);
    int StepIt();
};

class CTabCtrl : public CWnd {
public:
    LONG InsertItem(int index, std::string_view text);
    BOOL DeleteItem(int index);
    int GetItemCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    std::string GetItemText(int index) const;
};

namespace platform::ui {
// The object a template's control class gets (what GetDlgItem answers).
std::unique_ptr<CWnd> MakeControlWrapper(ControlClass controlClass);
// Sends WM_COMMAND (code) from a control to its parent, on the UI thread.
void NotifyParentCommand(const std::shared_ptr<WindowNode>& control, WORD code);
// Sends WM_NOTIFY from a control to its parent, on the UI thread; answers
// the parent's result.
LRESULT NotifyParent(const std::shared_ptr<WindowNode>& control, NMHDR& header);
}  // namespace platform::ui
