#include "platform/ui/Wnd.h"

#include <condition_variable>
#include <cstdio>
#include <future>
#include <optional>

#include "platform/bus/BusWindow.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/WindowBus.h"

namespace platform::ui {
namespace {

std::atomic<std::uint64_t> g_nextSerial{1};
Renderer* g_renderer = nullptr;  // UI thread
std::atomic<int> g_waitCursors{0};

}  // namespace

std::vector<CWnd*> g_modalStack;  // UI thread
CWnd* g_focusWindow = nullptr;    // UI thread

void PushModal(CWnd* window) { g_modalStack.push_back(window); }
void PopModal(CWnd* window) { std::erase(g_modalStack, window); }
CWnd* ActiveModalWindow() { return g_modalStack.empty() ? nullptr : g_modalStack.back(); }

Renderer* CurrentRenderer() { return g_renderer; }
void SetRenderer(Renderer* renderer) { g_renderer = renderer; }

WindowNode::WindowNode(NodeRole role, ControlClass controlClass, int id)
    : serial(g_nextSerial++), role(role), controlClass(controlClass), id(id) {}

WindowNode::~WindowNode() = default;

void WindowNode::Changed() {
    if (!m_alive || m_syncQueued.exchange(true)) return;
    std::weak_ptr<WindowNode> weak = weak_from_this();
    if (weak.expired()) {
        m_syncQueued = false;
        return;
    }
    const bool posted = MessageLoop::Instance().Post([weak] {
        auto node = weak.lock();
        if (!node) return;
        node->m_syncQueued = false;
        if (node->Alive() && g_renderer != nullptr) g_renderer->Sync(*node);
    });
    if (!posted) m_syncQueued = false;
}

std::shared_ptr<WindowNode> WindowNode::Parent() const {
    std::lock_guard lock(m_mutex);
    return m_parent.lock();
}

std::vector<std::shared_ptr<WindowNode>> WindowNode::Children() const {
    std::lock_guard lock(m_mutex);
    return m_children;
}

void WindowNode::AddChild(const std::shared_ptr<WindowNode>& child) {
    {
        std::lock_guard lock(child->m_mutex);
        child->m_parent = weak_from_this();
    }
    std::lock_guard lock(m_mutex);
    m_children.push_back(child);
}

void WindowNode::RemoveChild(const WindowNode* child) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_children, [child](const auto& entry) { return entry.get() == child; });
}

std::shared_ptr<WindowNode> WindowNode::FindDescendant(int controlId) const {
    for (const auto& child : Children()) {
        if (child->id == controlId && child->Alive()) return child;
    }
    for (const auto& child : Children()) {
        // Pages and embedded sheets are searched too: a dialog reaches the
        // controls of the sheet it embeds, as Win32's GetDlgItem does not,
        // but only after its own direct children.
        if (child->role == NodeRole::Control) continue;
        if (auto found = child->FindDescendant(controlId)) return found;
    }
    return nullptr;
}

std::shared_ptr<WindowNode> WindowNode::TopLevel() {
    auto node = shared_from_this();
    while (node->role != NodeRole::TopLevel) {
        auto parent = node->Parent();
        if (!parent) break;
        node = parent;
    }
    return node;
}

CWnd* WindowNode::Handler() const {
    std::lock_guard lock(m_mutex);
    return m_handler;
}

void WindowNode::SetHandler(CWnd* handler) {
    std::lock_guard lock(m_mutex);
    m_handler = handler;
}

CWnd* WindowNode::Wrapper() const {
    std::lock_guard lock(m_mutex);
    return m_wrapper != nullptr ? m_wrapper : m_handler;
}

void WindowNode::SetWrapper(CWnd* wrapper) {
    std::lock_guard lock(m_mutex);
    m_wrapper = wrapper;
}

void WindowNode::MarkDestroyed() {
    m_alive = false;
    for (const auto& child : Children()) child->MarkDestroyed();
}

CWnd* HandlerOf(const std::shared_ptr<WindowNode>& node) {
    for (auto current = node; current; current = current->Parent()) {
        if (CWnd* handler = current->Handler()) return handler;
    }
    return nullptr;
}

bool DeliverMessage(const std::shared_ptr<WindowNode>& node, const MSG& message) {
    if (!node || !node->Alive()) return false;
    CWnd* target = HandlerOf(node);
    if (target == nullptr) return false;
    MSG copy = message;
    for (CWnd* window = target; window != nullptr; window = window->GetParent()) {
        if (window->PreTranslateMessage(&copy)) return true;
        // A filter may have closed the window.
        if (!node->Alive()) return true;
        if (window->Node() && window->Node()->role == NodeRole::TopLevel) break;
    }
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->PreTranslateMessage(&copy)) return true;
    if (!node->Alive()) return true;
    target->WindowProc(copy.message, copy.wParam, copy.lParam);
    return false;
}

}  // namespace platform::ui

using platform::ui::MessageLoop;
using platform::ui::NodeRole;
using platform::ui::NodeState;
using platform::ui::WindowNode;

CWnd::CWnd() = default;

CWnd::~CWnd() {
    if (platform::ui::g_focusWindow == this) platform::ui::g_focusWindow = nullptr;
    platform::ui::PopModal(this);
    LeaveBus();
    if (m_node) {
        MessageLoop::Instance().KillTimers(m_node->serial);
        if (m_node->Handler() == this) m_node->SetHandler(nullptr);
        if (m_node->Wrapper() == this) m_node->SetWrapper(nullptr);
    }
}

void CWnd::Attach(const std::shared_ptr<WindowNode>& node) {
    m_node = node;
    if (node) {
        node->SetHandler(this);
        node->SetWrapper(this);
    }
}

void CWnd::Detach() {
    if (m_node) {
        if (m_node->Handler() == this) m_node->SetHandler(nullptr);
        if (m_node->Wrapper() == this) m_node->SetWrapper(nullptr);
    }
    m_node.reset();
}

HWND CWnd::GetSafeHwnd() const { return m_hWnd; }

bool CWnd::HasWindow() const { return m_node && m_node->Alive(); }

int CWnd::GetDlgCtrlID() const { return m_node ? m_node->id : 0; }

CWnd* CWnd::GetDlgItem(int controlId) const {
    if (!m_node) return nullptr;
    auto found = m_node->FindDescendant(controlId);
    return found ? found->Wrapper() : nullptr;
}

CWnd* CWnd::GetParent() const {
    if (!m_node) return nullptr;
    for (auto parent = m_node->Parent(); parent; parent = parent->Parent()) {
        if (CWnd* handler = parent->Handler()) return handler;
    }
    return nullptr;
}

CWnd* CWnd::GetTopLevelParent() const {
    if (!m_node) return nullptr;
    auto top = m_node->TopLevel();
    return top->Handler();
}

void CWnd::SetWindowText(std::string_view text) {
    if (!m_node) return;
    const bool changed = m_node->Update([&](NodeState& state) {
        if (state.text == text) return false;
        state.text = text;
        return true;
    });
    if (!changed) return;
    if (m_bus) {
        // The bus window belongs to the UI thread; a worker's title follows there.
        if (MessageLoop::Instance().IsUiThread()) {
            SyncBusTitle();
        } else {
            std::weak_ptr<WindowNode> weak = m_node;
            MessageLoop::Instance().Post([weak] {
                if (auto node = weak.lock(); node && node->Alive() && node->Handler() != nullptr) node->Handler()->SyncBusTitle();
            });
        }
    }
    // An edit tells its parent, as EN_CHANGE follows WM_SETTEXT.
    if (m_node->controlClass == platform::ui::ControlClass::Edit && m_node->role == NodeRole::Control) {
        auto node = m_node;
        auto notify = [node] {
            platform::ui::DeliverMessage(node->Parent(), MSG{nullptr, WM_COMMAND,
                                                              MAKEWPARAM(static_cast<WORD>(node->id), EN_CHANGE), 0, 0});
        };
        if (MessageLoop::Instance().IsUiThread()) notify();
        else MessageLoop::Instance().Post(notify);
    }
}

void CWnd::GetWindowText(std::string& text) const { text = GetWindowText(); }

std::string CWnd::GetWindowText() const {
    if (!m_node) return {};
    return m_node->Read([](const NodeState& state) { return state.text; });
}

int CWnd::GetWindowTextLength() const { return static_cast<int>(GetWindowText().size()); }

void CWnd::SetDlgItemText(int controlId, std::string_view text) {
    if (CWnd* item = GetDlgItem(controlId)) item->SetWindowText(text);
}

int CWnd::GetDlgItemText(int controlId, std::string& text) const {
    CWnd* item = GetDlgItem(controlId);
    text = item != nullptr ? item->GetWindowText() : std::string();
    return static_cast<int>(text.size());
}

void CWnd::SetDlgItemInt(int controlId, UINT value, BOOL isSigned) {
    SetDlgItemText(controlId, isSigned ? std::to_string(static_cast<INT>(value)) : std::to_string(value));
}

UINT CWnd::GetDlgItemInt(int controlId, BOOL* translated, BOOL isSigned) const {
    std::string text;
    GetDlgItemText(controlId, text);
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    bool negative = false;
    if (isSigned && start < text.size() && text[start] == '-') {
        negative = true;
        ++start;
    }
    std::int64_t value = 0;
    bool ok = start < text.size();
    std::size_t i = start;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0xFFFFFFFFLL) {
            ok = false;
            break;
        }
    }
    while (ok && i < text.size() && text[i] == ' ') ++i;
    if (ok && i != text.size()) ok = false;
    if (ok && isSigned && value > (negative ? 0x80000000LL : 0x7FFFFFFFLL)) ok = false;
    if (translated != nullptr) *translated = ok ? TRUE : FALSE;
    if (!ok) return 0;
    return negative ? static_cast<UINT>(-value) : static_cast<UINT>(value);
}

void CWnd::CheckDlgButton(int controlId, UINT check) {
    if (CWnd* item = GetDlgItem(controlId); item != nullptr && item->Node()) {
        item->Node()->Update([check](NodeState& state) { state.check = static_cast<int>(check); });
    }
}

UINT CWnd::IsDlgButtonChecked(int controlId) const {
    CWnd* item = GetDlgItem(controlId);
    if (item == nullptr || !item->Node()) return 0;
    return static_cast<UINT>(item->Node()->Read([](const NodeState& state) { return state.check; }));
}

void CWnd::CheckRadioButton(int firstId, int lastId, int checkId) {
    for (int id = firstId; id <= lastId; ++id) CheckDlgButton(id, id == checkId ? BST_CHECKED : BST_UNCHECKED);
}

int CWnd::GetCheckedRadioButton(int firstId, int lastId) const {
    for (int id = firstId; id <= lastId; ++id) {
        if (IsDlgButtonChecked(id) == BST_CHECKED) return id;
    }
    return 0;
}

BOOL CWnd::ShowWindow(int showCommand) {
    if (!m_node) return FALSE;
    return m_node->Update([showCommand](NodeState& state) {
        const BOOL wasVisible = state.visible ? TRUE : FALSE;
        switch (showCommand) {
            case SW_HIDE: state.visible = false; break;
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED: state.visible = true; state.iconic = true; break;
            case SW_RESTORE:
            case SW_SHOWNORMAL:
            case SW_SHOWMAXIMIZED: state.visible = true; state.iconic = false; break;
            default: state.visible = true; break;
        }
        return wasVisible;
    });
}

BOOL CWnd::IsWindowVisible() const {
    if (!m_node) return FALSE;
    // Visible only when every ancestor is, as Win32 answers.
    for (auto node = m_node; node; node = node->Parent()) {
        if (!node->Read([](const NodeState& state) { return state.visible; })) return FALSE;
    }
    return TRUE;
}

BOOL CWnd::EnableWindow(BOOL enable) {
    if (!m_node) return FALSE;
    return m_node->Update([enable](NodeState& state) {
        const BOOL wasDisabled = state.enabled ? FALSE : TRUE;
        state.enabled = enable != FALSE;
        return wasDisabled;
    });
}

BOOL CWnd::IsWindowEnabled() const {
    return m_node && m_node->Read([](const NodeState& state) { return state.enabled; }) ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const {
    return m_node && m_node->Read([](const NodeState& state) { return state.iconic; }) ? TRUE : FALSE;
}


CWnd* GetFocusWindow() {
    CWnd* focus = platform::ui::g_focusWindow;
    return focus != nullptr && focus->HasWindow() ? focus : nullptr;
}

CWnd* CWnd::SetFocus() {
    CWnd* previous = platform::ui::g_focusWindow;
    if (previous != nullptr && previous->Node()) {
        previous->Node()->Update([](NodeState& state) { state.focused = false; });
    }
    platform::ui::g_focusWindow = this;
    if (m_node) m_node->Update([](NodeState& state) { state.focused = true; });
    return previous;
}

BOOL CWnd::SetForegroundWindow() {
    if (!m_node) return FALSE;
    auto top = m_node->TopLevel();
    top->Update([](NodeState& state) { state.foreground = true; });
    return TRUE;
}

void CWnd::BringWindowToTop() { (void)SetForegroundWindow(); }

void CWnd::CenterWindow(CWnd* /*alternateOwner*/) {
    // The renderer centres top-level windows with the Center style; a
    // window that asks explicitly gets the style now.
    if (m_node) m_node->Update([](NodeState& state) { state.style |= platform::resources::DialogStyle::Center; });
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL /*repaint*/) {
    if (!m_node) return;
    m_node->Update([&](NodeState& state) {
        state.pixels = RECT{x, y, x + width, y + height};
        state.pixelsKnown = true;
    });
}

void CWnd::MoveWindow(const RECT& rect, BOOL repaint) {
    MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), repaint);
}

void CWnd::GetWindowRect(RECT* rect) const {
    if (rect == nullptr || !m_node) return;
    *rect = m_node->Read([](const NodeState& state) {
        if (state.pixelsKnown) return state.pixels;
        // Before a renderer placed it: the template's size at the usual
        // dialog-unit scale (a unit is about 1.75 pixels across, 2 down).
        const RECT& u = state.units;
        return RECT{u.left * 7 / 4, u.top * 2, u.right * 7 / 4, u.bottom * 2};
    });
}

void CWnd::GetClientRect(RECT* rect) const {
    if (rect == nullptr) return;
    RECT outer;
    GetWindowRect(&outer);
    *rect = RECT{0, 0, outer.Width(), outer.Height()};
}

BOOL CWnd::GetWindowPlacement(WINDOWPLACEMENT* placement) const {
    if (placement == nullptr || !m_node) return FALSE;
    GetWindowRect(&placement->rcNormalPosition);
    placement->showCmd = IsIconic() ? SW_SHOWMINIMIZED : (IsWindowVisible() ? SW_SHOWNORMAL : SW_HIDE);
    return TRUE;
}

BOOL CWnd::SetWindowPlacement(const WINDOWPLACEMENT* placement) {
    if (placement == nullptr || !m_node) return FALSE;
    const RECT& r = placement->rcNormalPosition;
    if (r.Width() > 0 && r.Height() > 0) MoveWindow(r);
    ShowWindow(static_cast<int>(placement->showCmd));
    return TRUE;
}

void CWnd::SetControlFont(int height, int weight) {
    if (!m_node) return;
    m_node->Update([&](NodeState& state) {
        state.fontHeight = height;
        state.fontWeight = weight;
    });
}

void CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    if (!m_node) return;
    m_node->Update([&](NodeState& state) {
        if (bigIcon) state.icon = icon;
        else state.smallIcon = icon;
    });
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!HasWindow()) return FALSE;
    std::weak_ptr<WindowNode> weak = m_node;
    const MSG msg{m_hWnd, message, wParam, lParam, GetTickCount()};
    return MessageLoop::Instance().Post([weak, msg] {
        if (auto node = weak.lock()) platform::ui::DeliverMessage(node, msg);
    }) ? TRUE : FALSE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!HasWindow()) return 0;
    auto& loop = MessageLoop::Instance();
    if (loop.IsUiThread()) return WindowProc(message, wParam, lParam);
    // Another thread waits for the UI thread's answer, as a cross-thread
    // SendMessage does; it gives up when the loop ends or the window goes.
    auto answer = std::make_shared<std::promise<LRESULT>>();
    auto future = answer->get_future();
    std::weak_ptr<WindowNode> weak = m_node;
    const bool posted = loop.Post([weak, answer, message, wParam, lParam] {
        LRESULT result = 0;
        if (auto node = weak.lock(); node && node->Alive()) {
            if (CWnd* handler = platform::ui::HandlerOf(node)) result = handler->WindowProc(message, wParam, lParam);
        }
        answer->set_value(result);
    });
    if (!posted) return 0;
    while (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        if (!loop.IsBound() || !HasWindow()) return 0;
    }
    return future.get();
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, void* /*unused*/) {
    if (!HasWindow()) return 0;
    std::weak_ptr<WindowNode> weak = m_node;
    MessageLoop::Instance().SetTimer(m_node->serial, id, elapseMs, [weak, id] {
        if (auto node = weak.lock()) {
            platform::ui::DeliverMessage(node, MSG{nullptr, WM_TIMER, id, 0, GetTickCount()});
        }
    });
    return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    if (!m_node) return FALSE;
    return MessageLoop::Instance().KillTimer(m_node->serial, id) ? TRUE : FALSE;
}

BOOL CWnd::SetMenu(CMenu* menu) {
    if (!m_node) return FALSE;
    if (menu == nullptr || !menu->Model()) {
        m_menu.reset();
        m_node->Update([](NodeState& state) { state.menu.reset(); });
        return TRUE;
    }
    m_menu = std::make_unique<CMenu>(menu->Model());
    menu->Model()->owner = m_node;
    auto model = menu->Model();
    m_node->Update([&](NodeState& state) { state.menu = model; });
    return TRUE;
}

CMenu* CWnd::GetMenu() const { return m_menu.get(); }

void CWnd::DrawMenuBar() {
    if (m_node) m_node->Changed();
}

int CWnd::MessageBox(std::string_view text, std::string_view caption, UINT type) {
    return AfxShowMessageBox(this, text, caption, type);
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    try {
        DoDataExchange(&exchange);
    } catch (const CDataExchange::Failure&) {
        return FALSE;
    }
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange* /*exchange*/) {}

BOOL CWnd::DestroyWindow() {
    if (!HasWindow()) return FALSE;
    auto node = m_node;
    WindowProc(WM_DESTROY, 0, 0);
    // Children first get theirs, as Win32 destroys a window's children with it.
    std::function<void(const std::shared_ptr<WindowNode>&)> destroyChildren = [&](const std::shared_ptr<WindowNode>& parent) {
        for (const auto& child : parent->Children()) {
            destroyChildren(child);
            MessageLoop::Instance().KillTimers(child->serial);
            if (child->role == NodeRole::Control || !child->Alive()) continue;
            if (CWnd* handler = child->Handler(); handler != nullptr && handler != this) handler->WindowProc(WM_DESTROY, 0, 0);
        }
    };
    destroyChildren(node);
    MessageLoop::Instance().KillTimers(node->serial);
    LeaveBus();
    if (auto* renderer = platform::ui::CurrentRenderer()) renderer->Destroyed(*node);
    node->MarkDestroyed();
    if (auto parent = node->Parent()) parent->RemoveChild(node.get());
    if (platform::ui::g_focusWindow == this) platform::ui::g_focusWindow = nullptr;
    return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (auto mapped = m_messages.find(message); mapped != m_messages.end()) {
        auto handler = mapped->second;
        return handler(wParam, lParam);
    }
    switch (message) {
        case WM_COMMAND:
            if (OnCommand(wParam, lParam)) return 0;
            if (RoutesCommandsToParent()) {
                if (CWnd* parent = GetParent()) return parent->WindowProc(message, wParam, lParam);
            }
            return 0;
        case WM_NOTIFY: {
            LRESULT result = 0;
            OnNotify(wParam, lParam, &result);
            return result;
        }
        case WM_TIMER: OnTimer(static_cast<UINT_PTR>(wParam)); return 0;
        case WM_CLOSE: OnClose(); return 0;
        case WM_DESTROY: OnDestroy(); return 0;
        case WM_SIZE: OnSize(static_cast<UINT>(wParam), LOWORD(static_cast<DWORD_PTR>(lParam)), HIWORD(static_cast<DWORD_PTR>(lParam))); return 0;
        case WM_MOVE: OnMove(static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam))), static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lParam)))); return 0;
        case WM_HELP: return OnHelpInfo(reinterpret_cast<HELPINFO*>(lParam));
        case WM_SYSCOMMAND: OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;
        case WM_INITMENUPOPUP: OnInitMenuPopup(reinterpret_cast<CMenu*>(wParam), LOWORD(static_cast<DWORD_PTR>(lParam)), HIWORD(static_cast<DWORD_PTR>(lParam))); return 0;
        default: break;
    }
    if (message == platform::ui::WindowRequestMessage() && message != 0) {
        LRESULT answer = 0;
        if (HandleWindowRequest(wParam, lParam, answer)) return answer;
    }
    return 0;
}

bool CWnd::HandleWindowRequest(WPARAM request, LPARAM argument, LRESULT& answer) {
    using platform::ui::WindowRequest;
    switch (static_cast<WindowRequest>(request)) {
        case WindowRequest::IsIconic: answer = IsIconic(); return true;
        case WindowRequest::GetShowCommand: {
            WINDOWPLACEMENT placement;
            GetWindowPlacement(&placement);
            answer = static_cast<LRESULT>(placement.showCmd);
            return true;
        }
        case WindowRequest::SetShowCommand: answer = ShowWindow(static_cast<int>(argument)); return true;
        case WindowRequest::SetForeground: answer = SetForegroundWindow(); return true;
        case WindowRequest::SetFocus: SetFocus(); answer = TRUE; return true;
        case WindowRequest::BringToTop: BringWindowToTop(); answer = TRUE; return true;
        case WindowRequest::GetNormalRect: {
            RECT rect;
            GetWindowRect(&rect);
            answer = MAKELPARAM(static_cast<WORD>(rect.Width()), static_cast<WORD>(rect.Height()));
            return true;
        }
    }
    return false;
}

BOOL CWnd::PreTranslateMessage(MSG* /*message*/) { return FALSE; }

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM /*lParam*/) {
    const UINT id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    if (auto found = m_controls.find({static_cast<int>(static_cast<short>(id)), code}); found != m_controls.end()) {
        auto handler = found->second;
        handler();
        return TRUE;
    }
    // Menu commands and accelerators carry code 0 or 1; a button's click
    // (BN_CLICKED, also 0) reaches a command handler of its id, as in MFC.
    if (code == 0 || code == 1) {
        if (auto found = m_commands.find(id); found != m_commands.end()) {
            auto handler = found->second;
            handler();
            return TRUE;
        }
        for (const auto& range : m_commandRanges) {
            if (id >= range.first && id <= range.last) {
                auto handler = range.handler;
                handler(id);
                return TRUE;
            }
        }
    }
    return FALSE;
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header == nullptr) return FALSE;
    if (auto found = m_notifies.find({static_cast<int>(wParam), header->code}); found != m_notifies.end()) {
        auto handler = found->second;
        handler(header, result);
        return TRUE;
    }
    return FALSE;
}

void CWnd::OnTimer(UINT_PTR /*id*/) {}
void CWnd::OnClose() { DestroyWindow(); }
void CWnd::OnDestroy() {}
void CWnd::OnSize(UINT /*type*/, int /*width*/, int /*height*/) {}
void CWnd::OnMove(int /*x*/, int /*y*/) {}
BOOL CWnd::OnHelpInfo(HELPINFO* /*info*/) { return FALSE; }
void CWnd::OnSysCommand(UINT id, LPARAM /*lParam*/) {
    if (id == SC_CLOSE) PostMessage(WM_CLOSE);
    else if (id == SC_RESTORE) ShowWindow(SW_RESTORE);
}
void CWnd::OnInitMenuPopup(CMenu* /*popup*/, UINT /*index*/, BOOL /*sysMenu*/) {}

void CWnd::MapCommand(UINT id, std::function<void()> handler) { m_commands[id] = std::move(handler); }

void CWnd::MapCommandRange(UINT first, UINT last, std::function<void(UINT)> handler) {
    m_commandRanges.push_back({first, last, std::move(handler)});
}

void CWnd::MapControl(int controlId, WORD code, std::function<void()> handler) {
    m_controls[{controlId, code}] = std::move(handler);
}

void CWnd::MapNotify(int controlId, UINT code, std::function<void(NMHDR*, LRESULT*)> handler) {
    m_notifies[{controlId, code}] = std::move(handler);
}

void CWnd::MapMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler) {
    if (message != 0) m_messages[message] = std::move(handler);
}

void CWnd::JoinBus(std::string_view className) {
    if (m_bus || !m_node) return;
    auto window = platform::BusWindow::Create(className, GetWindowText(),
                                              [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                                                  // Sent messages: answered at once, on the UI thread.
                                                  return WindowProc(message, wParam, lParam);
                                              });
    if (!window) {
        // A window that other programs cannot reach still works here.
        std::fprintf(stderr, "CWnd::JoinBus - the window is not on the bus (error %u)\n", window.error());
        return;
    }
    m_bus = std::make_unique<platform::BusWindow>(std::move(*window));
    m_hWnd = m_bus->Handle();
    std::weak_ptr<WindowNode> weak = m_node;
    platform::BusWindow* bus = m_bus.get();
    MessageLoop::Instance().AddSource(m_bus->PollDescriptor(), [weak, bus] {
        MSG message;
        int taken = 0;
        // Bounded per round, so a flood cannot starve the rest of the loop.
        while (taken++ < 64 && bus->TakeMessage(message)) {
            if (message.message == WM_QUIT) {
                MessageLoop::Instance().Quit(static_cast<int>(message.wParam));
                return;
            }
            auto node = weak.lock();
            if (!node || !node->Alive()) return;
            platform::ui::DeliverMessage(node, message);
        }
    });
}

void CWnd::SyncBusTitle() {
    if (m_bus) (void)m_bus->SetTitle(GetWindowText());
}

void CWnd::LeaveBus() {
    if (!m_bus) return;
    MessageLoop::Instance().RemoveSource(m_bus->PollDescriptor());
    m_bus->Destroy();
    m_bus.reset();
    m_hWnd = nullptr;
}

CWaitCursor::CWaitCursor() { ++platform::ui::g_waitCursors; }
CWaitCursor::~CWaitCursor() { --platform::ui::g_waitCursors; }
void CWaitCursor::Restore() {}
bool WaitCursorShown() { return platform::ui::g_waitCursors.load() > 0; }
