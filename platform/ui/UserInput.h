#pragma once
// What a person does to the window model, in the words of the controls:
// the Qt renderer calls these from its widgets' signals and the scripted
// host from a test's script, so both reach dialog code by the same path
// (state change, then the notification Win32 would send). UI thread.
// Each answers false when the control cannot take the action (gone,
// hidden, disabled, wrong kind, index out of range).

#include <memory>
#include <string_view>

#include "platform/ui/AfxTypes.h"
#include "platform/ui/WindowNode.h"

namespace platform::ui::input {

// A button is pressed: check boxes toggle, radios check themselves and
// clear their group; then BN_CLICKED goes to the parent.
bool Click(const std::shared_ptr<WindowNode>& control);
// Text typed into an edit (EN_CHANGE follows).
bool TypeText(const std::shared_ptr<WindowNode>& control, std::string_view text);
// A list box or combo box item selected (LBN_SELCHANGE / CBN_SELCHANGE).
bool SelectItem(const std::shared_ptr<WindowNode>& control, int index);
// A report row clicked: it alone is selected and focused (LVN_ITEMCHANGED,
// NM_CLICK); -1 clears the selection.
bool SelectRow(const std::shared_ptr<WindowNode>& control, int index);
bool DoubleClickRow(const std::shared_ptr<WindowNode>& control, int index);
bool RightClickRow(const std::shared_ptr<WindowNode>& control, int index, POINT screen);
bool ClickColumn(const std::shared_ptr<WindowNode>& control, int column);
// The user resized a column (the model keeps the width; no notification).
bool ResizeColumn(const std::shared_ptr<WindowNode>& control, int column, int width);
bool SetDateTime(const std::shared_ptr<WindowNode>& control, const SYSTEMTIME& time);
// The spin's arrows moved it to `position` (clamped; the buddy follows).
bool Spin(const std::shared_ptr<WindowNode>& control, int position);
// A tab clicked: TCN_SELCHANGING (the parent may refuse), then TCN_SELCHANGE.
bool SelectTab(const std::shared_ptr<WindowNode>& control, int index);
// A menu item of the window's menu bar chosen: WM_INITMENUPOPUP for its
// pop-up first, then WM_COMMAND, unless the item is grayed or missing.
bool ChooseMenuCommand(const std::shared_ptr<WindowNode>& topLevel, UINT command);
// A key pressed with the focus in `node`; true when a filter took it (the
// toolkit must then not act on it).
bool KeyDown(const std::shared_ptr<WindowNode>& node, UINT virtualKey, bool altHeld = false);
// The window's close box.
bool Close(const std::shared_ptr<WindowNode>& topLevel);
// The window was resized, moved, minimised or restored by the user.
void Resized(const std::shared_ptr<WindowNode>& topLevel, int width, int height, bool minimized);
void Moved(const std::shared_ptr<WindowNode>& topLevel, int x, int y);
// The help key or button.
void Help(const std::shared_ptr<WindowNode>& node);

}  // namespace platform::ui::input
