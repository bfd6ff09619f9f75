#pragma once
// CWnd: the class library's window object, over a WindowNode. Dialog code
// calls it as it called MFC's; message maps become Map* calls in the
// constructor (MapCommand(32772, [this] { OnSetup(); })).
//
// Threads: the text, state and item operations may be called from any
// thread (the node is thread-safe); PostMessage from any thread; creation,
// destruction, timers, menus and message handling run on the UI thread.
// SendMessage from another thread waits for the UI thread's answer.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/AfxTypes.h"
#include "platform/ui/WindowNode.h"

class CMenu;
class CDataExchange;
class CWnd;

namespace platform {
class BusWindow;
}

namespace platform::ui {
// Delivers a message to the node's handler through the filter chain
// (PreTranslateMessage of the target, then of each parent up to the
// top-level window, then the application's). UI thread.
// True when a filter took the message (it was not dispatched).
bool DeliverMessage(const std::shared_ptr<WindowNode>& node, const MSG& message);
// The CWnd that takes messages for the node: its handler, or the nearest
// ancestor's.
CWnd* HandlerOf(const std::shared_ptr<WindowNode>& node);
}  // namespace platform::ui

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The bus handle of a top-level window (what FindWindow gives other
    // processes); nullptr for controls and pages.
    HWND GetSafeHwnd() const;
    // Whether this object is attached to a window that exists.
    bool HasWindow() const;

    int GetDlgCtrlID() const;
    CWnd* GetDlgItem(int controlId) const;
    CWnd* GetParent() const;
    CWnd* GetTopLevelParent() const;

    void SetWindowText(std::string_view text);
    void GetWindowText(std::string& text) const;
    std::string GetWindowText() const;
    int GetWindowTextLength() const;
    void SetDlgItemText(int controlId, std::string_view text);
    int GetDlgItemText(int controlId, std::string& text) const;
    void SetDlgItemInt(int controlId, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int controlId, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void CheckDlgButton(int controlId, UINT check);
    UINT IsDlgButtonChecked(int controlId) const;
    void CheckRadioButton(int firstId, int lastId, int checkId);
    int GetCheckedRadioButton(int firstId, int lastId) const;

    BOOL ShowWindow(int showCommand);
    BOOL IsWindowVisible() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsIconic() const;
    CWnd* SetFocus();
    BOOL SetForegroundWindow();
    void BringWindowToTop();
    void CenterWindow(CWnd* alternateOwner = nullptr);
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(const RECT& rect, BOOL repaint = TRUE);
    void GetWindowRect(RECT* rect) const;
    void GetClientRect(RECT* rect) const;
    BOOL GetWindowPlacement(WINDOWPLACEMENT* placement) const;
    BOOL SetWindowPlacement(const WINDOWPLACEMENT* placement);
    // The control's font as a height in pixels and a weight (400 normal,
    // 700 bold), derived from the dialog's font.
    void SetControlFont(int height, int weight);
    void SetIcon(HICON icon, BOOL bigIcon);

    // Any thread. Dropped (FALSE) when the window is gone.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, void* unused = nullptr);
    BOOL KillTimer(UINT_PTR id);

    BOOL SetMenu(CMenu* menu);
    CMenu* GetMenu() const;
    void DrawMenuBar();

    int MessageBox(std::string_view text, std::string_view caption = {}, UINT type = MB_OK);

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* exchange);

    virtual BOOL DestroyWindow();

    // Message handling.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL PreTranslateMessage(MSG* message);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnClose();
    virtual void OnDestroy();
    virtual void OnSize(UINT type, int width, int height);
    virtual void OnMove(int x, int y);
    virtual BOOL OnHelpInfo(HELPINFO* info);
    virtual void OnSysCommand(UINT id, LPARAM lParam);
    virtual void OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu);

    // The message map.
    void MapCommand(UINT id, std::function<void()> handler);
    void MapCommandRange(UINT first, UINT last, std::function<void(UINT id)> handler);
    void MapControl(int controlId, WORD code, std::function<void()> handler);
    void MapNotify(int controlId, UINT code, std::function<void(NMHDR* header, LRESULT* result)> handler);
    void MapMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler);

    // The model under this object (nullptr before creation).
    std::shared_ptr<platform::ui::WindowNode> Node() const { return m_node; }
    // Binds this object to a node as its handler and wrapper (DDX_Control).
    void Attach(const std::shared_ptr<platform::ui::WindowNode>& node);
    void Detach();

protected:
    // Pages and sheets pass commands they do not handle on to their parent.
    virtual bool RoutesCommandsToParent() const { return false; }
    // Makes this object a top-level window on the bus (class, title).
    void JoinBus(std::string_view className);
    void LeaveBus();

    std::shared_ptr<platform::ui::WindowNode> m_node;

public:
    HWND m_hWnd = nullptr;

private:
    bool HandleWindowRequest(WPARAM request, LPARAM argument, LRESULT& answer);
    void SyncBusTitle();

    struct RangeHandler {
        UINT first;
        UINT last;
        std::function<void(UINT)> handler;
    };
    std::map<UINT, std::function<void()>> m_commands;
    std::vector<RangeHandler> m_commandRanges;
    std::map<std::pair<int, WORD>, std::function<void()>> m_controls;
    std::map<std::pair<int, UINT>, std::function<void(NMHDR*, LRESULT*)>> m_notifies;
    std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> m_messages;
    std::unique_ptr<CMenu> m_menu;
    std::unique_ptr<platform::BusWindow> m_bus;
};

namespace platform::ui {
// The modal windows running now, innermost last (UI thread): the owner of a
// modal dialog opened without a parent, and of a message box.
void PushModal(CWnd* window);
void PopModal(CWnd* window);
CWnd* ActiveModalWindow();
}  // namespace platform::ui

// The window that has the keyboard focus in this process (nullptr: none).
CWnd* GetFocusWindow();

// The scoped wait cursor of the class library.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore();
};
// Whether a wait cursor is up (any CWaitCursor alive, or BeginWaitCursor).
bool WaitCursorShown();
