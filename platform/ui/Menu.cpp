#include "platform/ui/Menu.h"

#include "platform/resources/ResourceLookup.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Wnd.h"
#include "platform/ui/WindowNode.h"

namespace platform::ui {
namespace {

void AddItems(MenuModel& model, const std::vector<platform::resources::MenuItem>& items) {
    for (const auto& item : items) {
        MenuEntry entry;
        entry.id = item.id;
        entry.text = item.text;
        entry.flags = item.flags;
        if ((item.flags & MF_POPUP) != 0) {
            entry.popup = std::make_shared<MenuModel>();
            AddItems(*entry.popup, item.children);
        }
        model.entries.push_back(std::move(entry));
    }
}

}  // namespace

std::shared_ptr<MenuModel> MenuModel::FromTemplate(const platform::resources::MenuTemplate& menu) {
    auto model = std::make_shared<MenuModel>();
    AddItems(*model, menu.items);
    return model;
}

MenuEntry* MenuModel::FindCommand(UINT id, MenuModel** holder) {
    for (auto& entry : entries) {
        if (entry.popup) {
            if (auto* found = entry.popup->FindCommand(id, holder)) return found;
        } else if ((entry.flags & MF_SEPARATOR) == 0 && entry.id == id) {
            if (holder != nullptr) *holder = this;
            return &entry;
        }
    }
    return nullptr;
}

void MenuModel::Changed() {
    if (auto node = owner.lock()) node->Changed();
}

}  // namespace platform::ui

using platform::ui::MenuEntry;
using platform::ui::MenuModel;

BOOL CMenu::LoadMenu(UINT id, HINSTANCE bundle) {
    const auto menu = platform::resources::FindMenu(bundle, id);
    if (!menu) return FALSE;
    m_model = MenuModel::FromTemplate(*menu);
    m_subMenus.clear();
    return TRUE;
}

BOOL CMenu::CreateMenu() {
    m_model = std::make_shared<MenuModel>();
    m_subMenus.clear();
    return TRUE;
}

BOOL CMenu::CreatePopupMenu() { return CreateMenu(); }

BOOL CMenu::DestroyMenu() {
    const BOOL had = m_model ? TRUE : FALSE;
    m_model.reset();
    m_subMenus.clear();
    return had;
}

MenuEntry* CMenu::Find(UINT idOrPosition, UINT flags, MenuModel** holder) const {
    if (!m_model) return nullptr;
    if ((flags & MF_BYPOSITION) != 0) {
        if (idOrPosition >= m_model->entries.size()) return nullptr;
        if (holder != nullptr) *holder = m_model.get();
        return &m_model->entries[idOrPosition];
    }
    return m_model->FindCommand(idOrPosition, holder);
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idOrPopup, std::string_view text) {
    if (!m_model) return FALSE;
    MenuEntry entry;
    entry.flags = flags & ~MF_BYPOSITION;
    if ((flags & MF_SEPARATOR) == 0) {
        entry.id = static_cast<UINT>(idOrPopup);
        entry.text = text;
    }
    m_model->entries.push_back(std::move(entry));
    m_model->Changed();
    return TRUE;
}

BOOL CMenu::AppendPopup(std::string_view text, const CMenu& popup) {
    if (!m_model || !popup.m_model) return FALSE;
    MenuEntry entry;
    entry.flags = MF_POPUP;
    entry.text = text;
    entry.popup = popup.m_model;
    m_model->entries.push_back(std::move(entry));
    m_model->Changed();
    return TRUE;
}

BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR id, std::string_view text) {
    if (!m_model) return FALSE;
    std::size_t at = m_model->entries.size();
    if ((flags & MF_BYPOSITION) != 0) {
        at = std::min<std::size_t>(position, at);
    } else {
        for (std::size_t i = 0; i < m_model->entries.size(); ++i) {
            if (m_model->entries[i].id == position) at = i;
        }
    }
    MenuEntry entry;
    entry.flags = flags & ~MF_BYPOSITION;
    entry.id = static_cast<UINT>(id);
    entry.text = text;
    m_model->entries.insert(m_model->entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    m_model->Changed();
    return TRUE;
}

BOOL CMenu::RemoveMenu(UINT position, UINT flags) {
    MenuModel* holder = nullptr;
    MenuEntry* entry = Find(position, flags, &holder);
    if (entry == nullptr) return FALSE;
    holder->entries.erase(holder->entries.begin() + (entry - holder->entries.data()));
    m_model->Changed();
    return TRUE;
}

BOOL CMenu::DeleteMenu(UINT position, UINT flags) { return RemoveMenu(position, flags); }

UINT CMenu::EnableMenuItem(UINT idOrPosition, UINT flags) {
    MenuEntry* entry = Find(idOrPosition, flags);
    if (entry == nullptr) return static_cast<UINT>(-1);
    const UINT previous = entry->flags & (MF_GRAYED | MF_DISABLED);
    entry->flags = (entry->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    m_model->Changed();
    return previous;
}

UINT CMenu::CheckMenuItem(UINT idOrPosition, UINT flags) {
    MenuEntry* entry = Find(idOrPosition, flags);
    if (entry == nullptr) return static_cast<UINT>(-1);
    const UINT previous = entry->flags & MF_CHECKED;
    entry->flags = (entry->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    m_model->Changed();
    return previous;
}

BOOL CMenu::CheckMenuRadioItem(UINT first, UINT last, UINT item, UINT flags) {
    if (!m_model) return FALSE;
    bool found = false;
    if ((flags & MF_BYPOSITION) != 0) {
        for (UINT i = first; i <= last && i < m_model->entries.size(); ++i) {
            auto& entry = m_model->entries[i];
            entry.flags = (entry.flags & ~MF_CHECKED) | (i == item ? (MF_CHECKED | MF_RADIOCHECK) : 0);
            found = found || i == item;
        }
    } else {
        for (UINT id = first; id <= last; ++id) {
            if (MenuEntry* entry = m_model->FindCommand(id)) {
                entry->flags = (entry->flags & ~MF_CHECKED) | (id == item ? (MF_CHECKED | MF_RADIOCHECK) : 0);
                found = found || id == item;
            }
            if (id == last) break;  // last may be the largest UINT
        }
    }
    m_model->Changed();
    return found ? TRUE : FALSE;
}

BOOL CMenu::SetDefaultItem(UINT idOrPosition, BOOL byPosition) {
    if (!m_model) return FALSE;
    MenuEntry* target = Find(idOrPosition, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
    if (target == nullptr && !(idOrPosition == static_cast<UINT>(-1))) return FALSE;
    for (auto& entry : m_model->entries) entry.flags &= ~MF_DEFAULT;
    if (target != nullptr) target->flags |= MF_DEFAULT;
    m_model->Changed();
    return TRUE;
}

UINT CMenu::GetMenuState(UINT idOrPosition, UINT flags) const {
    const MenuEntry* entry = Find(idOrPosition, flags);
    if (entry == nullptr) return static_cast<UINT>(-1);
    if (entry->popup) return entry->flags | (static_cast<UINT>(entry->popup->entries.size()) << 8);
    return entry->flags;
}

int CMenu::GetMenuItemCount() const { return m_model ? static_cast<int>(m_model->entries.size()) : -1; }

UINT CMenu::GetMenuItemID(int position) const {
    if (!m_model || position < 0 || static_cast<std::size_t>(position) >= m_model->entries.size()) {
        return static_cast<UINT>(-1);
    }
    const auto& entry = m_model->entries[static_cast<std::size_t>(position)];
    if (entry.popup) return static_cast<UINT>(-1);
    return entry.id;
}

int CMenu::GetMenuString(UINT idOrPosition, std::string& text, UINT flags) const {
    const MenuEntry* entry = Find(idOrPosition, flags);
    if (entry == nullptr) return 0;
    text = entry->text;
    return static_cast<int>(text.size());
}

BOOL CMenu::ModifyMenu(UINT idOrPosition, UINT flags, UINT_PTR newId, std::string_view text) {
    MenuEntry* entry = Find(idOrPosition, flags);
    if (entry == nullptr) return FALSE;
    entry->id = static_cast<UINT>(newId);
    entry->text = text;
    entry->flags = flags & ~MF_BYPOSITION;
    m_model->Changed();
    return TRUE;
}

CMenu* CMenu::GetSubMenu(int position) {
    if (!m_model || position < 0 || static_cast<std::size_t>(position) >= m_model->entries.size()) return nullptr;
    const auto& popup = m_model->entries[static_cast<std::size_t>(position)].popup;
    if (!popup) return nullptr;
    for (const auto& handle : m_subMenus) {
        if (handle->m_model == popup) return handle.get();
    }
    m_subMenus.push_back(std::make_unique<CMenu>(popup));
    return m_subMenus.back().get();
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* window, const RECT* /*unused*/) {
    auto* renderer = platform::ui::CurrentRenderer();
    if (!m_model || renderer == nullptr) return FALSE;
    const UINT chosen = renderer->TrackPopupMenu(m_model, POINT{x, y}, window != nullptr ? window->Node().get() : nullptr);
    if ((flags & TPM_RETURNCMD) != 0) return static_cast<BOOL>(chosen);
    if (chosen != 0 && window != nullptr) window->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
    return chosen != 0 ? TRUE : FALSE;
}
