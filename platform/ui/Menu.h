#pragma once
// Menus: a menu bar from a bundle's menu template, pop-up menus built at
// run time, items enabled, grayed, checked, removed and made default by
// command id or position. A CMenu is a handle to a shared MenuModel, as an
// HMENU was: copies of the handle see one menu. UI thread, like Win32 menus.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/ResourceBundle.h"
#include "platform/resources/ResourceTemplates.h"
#include "platform/ui/AfxTypes.h"

class CWnd;

namespace platform::ui {

struct MenuEntry {
    UINT id = 0;          // command; 0 for separators and pop-ups
    std::string text;
    UINT flags = 0;       // MF_GRAYED, MF_CHECKED, MF_POPUP, MF_SEPARATOR, MF_RADIOCHECK, MF_DEFAULT
    std::shared_ptr<struct MenuModel> popup;
};

struct MenuModel {
    std::vector<MenuEntry> entries;
    // The window whose menu bar this is (to redraw it), or nullptr.
    std::weak_ptr<class WindowNode> owner;

    static std::shared_ptr<MenuModel> FromTemplate(const platform::resources::MenuTemplate& menu);
    // Depth first: the entry of a command and the menu that holds it.
    MenuEntry* FindCommand(UINT id, MenuModel** holder = nullptr);
    void Changed();
};

}  // namespace platform::ui

using HMENU = platform::ui::MenuModel*;

class CMenu {
public:
    CMenu() = default;
    explicit CMenu(std::shared_ptr<platform::ui::MenuModel> model) : m_model(std::move(model)) {}

    // From the bundle (nullptr: the current resource module); FALSE when
    // it has no such menu.
    BOOL LoadMenu(UINT id, HINSTANCE bundle = nullptr);
    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    BOOL DestroyMenu();
    HMENU GetSafeHmenu() const { return m_model.get(); }

    BOOL AppendMenu(UINT flags, UINT_PTR idOrPopup = 0, std::string_view text = {});
    BOOL AppendPopup(std::string_view text, const CMenu& popup);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id, std::string_view text);
    // Removes the item; a pop-up's items stay alive for other handles.
    BOOL RemoveMenu(UINT position, UINT flags);
    BOOL DeleteMenu(UINT position, UINT flags);
    // The previous state (MF_GRAYED / MF_ENABLED), or (UINT)-1 when none.
    UINT EnableMenuItem(UINT idOrPosition, UINT flags);
    UINT CheckMenuItem(UINT idOrPosition, UINT flags);
    BOOL CheckMenuRadioItem(UINT first, UINT last, UINT item, UINT flags);
    BOOL SetDefaultItem(UINT idOrPosition, BOOL byPosition = FALSE);
    UINT GetMenuState(UINT idOrPosition, UINT flags) const;
    int GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const;
    int GetMenuString(UINT idOrPosition, std::string& text, UINT flags) const;
    BOOL ModifyMenu(UINT idOrPosition, UINT flags, UINT_PTR newId, std::string_view text);
    // A handle to the pop-up at `position` (empty when there is none).
    CMenu* GetSubMenu(int position);

    // Shows the menu at a screen point for `window` and sends it the
    // chosen command (WM_COMMAND); with TPM_RETURNCMD returns the command
    // instead. 0 when nothing was chosen.
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* window, const RECT* unused = nullptr);

    const std::shared_ptr<platform::ui::MenuModel>& Model() const { return m_model; }

private:
    platform::ui::MenuEntry* Find(UINT idOrPosition, UINT flags, platform::ui::MenuModel** holder = nullptr) const;

    std::shared_ptr<platform::ui::MenuModel> m_model;
    std::vector<std::unique_ptr<CMenu>> m_subMenus;  // handles GetSubMenu gave out
};
