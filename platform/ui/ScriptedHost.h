#pragma once
// The test host: runs the window model with no display. It binds the
// message loop to the test's thread (on a clock the test may fake), keeps a
// copy of what a view would show (updated only by the model's Syncs, so a
// test sees what the user would), answers message boxes and pop-up menus
// from a script, and runs a script for each modal window when that
// window's loop has nothing else to do.
//
// A modal window without a script is ended with Cancel after 10 s of
// idleness and recorded in UnscriptedModals, so a forgotten step fails the
// test instead of hanging it. UI thread (the test's), except where said.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/MessageLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Wnd.h"

namespace platform::ui {

class ScriptedHost final : public Renderer {
public:
    struct MessageBoxRecord {
        std::string text;
        std::string caption;
        UINT type = 0;
        std::string ownerTitle;  // the owner's title, or "" when none was given
    };
    using ModalScript = std::function<void(CWnd& window)>;

    // Binds the loop to this thread and installs this host for
    // AfxWinMain; `clock` (nullptr: the default clock) drives timers.
    explicit ScriptedHost(Clock* clock = nullptr);
    ~ScriptedHost() override;
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // The next modal window to open gets this script (in the order given).
    void OnModal(ModalScript script);
    std::vector<std::string> UnscriptedModals() const { return m_unscripted; }
    // Titles of the modal windows opened so far, in order.
    std::vector<std::string> ModalTitles() const { return m_modalTitles; }

    // Message boxes: queued answers first, then the responder, then IDOK.
    // Any thread may read the records.
    void QueueMessageBoxAnswer(int answer);
    void SetMessageBoxResponder(std::function<int(const MessageBoxRecord&)> responder);
    std::vector<MessageBoxRecord> MessageBoxes() const;
    // The thread each box was shown on (always the UI thread).
    std::vector<std::thread::id> MessageBoxThreads() const;

    // Pop-up menus: queued commands (0: dismissed), else 0. The menus shown
    // are recorded as their item texts.
    void QueuePopupChoice(UINT command);
    std::vector<std::vector<std::string>> PopupMenus() const { return m_popups; }
    // The folder chooser's answer ("" = cancel).
    void SetFolderAnswer(std::string folder) { m_folderAnswer = std::move(folder); }

    // Live top-level windows, in creation order.
    std::vector<CWnd*> TopLevelWindows() const;
    CWnd* FindTopLevel(std::string_view title) const;
    // The control of `window` (or of any of its pages) with this id.
    std::shared_ptr<WindowNode> Control(const CWnd& window, int controlId) const;

    // Actions, each as a person would do it; false when the control cannot.
    bool Click(const CWnd& window, int controlId);
    bool Type(const CWnd& window, int controlId, std::string_view text);
    bool ChooseMenu(const CWnd& window, UINT command);
    bool Key(const CWnd& window, UINT virtualKey, int controlId = 0);
    bool Close(const CWnd& window);

    // Runs the loop until nothing is ready.
    void PumpUntilIdle();
    // Runs the loop until `done` or `timeout` (real time).
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // What the view shows of a report list: the texts of its rows, in view
    // order, as of the last Sync. Syncs ran on the UI thread only.
    std::vector<std::vector<std::string>> ViewRows(const std::shared_ptr<WindowNode>& list) const;
    bool SyncsOnUiThreadOnly() const { return m_syncsOffThread == 0; }
    int SyncCount() const { return m_syncCount; }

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

    int TrayChanges() const { return m_trayChanges; }

private:
    struct Modal {
        std::weak_ptr<WindowNode> node;
        ModalScript script;
        bool scriptRan = false;
        std::chrono::steady_clock::time_point idleSince;
    };
    bool OnIdle();

    std::thread::id m_uiThread;
    std::deque<ModalScript> m_scripts;
    std::vector<Modal> m_modals;
    std::vector<std::string> m_unscripted;
    std::vector<std::string> m_modalTitles;

    mutable std::mutex m_boxMutex;  // guards the message-box queue, responder and records; for every thread
    std::deque<int> m_boxAnswers;
    std::function<int(const MessageBoxRecord&)> m_responder;
    std::vector<MessageBoxRecord> m_boxes;
    std::vector<std::thread::id> m_boxThreads;

    std::deque<UINT> m_popupChoices;
    std::vector<std::vector<std::string>> m_popups;
    std::string m_folderAnswer;
    std::vector<std::weak_ptr<WindowNode>> m_topLevels;
    std::map<std::uint64_t, std::vector<std::vector<std::string>>> m_viewRows;
    std::atomic<int> m_syncsOffThread{0};
    int m_syncCount = 0;
    int m_trayChanges = 0;
};

}  // namespace platform::ui
