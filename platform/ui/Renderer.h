#pragma once
// What shows the window model: the Qt renderer for real windows, the
// scripted host for tests. The model calls it on the UI thread only.

#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/AfxTypes.h"
#include "platform/ui/WindowNode.h"

class CWnd;

namespace platform::ui {

struct MenuModel;
struct TrayIconModel;

class Renderer {
public:
    virtual ~Renderer() = default;

    // A top-level window with its tree of children was built (not shown yet).
    virtual void Created(WindowNode& topLevel) = 0;
    // Children added later (a property page on first activation).
    virtual void ChildrenAdded(WindowNode& parent) = 0;
    // The node's state changed; update its view.
    virtual void Sync(WindowNode& node) = 0;
    // The node and its children go away; drop their views.
    virtual void Destroyed(WindowNode& node) = 0;

    // A modal loop of this window begins or ends (the model runs it).
    virtual void ModalStarted(WindowNode& topLevel) = 0;
    virtual void ModalEnded(WindowNode& topLevel) = 0;

    // Modal services; each returns when the user answered, keeping the
    // model's loop running meanwhile.
    virtual int ShowMessageBox(WindowNode* owner, std::string_view text, std::string_view caption, UINT type) = 0;
    // The command chosen (0 when none) from the menu shown at a screen point.
    virtual UINT TrackPopupMenu(const std::shared_ptr<MenuModel>& menu, POINT at, WindowNode* owner) = 0;
    // The folder chosen, empty on cancel.
    virtual std::string BrowseForFolder(std::string_view title, WindowNode* owner) = 0;

    // The notification-area icon changed (shown, hidden, tip, icon).
    virtual void TrayChanged(TrayIconModel& tray) = 0;
};

// The process's renderer (UI thread); nullptr while none is installed,
// when the model runs without a view.
Renderer* CurrentRenderer();
void SetRenderer(Renderer* renderer);

}  // namespace platform::ui
