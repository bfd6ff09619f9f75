#pragma once
// The Qt 6 Widgets renderer: real windows for the window model, and the
// loop backend that keeps Qt's event loop running while the model's loop
// runs (so widgets paint and take input). Qt stays inside this file pair's
// implementation; the header names no Qt type.
//
// One per process, on the UI thread. With QT_QPA_PLATFORM=offscreen it runs
// without a display (tests, screenshots).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/MessageLoop.h"
#include "platform/ui/Renderer.h"

class CWnd;

namespace platform::ui {

class QtHost final : public Renderer, public LoopBackend {
public:
    // Makes the Qt application (nullptr, logged, when Qt cannot start,
    // for example without a display and without the offscreen platform).
    static std::unique_ptr<QtHost> Create(int argc, char** argv);
    ~QtHost() override;

    // Renderer.
    void Created(WindowNode& topLevel) override;
    void ChildrenAdded(WindowNode& parent) override;
    void Sync(WindowNode& node) override;
    void Destroyed(WindowNode& node) override;
    void ModalStarted(WindowNode& topLevel) override;
    void ModalEnded(WindowNode& topLevel) override;
    int ShowMessageBox(WindowNode* owner, std::string_view text, std::string_view caption, UINT type) override;
    UINT TrackPopupMenu(const std::shared_ptr<MenuModel>& menu, POINT at, WindowNode* owner) override;
    std::string BrowseForFolder(std::string_view title, WindowNode* owner) override;
    void TrayChanged(TrayIconModel& tray) override;

    // LoopBackend.
    void Wake() override;
    void Wait(std::chrono::milliseconds timeout) override;
    void Watch(int fd) override;
    void Unwatch(int fd) override;

    // The window as Qt draws it, saved as PNG; false when it has no view
    // or the file cannot be written.
    bool SaveScreenshot(const CWnd& window, const std::filesystem::path& file);
    // The window title and every text shown in its widget tree (labels,
    // buttons, edits, list cells, menu items), for tests.
    std::vector<std::string> WidgetTexts(const CWnd& window);
    // Where the node's widget is, in pixels of its parent (empty when it
    // has none).
    RECT ViewRect(const WindowNode& node) const;
    // Runs pending Qt events and the model's ready work once more.
    void ProcessEvents();

    struct Impl;

private:
    QtHost() = default;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::ui
