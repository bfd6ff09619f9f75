#include "platform/ui/Controls.h"

#include <algorithm>

#include "platform/ui/ListCtrl.h"
#include "platform/ui/MessageLoop.h"
#include "platform/win/NoCase.h"

using platform::ui::NodeState;
using platform::ui::WindowNode;

namespace platform::ui {

std::unique_ptr<CWnd> MakeControlWrapper(ControlClass controlClass) {
    switch (controlClass) {
        case ControlClass::Button:
        case ControlClass::CheckBox:
        case ControlClass::Radio:
        case ControlClass::Group: return std::make_unique<CButton>();
        case ControlClass::Static:
        case ControlClass::Icon: return std::make_unique<CStatic>();
        case ControlClass::Edit: return std::make_unique<CEdit>();
        case ControlClass::Spin: return std::make_unique<CSpinButtonCtrl>();
        case ControlClass::ListBox: return std::make_unique<CListBox>();
        case ControlClass::ComboBox: return std::make_unique<CComboBox>();
        case ControlClass::ListView: return std::make_unique<CListCtrl>();
        case ControlClass::DateTime: return std::make_unique<CDateTimeCtrl>();
        case ControlClass::Progress: return std::make_unique<CProgressCtrl>();
        case ControlClass::Tab: return std::make_unique<CTabCtrl>();
    }
    return std::make_unique<CWnd>();
}

void NotifyParentCommand(const std::shared_ptr<WindowNode>& control, WORD code) {
    if (!control) return;
    auto deliver = [control, code] {
        DeliverMessage(control->Parent(),
                       MSG{nullptr, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->id), code), 0, GetTickCount()});
    };
    if (MessageLoop::Instance().IsUiThread()) deliver();
    else MessageLoop::Instance().Post(deliver);
}

LRESULT NotifyParent(const std::shared_ptr<WindowNode>& control, NMHDR& header) {
    if (!control) return 0;
    header.idFrom = static_cast<UINT_PTR>(control->id);
    auto parent = control->Parent();
    CWnd* handler = parent ? HandlerOf(parent) : nullptr;
    if (handler == nullptr) return 0;
    // Notifications are sent, not posted: the parent answers before the
    // control goes on (a column click sorts before the next click).
    return handler->WindowProc(WM_NOTIFY, static_cast<WPARAM>(control->id), reinterpret_cast<LPARAM>(&header));
}

}  // namespace platform::ui

int CButton::GetCheck() const {
    return m_node ? m_node->Read([](const NodeState& state) { return state.check; }) : 0;
}

void CButton::SetCheck(int check) {
    if (m_node) m_node->Update([check](NodeState& state) { state.check = check; });
}

HICON CStatic::SetIcon(HICON icon) {
    if (!m_node) return nullptr;
    return m_node->Update([icon](NodeState& state) {
        HICON previous = state.icon;
        state.icon = icon;
        return previous;
    });
}

HICON CStatic::GetIcon() const {
    return m_node ? m_node->Read([](const NodeState& state) { return state.icon; }) : nullptr;
}

void CEdit::SetLimitText(UINT maximum) {
    if (m_node) m_node->Update([maximum](NodeState& state) { state.limitText = static_cast<int>(maximum); });
}

UINT CEdit::GetLimitText() const {
    if (!m_node) return 0;
    const int limit = m_node->Read([](const NodeState& state) { return state.limitText; });
    return limit > 0 ? static_cast<UINT>(limit) : 30000u;
}

BOOL CEdit::SetReadOnly(BOOL readOnly) {
    if (!m_node) return FALSE;
    m_node->Update([readOnly](NodeState& state) {
        if (readOnly) state.style |= platform::resources::ControlStyle::ReadOnly;
        else state.style &= ~platform::resources::ControlStyle::ReadOnly;
    });
    return TRUE;
}

void CSpinButtonCtrl::SetRange32(int lower, int upper) {
    if (m_node) {
        m_node->Update([&](NodeState& state) {
            state.lower = lower;
            state.upper = upper;
        });
    }
}

void CSpinButtonCtrl::GetRange32(int& lower, int& upper) const {
    if (!m_node) return;
    m_node->Read([&](const NodeState& state) {
        lower = state.lower;
        upper = state.upper;
        return 0;
    });
}

int CSpinButtonCtrl::SetPos(int position) {
    if (!m_node) return 0;
    int shown = 0;
    bool writeBuddy = false;
    const int previous = m_node->Update([&](NodeState& state) {
        const int low = std::min(state.lower, state.upper);
        const int high = std::max(state.lower, state.upper);
        const int old = state.position;
        state.position = std::clamp(position, low, high);
        shown = state.position;
        writeBuddy = (state.style & platform::resources::ControlStyle::SetBuddyInt) != 0;
        return old;
    });
    if (writeBuddy) {
        if (CWnd* buddy = GetBuddy()) buddy->SetWindowText(std::to_string(shown));
    }
    return previous;
}

int CSpinButtonCtrl::GetPos() const {
    if (!m_node) return 0;
    // With a buddy the buddy's text is the value, as Win32 reads it back.
    if (CWnd* buddy = GetBuddy()) {
        BOOL ok = FALSE;
        const int value = static_cast<int>(GetParent() != nullptr ? GetParent()->GetDlgItemInt(buddy->GetDlgCtrlID(), &ok, TRUE) : 0);
        if (ok) {
            int lower = 0, upper = 0;
            GetRange32(lower, upper);
            return std::clamp(value, std::min(lower, upper), std::max(lower, upper));
        }
    }
    return m_node->Read([](const NodeState& state) { return state.position; });
}

CWnd* CSpinButtonCtrl::SetBuddy(CWnd* buddy) {
    CWnd* previous = GetBuddy();
    if (m_node) {
        const int id = buddy != nullptr ? buddy->GetDlgCtrlID() : 0;
        m_node->Update([id](NodeState& state) { state.buddyId = id; });
    }
    return previous;
}

CWnd* CSpinButtonCtrl::GetBuddy() const {
    if (!m_node) return nullptr;
    const int id = m_node->Read([](const NodeState& state) { return state.buddyId; });
    CWnd* parent = GetParent();
    return id != 0 && parent != nullptr ? parent->GetDlgItem(id) : nullptr;
}

BOOL CDateTimeCtrl::SetTime(const SYSTEMTIME* time) {
    if (!m_node || time == nullptr) return FALSE;
    if (time->wMonth < 1 || time->wMonth > 12 || time->wDay < 1 || time->wDay > 31 || time->wHour > 23 ||
        time->wMinute > 59 || time->wSecond > 59) {
        return FALSE;
    }
    const SYSTEMTIME value = *time;
    m_node->Update([&](NodeState& state) { state.time = value; });
    return TRUE;
}

DWORD CDateTimeCtrl::GetTime(SYSTEMTIME* time) const {
    if (!m_node || time == nullptr) return GDT_NONE;
    *time = m_node->Read([](const NodeState& state) { return state.time; });
    return GDT_VALID;
}

namespace {

bool Sorted(const NodeState& state) { return (state.style & platform::resources::ControlStyle::Sort) != 0; }

}  // namespace

int CListBox::AddString(std::string_view text) {
    if (!m_node) return LB_ERR;
    return m_node->Update([&](NodeState& state) {
        std::size_t at = state.items.size();
        if (Sorted(state)) {
            at = 0;
            while (at < state.items.size() && platform::CompareNoCase(state.items[at].text, text) <= 0) ++at;
        }
        state.items.insert(state.items.begin() + static_cast<std::ptrdiff_t>(at), {std::string(text), 0});
        return static_cast<int>(at);
    });
}

int CListBox::InsertString(int index, std::string_view text) {
    if (!m_node) return LB_ERR;
    return m_node->Update([&](NodeState& state) {
        if (index < -1 || index > static_cast<int>(state.items.size())) return LB_ERR;
        const std::size_t at = index == -1 ? state.items.size() : static_cast<std::size_t>(index);
        state.items.insert(state.items.begin() + static_cast<std::ptrdiff_t>(at), {std::string(text), 0});
        if (state.selection >= static_cast<int>(at)) ++state.selection;
        return static_cast<int>(at);
    });
}

int CListBox::DeleteString(UINT index) {
    if (!m_node) return LB_ERR;
    return m_node->Update([&](NodeState& state) {
        if (index >= state.items.size()) return LB_ERR;
        state.items.erase(state.items.begin() + index);
        if (state.selection == static_cast<int>(index)) state.selection = -1;
        else if (state.selection > static_cast<int>(index)) --state.selection;
        return static_cast<int>(state.items.size());
    });
}

void CListBox::ResetContent() {
    if (!m_node) return;
    m_node->Update([](NodeState& state) {
        state.items.clear();
        state.selection = -1;
    });
}

int CListBox::GetCount() const {
    return m_node ? m_node->Read([](const NodeState& state) { return static_cast<int>(state.items.size()); }) : LB_ERR;
}

int CListBox::GetCurSel() const {
    return m_node ? m_node->Read([](const NodeState& state) { return state.selection; }) : LB_ERR;
}

int CListBox::SetCurSel(int index) {
    if (!m_node) return LB_ERR;
    return m_node->Update([index](NodeState& state) {
        if (index < 0 || index >= static_cast<int>(state.items.size())) {
            state.selection = -1;
            return index == -1 ? 0 : LB_ERR;
        }
        state.selection = index;
        return index;
    });
}

int CListBox::GetText(int index, std::string& text) const {
    if (!m_node) return LB_ERR;
    return m_node->Read([&](const NodeState& state) {
        if (index < 0 || index >= static_cast<int>(state.items.size())) return LB_ERR;
        text = state.items[static_cast<std::size_t>(index)].text;
        return static_cast<int>(text.size());
    });
}

int CListBox::GetTextLen(int index) const {
    std::string text;
    return GetText(index, text);
}

int CListBox::SetItemData(int index, DWORD_PTR data) {
    if (!m_node) return LB_ERR;
    return m_node->Update([&](NodeState& state) {
        if (index < 0 || index >= static_cast<int>(state.items.size())) return LB_ERR;
        state.items[static_cast<std::size_t>(index)].data = data;
        return 0;
    });
}

DWORD_PTR CListBox::GetItemData(int index) const {
    if (!m_node) return static_cast<DWORD_PTR>(LB_ERR);
    return m_node->Read([&](const NodeState& state) {
        if (index < 0 || index >= static_cast<int>(state.items.size())) return static_cast<DWORD_PTR>(LB_ERR);
        return state.items[static_cast<std::size_t>(index)].data;
    });
}

int CListBox::FindString(int startAfter, std::string_view text) const {
    if (!m_node) return LB_ERR;
    return m_node->Read([&](const NodeState& state) {
        const int count = static_cast<int>(state.items.size());
        for (int step = 1; step <= count; ++step) {
            const int i = (startAfter + step + count) % count;
            if (platform::StartsWithNoCase(state.items[static_cast<std::size_t>(i)].text, text)) return i;
        }
        return LB_ERR;
    });
}

int CListBox::FindStringExact(int startAfter, std::string_view text) const {
    if (!m_node) return LB_ERR;
    return m_node->Read([&](const NodeState& state) {
        const int count = static_cast<int>(state.items.size());
        for (int step = 1; step <= count; ++step) {
            const int i = (startAfter + step + count) % count;
            if (platform::EqualsNoCase(state.items[static_cast<std::size_t>(i)].text, text)) return i;
        }
        return LB_ERR;
    });
}

int CListBox::SelectString(int startAfter, std::string_view text) {
    const int found = FindString(startAfter, text);
    if (found != LB_ERR) SetCurSel(found);
    return found;
}

void CProgressCtrl::SetRange32(int lower, int upper) {
    if (m_node) {
        m_node->Update([&](NodeState& state) {
            state.lower = lower;
            state.upper = upper;
        });
    }
}

int CProgressCtrl::SetPos(int position) {
    if (!m_node) return 0;
    return m_node->Update([position](NodeState& state) {
        const int old = state.position;
        state.position = std::clamp(position, std::min(state.lower, state.upper), std::max(state.lower, state.upper));
        return old;
    });
}

int CProgressCtrl::GetPos() const {
    return m_node ? m_node->Read([](const NodeState& state) { return state.position; }) : 0;
}

int CProgressCtrl::SetStep(int step) {
    if (!m_node) return 0;
    return m_node->Update([step](NodeState& state) {
        const int old = state.step;
        state.step = step;
        return old;
    });
}

int CProgressCtrl::StepIt() {
    if (!m_node) return 0;
    return m_node->Update([](NodeState& state) {
        const int old = state.position;
        // Win32 wraps to the start when a step passes the end.
        state.position += state.step;
        if (state.position > state.upper) state.position = state.lower + (state.position - state.upper);
        return old;
    });
}

LONG CTabCtrl::InsertItem(int index, std::string_view text) {
    if (!m_node) return -1;
    return m_node->Update([&](NodeState& state) {
        const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(std::max(index, 0)), state.items.size());
        state.items.insert(state.items.begin() + static_cast<std::ptrdiff_t>(at), {std::string(text), 0});
        if (state.selection < 0) state.selection = 0;
        else if (state.selection >= static_cast<int>(at) && state.items.size() > 1) ++state.selection;
        return static_cast<LONG>(at);
    });
}

BOOL CTabCtrl::DeleteItem(int index) {
    if (!m_node) return FALSE;
    return m_node->Update([index](NodeState& state) {
        if (index < 0 || index >= static_cast<int>(state.items.size())) return FALSE;
        state.items.erase(state.items.begin() + index);
        if (state.selection >= static_cast<int>(state.items.size())) state.selection = static_cast<int>(state.items.size()) - 1;
        return TRUE;
    });
}

int CTabCtrl::GetItemCount() const {
    return m_node ? m_node->Read([](const NodeState& state) { return static_cast<int>(state.items.size()); }) : 0;
}

int CTabCtrl::GetCurSel() const {
    return m_node ? m_node->Read([](const NodeState& state) { return state.selection; }) : -1;
}

int CTabCtrl::SetCurSel(int index) {
    if (!m_node) return -1;
    return m_node->Update([index](NodeState& state) {
        if (index < 0 || index >= static_cast<int>(state.items.size())) return -1;
        const int old = state.selection;
        state.selection = index;
        return old;
    });
}

std::string CTabCtrl::GetItemText(int index) const {
    if (!m_node) return {};
    return m_node->Read([index](const NodeState& state) {
        if (index < 0 || index >= static_cast<int>(state.items.size())) return std::string();
        return state.items[static_cast<std::size_t>(index)].text;
    });
}
