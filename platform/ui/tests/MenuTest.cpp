// Menus: bars from templates, items changed by id, pop-ups at a point, and
// the choice of a command as a person makes it.

#include <gtest/gtest.h>

#include "platform/ui/Dialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace platform::ui::testing {
namespace {

class MenuWindow : public CDialog {
public:
    MenuWindow() : CDialog(IDD_MAIN) {
        MapCommandRange(40001, 40200, [this](UINT id) { commands.push_back(id); });
    }
    void OnInitMenuPopup(CMenu* popup, UINT index, BOOL) override {
        opened.push_back(index);
        // Changes made here count for the choice that follows.
        if (index == 1) popup->EnableMenuItem(40003, MF_BYCOMMAND | MF_ENABLED);
    }
    std::vector<UINT> commands;
    std::vector<UINT> opened;
};

using UiMenu = UiTest;

TEST_F(UiMenu, ItemsChangeByCommandId) {
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(IDM_MAIN));
    EXPECT_FALSE(CMenu().LoadMenu(999));
    EXPECT_EQ(menu.GetMenuItemCount(), 2);
    EXPECT_EQ(menu.GetMenuState(40003, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(menu.EnableMenuItem(40003, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(menu.GetMenuState(40003, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_EQ(menu.EnableMenuItem(49999, MF_BYCOMMAND | MF_GRAYED), static_cast<UINT>(-1));
    menu.CheckMenuItem(40004, MF_BYCOMMAND | MF_CHECKED);
    EXPECT_EQ(menu.GetMenuState(40004, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
    EXPECT_TRUE(menu.CheckMenuRadioItem(40005, 40006, 40006, MF_BYCOMMAND));
    EXPECT_EQ(menu.GetMenuState(40005, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(menu.GetMenuState(40006, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
    EXPECT_TRUE(menu.RemoveMenu(40002, MF_BYCOMMAND));
    EXPECT_EQ(menu.GetMenuState(40002, MF_BYCOMMAND), static_cast<UINT>(-1));
    CMenu* file = menu.GetSubMenu(0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetMenuItemCount(), 2) << "item and separator remain";
    std::string text;
    EXPECT_GT(menu.GetMenuString(40001, text, MF_BYCOMMAND), 0);
    EXPECT_EQ(text, "&Open");
}

TEST_F(UiMenu, ChoosingACommandOpensItsPopupFirstAndRefusesGrayedItems) {
    MenuWindow window;
    ASSERT_TRUE(window.Create(IDD_MAIN));
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(IDM_MAIN));
    window.SetMenu(&menu);
    menu.EnableMenuItem(40001, MF_BYCOMMAND | MF_GRAYED);
    EXPECT_FALSE(m_host->ChooseMenu(window, 40001));
    EXPECT_TRUE(m_host->ChooseMenu(window, 40003)) << "enabled by the pop-up's owner just before";
    EXPECT_FALSE(m_host->ChooseMenu(window, 49999));
    m_host->PumpUntilIdle();
    EXPECT_EQ(window.commands, (std::vector<UINT>{40003}));
    EXPECT_EQ(window.opened, (std::vector<UINT>{0, 1}));
    window.DestroyWindow();
}

TEST_F(UiMenu, PopupMenusSendTheChosenCommandOrReturnIt) {
    MenuWindow window;
    ASSERT_TRUE(window.Create(IDD_MAIN));
    CMenu source;
    ASSERT_TRUE(source.LoadMenu(IDM_POPUP));
    // Built at run time from the template's items, as the lists do.
    CMenu popup;
    popup.CreatePopupMenu();
    CMenu* items = source.GetSubMenu(0);
    ASSERT_NE(items, nullptr);
    for (int i = 0; i < items->GetMenuItemCount(); ++i) {
        std::string text;
        items->GetMenuString(static_cast<UINT>(i), text, MF_BYPOSITION);
        const UINT id = items->GetMenuItemID(i);
        if (text.empty()) popup.AppendMenu(MF_SEPARATOR);
        else popup.AppendMenu(items->GetMenuState(id, MF_BYCOMMAND) & MF_GRAYED, id, text);
    }
    popup.SetDefaultItem(40102);
    EXPECT_EQ(popup.GetMenuState(40102, MF_BYCOMMAND) & MF_DEFAULT, MF_DEFAULT);

    m_host->QueuePopupChoice(40101);
    EXPECT_TRUE(popup.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, 10, 20, &window));
    m_host->QueuePopupChoice(40102);
    EXPECT_EQ(popup.TrackPopupMenu(TPM_RETURNCMD, 10, 20, &window), 40102);
    m_host->QueuePopupChoice(40103);
    EXPECT_FALSE(popup.TrackPopupMenu(0, 10, 20, &window)) << "grayed";
    m_host->PumpUntilIdle();
    EXPECT_EQ(window.commands, (std::vector<UINT>{40101}));
    ASSERT_EQ(m_host->PopupMenus().size(), 3u);
    EXPECT_EQ(m_host->PopupMenus()[0], (std::vector<std::string>{"First", "Second", "-", "Third"}));
    window.DestroyWindow();
}

}  // namespace
}  // namespace platform::ui::testing
