#include "platform/ui/UserInput.h"

#include "platform/ui/Controls.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Wnd.h"
#include "platform/win/Clock.h"

namespace platform::ui::input {
namespace {

using platform::resources::ControlStyle::Group;

bool Usable(const std::shared_ptr<WindowNode>& node) {
    if (!node || !node->Alive()) return false;
    for (auto current = node; current; current = current->Parent()) {
        if (!current->Read([](const NodeState& state) { return state.visible && state.enabled; })) return false;
        if (current->role == NodeRole::TopLevel) break;
    }
    return true;
}

template <typename T>
T* As(const std::shared_ptr<WindowNode>& node) {
    return dynamic_cast<T*>(node->Wrapper());
}

int RowCount(const std::shared_ptr<WindowNode>& node) {
    return node->Read([](const NodeState& state) { return static_cast<int>(state.rows.size()); });
}

LPARAM RowData(const std::shared_ptr<WindowNode>& node, int index) {
    return node->Read([index](const NodeState& state) {
        return index >= 0 && index < static_cast<int>(state.rows.size()) ? state.rows[static_cast<std::size_t>(index)].data : 0;
    });
}

LRESULT SendActivate(const std::shared_ptr<WindowNode>& node, UINT code, int index, int column, POINT at) {
    NMITEMACTIVATE activate;
    activate.hdr.code = code;
    activate.iItem = index;
    activate.iSubItem = column;
    activate.ptAction = at;
    activate.lParam = RowData(node, index);
    return NotifyParent(node, activate.hdr);
}

}  // namespace

bool Click(const std::shared_ptr<WindowNode>& control) {
    if (!Usable(control)) return false;
    switch (control->controlClass) {
        case ControlClass::CheckBox:
            control->Update([](NodeState& state) { state.check = state.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; });
            break;
        case ControlClass::Radio: {
            // The group: the radios around this one, between group marks.
            auto parent = control->Parent();
            if (parent) {
                const auto siblings = parent->Children();
                std::size_t at = 0;
                while (at < siblings.size() && siblings[at] != control) ++at;
                std::size_t first = at;
                while (first > 0 && siblings[first - 1]->controlClass == ControlClass::Radio &&
                       !siblings[first]->Read([](const NodeState& state) { return (state.style & Group) != 0; })) {
                    --first;
                }
                for (std::size_t i = first; i < siblings.size(); ++i) {
                    if (i > first && (siblings[i]->controlClass != ControlClass::Radio ||
                                      siblings[i]->Read([](const NodeState& state) { return (state.style & Group) != 0; }))) {
                        break;
                    }
                    const int check = siblings[i] == control ? BST_CHECKED : BST_UNCHECKED;
                    siblings[i]->Update([check](NodeState& state) { state.check = check; });
                }
            }
            break;
        }
        case ControlClass::Button:
        case ControlClass::Static:
        case ControlClass::Icon: break;
        default: return false;
    }
    NotifyParentCommand(control, BN_CLICKED);
    return true;
}

bool TypeText(const std::shared_ptr<WindowNode>& control, std::string_view text) {
    if (!Usable(control) || (control->controlClass != ControlClass::Edit && control->controlClass != ControlClass::ComboBox)) {
        return false;
    }
    const bool readOnly = control->Read([](const NodeState& state) {
        return (state.style & platform::resources::ControlStyle::ReadOnly) != 0;
    });
    if (readOnly) return false;
    const int limit = control->Read([](const NodeState& state) { return state.limitText; });
    std::string_view kept = text;
    if (limit > 0 && kept.size() > static_cast<std::size_t>(limit)) kept = kept.substr(0, static_cast<std::size_t>(limit));
    if (CWnd* wrapper = control->Wrapper()) wrapper->SetWindowText(kept);
    return true;
}

bool SelectItem(const std::shared_ptr<WindowNode>& control, int index) {
    if (!Usable(control) || (control->controlClass != ControlClass::ListBox && control->controlClass != ControlClass::ComboBox)) {
        return false;
    }
    const bool combo = control->controlClass == ControlClass::ComboBox;
    const bool ok = control->Update([index, combo](NodeState& state) {
        if (index < -1 || index >= static_cast<int>(state.items.size())) return false;
        state.selection = index;
        if (index >= 0 && combo) state.text = state.items[static_cast<std::size_t>(index)].text;
        return true;
    });
    if (ok) NotifyParentCommand(control, LBN_SELCHANGE);
    return ok;
}

bool SelectRow(const std::shared_ptr<WindowNode>& control, int index) {
    if (!Usable(control) || control->controlClass != ControlClass::ListView) return false;
    auto* list = As<CListCtrl>(control);
    if (list == nullptr || index < -1 || index >= RowCount(control)) return false;
    list->SetItemState(-1, 0, LVIS_SELECTED);
    if (index >= 0) list->SetItemState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SendActivate(control, NM_CLICK, index, 0, POINT{});
    return true;
}

bool DoubleClickRow(const std::shared_ptr<WindowNode>& control, int index) {
    if (!SelectRow(control, index)) return false;
    SendActivate(control, NM_DBLCLK, index, 0, POINT{});
    return true;
}

bool RightClickRow(const std::shared_ptr<WindowNode>& control, int index, POINT screen) {
    if (!Usable(control) || control->controlClass != ControlClass::ListView) return false;
    if (index >= 0 && !SelectRow(control, index)) return false;
    SendActivate(control, NM_RCLICK, index, 0, screen);
    return true;
}

bool ClickColumn(const std::shared_ptr<WindowNode>& control, int column) {
    if (!Usable(control) || control->controlClass != ControlClass::ListView) return false;
    const int columns = control->Read([](const NodeState& state) { return static_cast<int>(state.columns.size()); });
    if (column < 0 || column >= columns) return false;
    NMLISTVIEW click;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iItem = -1;
    click.iSubItem = column;
    NotifyParent(control, click.hdr);
    return true;
}

bool ResizeColumn(const std::shared_ptr<WindowNode>& control, int column, int width) {
    if (!control || !control->Alive() || control->controlClass != ControlClass::ListView) return false;
    return control->Update([column, width](NodeState& state) {
        if (column < 0 || column >= static_cast<int>(state.columns.size())) return false;
        state.columns[static_cast<std::size_t>(column)].width = width;
        return true;
    });
}

bool SetDateTime(const std::shared_ptr<WindowNode>& control, const SYSTEMTIME& time) {
    if (!Usable(control) || control->controlClass != ControlClass::DateTime) return false;
    auto* picker = As<CDateTimeCtrl>(control);
    if (picker == nullptr || !picker->SetTime(&time)) return false;
    NMDATETIMECHANGE change;
    change.hdr.code = DTN_DATETIMECHANGE;
    change.st = time;
    NotifyParent(control, change.hdr);
    return true;
}

bool Spin(const std::shared_ptr<WindowNode>& control, int position) {
    if (!Usable(control) || control->controlClass != ControlClass::Spin) return false;
    auto* spin = As<CSpinButtonCtrl>(control);
    if (spin == nullptr) return false;
    const int old = spin->GetPos();
    NMUPDOWN change;
    change.hdr.code = UDN_DELTAPOS;
    change.iPos = old;
    change.iDelta = position - old;
    if (NotifyParent(control, change.hdr) != 0) return true;  // the parent refused the change
    spin->SetPos(position);
    if (CWnd* buddy = spin->GetBuddy()) {
        buddy->SetWindowText(std::to_string(spin->Node()->Read([](const NodeState& state) { return state.position; })));
    }
    return true;
}

bool SelectTab(const std::shared_ptr<WindowNode>& control, int index) {
    if (!Usable(control) || control->controlClass != ControlClass::Tab) return false;
    const int count = control->Read([](const NodeState& state) { return static_cast<int>(state.items.size()); });
    if (index < 0 || index >= count) return false;
    NMHDR changing;
    changing.code = TCN_SELCHANGING;
    if (NotifyParent(control, changing) != 0) return false;
    control->Update([index](NodeState& state) { state.selection = index; });
    NMHDR changed;
    changed.code = TCN_SELCHANGE;
    NotifyParent(control, changed);
    return true;
}

bool ChooseMenuCommand(const std::shared_ptr<WindowNode>& topLevel, UINT command) {
    if (!Usable(topLevel)) return false;
    auto menu = topLevel->Read([](const NodeState& state) { return state.menu; });
    if (!menu) return false;
    CWnd* window = topLevel->Handler();
    if (window == nullptr) return false;
    // The pop-up that holds the item is about to show: its owner may
    // change the items first, as on a real click.
    for (std::size_t i = 0; i < menu->entries.size(); ++i) {
        auto& entry = menu->entries[i];
        if (entry.popup && entry.popup->FindCommand(command) != nullptr) {
            CMenu popup(entry.popup);
            window->WindowProc(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(&popup), MAKELPARAM(static_cast<WORD>(i), FALSE));
        }
    }
    const MenuEntry* item = menu->FindCommand(command);
    if (item == nullptr || (item->flags & (MF_GRAYED | MF_DISABLED)) != 0 || !topLevel->Alive()) return false;
    return window->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), 0), 0) != FALSE;
}

bool KeyDown(const std::shared_ptr<WindowNode>& node, UINT virtualKey, bool altHeld) {
    if (!node || !node->Alive()) return false;
    const UINT message = altHeld ? WM_SYSKEYDOWN : WM_KEYDOWN;
    const LPARAM flags = altHeld ? (1 << 29) : 0;
    return DeliverMessage(node, MSG{nullptr, message, virtualKey, flags, GetTickCount()});
}

bool Close(const std::shared_ptr<WindowNode>& topLevel) {
    if (!topLevel || !topLevel->Alive()) return false;
    DeliverMessage(topLevel, MSG{nullptr, WM_CLOSE, 0, 0, GetTickCount()});
    return true;
}

void Resized(const std::shared_ptr<WindowNode>& topLevel, int width, int height, bool minimized) {
    if (!topLevel || !topLevel->Alive()) return;
    topLevel->Update([&](NodeState& state) {
        state.iconic = minimized;
        if (!minimized) {
            state.pixels.right = state.pixels.left + width;
            state.pixels.bottom = state.pixels.top + height;
            state.pixelsKnown = true;
        }
    });
    if (CWnd* window = topLevel->Handler()) {
        window->WindowProc(WM_SIZE, minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
                           MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
    }
}

void Moved(const std::shared_ptr<WindowNode>& topLevel, int x, int y) {
    if (!topLevel || !topLevel->Alive()) return;
    topLevel->Update([&](NodeState& state) {
        const LONG width = state.pixels.Width(), height = state.pixels.Height();
        state.pixels = RECT{x, y, x + width, y + height};
        state.pixelsKnown = true;
    });
    if (CWnd* window = topLevel->Handler()) {
        window->WindowProc(WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    }
}

void Help(const std::shared_ptr<WindowNode>& node) {
    if (!node || !node->Alive()) return;
    HELPINFO info;
    info.iCtrlId = node->id;
    CWnd* target = HandlerOf(node);
    if (target != nullptr) target->WindowProc(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
}

}  // namespace platform::ui::input
