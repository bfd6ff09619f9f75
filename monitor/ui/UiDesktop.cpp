#include "monitor/ui/UiDesktop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/MonitorDialog.h"
#include "monitor/MonitorHelp.h"
#include "monitor/MonitorLog.h"
#include "platform/resources/ResourceLookup.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Shell.h"
#include "platform/ui/WinApp.h"

namespace velkmon::ui {

namespace {
struct RemoteRun;
}  // namespace

// Other threads' dialog runs whose user interface ended before their window
// could be taken down on it; each keeps its window, whose callbacks use it.
struct OrphanWindows {
    std::mutex mutex;  // guards runs: dialog threads add, the desktop's end destroys
    std::vector<std::shared_ptr<RemoteRun>> runs;
};

namespace {

using platform::ui::MessageLoop;

// How often a thread waiting for the UI thread checks that the user
// interface still runs.
constexpr auto kLoopCheck = std::chrono::seconds(1);

// The windows of the dialogs running now, by handle: the owners of nested
// dialogs and of the dialogs' message boxes. Registered and removed on the
// UI thread; looked up from any thread. An owner is a dialog of the calling
// thread (or of the UI thread), which lives while its handlers run.
std::mutex g_windowsMutex;  // guards g_windows
std::map<HWND, CWnd*> g_windows;

void RegisterWindow(HWND handle, CWnd* window) {
    std::lock_guard lock(g_windowsMutex);
    g_windows[handle] = window;
}

void UnregisterWindow(HWND handle, CWnd* window) {
    std::lock_guard lock(g_windowsMutex);
    if (auto found = g_windows.find(handle); found != g_windows.end() && found->second == window) g_windows.erase(found);
}

CWnd* HostedWindow(HWND handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard lock(g_windowsMutex);
    const auto found = g_windows.find(handle);
    return found != g_windows.end() ? found->second : nullptr;
}

struct QueuedMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class HostedDialog;

// One dialog run for a thread other than the UI thread: what the window's
// side (UI thread) and the dialog's thread share. The dialog object itself
// is never touched on the UI thread: its address only travels as the
// initialisation message's parameter.
struct RemoteRun {
    UINT templateId = 0;
    HMODULE module = nullptr;
    HWND ownerHandle = nullptr;
    LPARAM dialogParam = 0;

    std::mutex mutex;  // guards the fields below, for the UI thread and the dialog's thread
    std::condition_variable_any changed;
    std::deque<QueuedMessage> messages;
    bool created = false;     // the creation has run, or will not run
    bool windowGone = false;  // not made, or taken down on the UI side
    bool givenUp = false;     // the dialog's thread has left: the window is not to be made
    bool ownerDisabled = false;
    std::thread::id uiThread;  // where the window was made, the only thread that may take it down
    // Made by the creation task and taken down by the closing ticket, both
    // on the UI thread; the dialog's thread uses it as a DialogWindow between.
    std::unique_ptr<HostedDialog> window;
};

// The window of a monitor dialog: a dialog of the stand-in whose
// initialisation, commands and help requests go to the monitor's dialog
// procedure, inline (UI thread) or queued to the dialog's thread.
class HostedDialog final : public CDialog, public DialogWindow {
public:
    HostedDialog(UINT templateId, HMODULE module, LPARAM dialogParam, CWnd* owner, RemoteRun* remote)
        : CDialog(templateId, owner), m_dialogParam(dialogParam), m_remote(remote) {
        SetTemplateModule(module);
    }
    // Taken down here while still this class, so OnDestroy runs (the base
    // destructor would not reach it) and no stale handle stays registered.
    ~HostedDialog() override {
        if (HasWindow()) DestroyWindow();
        UnregisterWindow(m_handle, this);
    }
    HostedDialog(const HostedDialog&) = delete;
    HostedDialog& operator=(const HostedDialog&) = delete;

    // The stop of an inline run: the window ends without asking the dialog.
    void GiveUp() {
        m_givenUp = true;
        EndHere(IDCANCEL);
    }
    bool GivenUp() const { return m_givenUp; }
    bool Ended() const { return m_ended; }

    // CDialog.
    BOOL OnInitDialog() override {
        HWND bus = GetSafeHwnd();
        m_handle = bus != nullptr ? bus : reinterpret_cast<HWND>(this);
        RegisterWindow(m_handle, this);
        Deliver(WM_INITDIALOG, 0, m_dialogParam);
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        // Every command, the close box's Cancel and Enter's and Escape's
        // included: the dialog procedure decides what it takes.
        Deliver(WM_COMMAND, wParam, lParam);
        return TRUE;
    }
    BOOL OnHelpInfo(HELPINFO* info) override {
        // The record lives only during this call.
        Deliver(WM_HELP, 0, m_remote == nullptr ? reinterpret_cast<LPARAM>(info) : 0);
        return TRUE;
    }
    void OnDestroy() override {
        UnregisterWindow(m_handle, this);
        if (m_remote != nullptr) {
            {
                std::lock_guard lock(m_remote->mutex);
                m_remote->windowGone = true;
            }
            m_remote->changed.notify_all();
        }
        CDialog::OnDestroy();
    }

    // DialogWindow.
    HWND Handle() const override { return m_handle; }
    void SetUserData(LONG_PTR data) override { m_userData = data; }
    LONG_PTR UserData() const override { return m_userData; }
    void SetItemText(int id, const WString& text) override {
        if (CWnd* control = GetDlgItem(id)) control->SetWindowText(text.Narrow());
    }
    WString ItemText(int id, std::size_t maxLength) const override {
        CWnd* control = GetDlgItem(id);
        if (control == nullptr) return {};
        std::u16string text = WString::FromNarrow(control->GetWindowText()).Text();
        if (text.size() > maxLength) {
            std::size_t keep = maxLength;
            // A character outside the basic plane stays whole or goes.
            if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
            text.resize(keep);
        }
        return WString(std::move(text));
    }
    UINT ItemNumber(int id) const override {
        if (GetDlgItem(id) == nullptr) return 0;
        BOOL translated = FALSE;
        const UINT value = GetDlgItemInt(id, &translated, FALSE);
        return translated ? value : 0;
    }
    void SetItemNumber(int id, UINT value) override {
        if (GetDlgItem(id) != nullptr) SetDlgItemInt(id, value, FALSE);
    }
    void LimitText(int id, UINT maxLength) override {
        if (auto* edit = dynamic_cast<CEdit*>(GetDlgItem(id))) edit->SetLimitText(maxLength);
    }
    void CheckButton(int id, bool checked) override {
        if (GetDlgItem(id) != nullptr) CheckDlgButton(id, checked ? BST_CHECKED : BST_UNCHECKED);
    }
    bool IsButtonChecked(int id) const override {
        return GetDlgItem(id) != nullptr && IsDlgButtonChecked(id) == static_cast<UINT>(BST_CHECKED);
    }
    void AddListString(int id, const WString& text) override {
        if (auto* list = dynamic_cast<CListBox*>(GetDlgItem(id))) list->AddString(text.Narrow());
    }
    int ListSelection(int id) const override {
        auto* list = dynamic_cast<CListBox*>(GetDlgItem(id));
        return list != nullptr ? list->GetCurSel() : LB_ERR;
    }
    WString ListText(int id, int index) const override {
        auto* list = dynamic_cast<CListBox*>(GetDlgItem(id));
        std::string text;
        if (list == nullptr || list->GetText(index, text) == LB_ERR) return {};
        return WString::FromNarrow(text);
    }
    void SetUpDownRange(int id, int lower, int upper) override {
        if (auto* spin = dynamic_cast<CSpinButtonCtrl*>(GetDlgItem(id))) spin->SetRange32(lower, upper);
    }
    void End(INT_PTR result) override {
        if (m_remote == nullptr) {
            EndHere(result);
        } else {
            // Read by the dialog's thread after each message; the closing
            // task takes the window down.
            m_ended = true;
        }
    }

private:
    // An ending dialog is hidden at once, as EndDialog hides it; it goes
    // when its modal loop returns.
    void EndHere(INT_PTR result) {
        CDialog::EndDialog(static_cast<int>(result));
        ShowWindow(SW_HIDE);
    }
    void Deliver(UINT message, WPARAM wParam, LPARAM lParam) {
        if (m_remote == nullptr) {
            MonitorDialog::StaticDialogProc(*this, message, wParam, lParam);
            return;
        }
        {
            std::lock_guard lock(m_remote->mutex);
            m_remote->messages.push_back({message, wParam, lParam});
        }
        m_remote->changed.notify_all();
    }

    LPARAM m_dialogParam;
    RemoteRun* m_remote;  // nullptr for an inline run; else owns this window
    HWND m_handle = nullptr;
    LONG_PTR m_userData = 0;  // the window's DWL_USER; the dialog's thread
    bool m_ended = false;     // the dialog's thread
    bool m_givenUp = false;   // UI thread
};

// An inline run's window while it runs, for the stop; UI thread.
struct InlineRun {
    HostedDialog* window = nullptr;
};

// Marks a remote run's creation as done when the creation task is gone,
// also when the loop dropped it without running it.
struct CreationTicket {
    explicit CreationTicket(std::shared_ptr<RemoteRun> owner) : run(std::move(owner)) {}
    CreationTicket(const CreationTicket&) = delete;
    CreationTicket& operator=(const CreationTicket&) = delete;
    ~CreationTicket() {
        {
            std::lock_guard lock(run->mutex);
            if (!run->created) {
                run->created = true;
                run->windowGone = true;
            }
        }
        run->changed.notify_all();
    }
    std::shared_ptr<RemoteRun> run;
};

void CreateRemoteWindow(const std::shared_ptr<RemoteRun>& run) {
    {
        std::lock_guard lock(run->mutex);
        if (run->givenUp) return;
    }
    CWnd* owner = HostedWindow(run->ownerHandle);
    auto window = std::make_unique<HostedDialog>(run->templateId, run->module, run->dialogParam, owner, run.get());
    if (!window->Create(run->templateId, owner)) {
        Log("UiDesktop::RunDialog - could not create dialog " + std::to_string(run->templateId));
        return;
    }
    // Shown once the dialog's thread has filled it in.
    window->ShowWindow(SW_HIDE);
    // Modal to its owner, as DialogBox makes it.
    const bool disableOwner = owner != nullptr && owner->IsWindowEnabled();
    if (disableOwner) owner->EnableWindow(FALSE);
    {
        std::lock_guard lock(run->mutex);
        run->ownerDisabled = disableOwner;
        run->uiThread = std::this_thread::get_id();
        run->window = std::move(window);
        run->created = true;
    }
    run->changed.notify_all();
}

// Takes a remote run's window down when the closing task is gone: after it
// ran, or when the loop dropped it because the user interface ended, both
// on the UI thread. A ticket that could not be posted at all ends on the
// dialog's thread, which must not touch the window (its destruction works
// on the loop's UI-thread state): the run, window and all, then waits in
// `orphans` for the desktop's end.
struct ClosingTicket {
    ClosingTicket(std::shared_ptr<RemoteRun> owner, std::shared_ptr<OrphanWindows> orphanList)
        : run(std::move(owner)), orphans(std::move(orphanList)) {}
    ClosingTicket(const ClosingTicket&) = delete;
    ClosingTicket& operator=(const ClosingTicket&) = delete;
    ~ClosingTicket() {
        std::unique_lock lock(run->mutex);
        if (run->window == nullptr) return;
        if (std::this_thread::get_id() != run->uiThread) {
            lock.unlock();
            std::lock_guard orphanLock(orphans->mutex);
            orphans->runs.push_back(run);
            return;
        }
        const std::unique_ptr<HostedDialog> window = std::move(run->window);
        const bool ownerDisabled = run->ownerDisabled;
        lock.unlock();
        if (CWnd* owner = HostedWindow(run->ownerHandle); owner != nullptr && ownerDisabled) owner->EnableWindow(TRUE);
        if (window->HasWindow()) window->DestroyWindow();
    }
    std::shared_ptr<RemoteRun> run;
    std::shared_ptr<OrphanWindows> orphans;
};

// Waits until `ready`; false when `stop` was requested or the user
// interface has gone.
template <typename Ready>
bool WaitFor(std::unique_lock<std::mutex>& lock, RemoteRun& run, const std::stop_token& stop, Ready ready) {
    while (!ready()) {
        if (stop.stop_requested() || !MessageLoop::Instance().IsBound()) return false;
        run.changed.wait_for(lock, stop, kLoopCheck, ready);
    }
    return true;
}

// The page of a help folder for a topic: <folder>/<topic>.html, else the
// folder's index.html, else the folder.
void OpenHelpPage(const WString& path, UINT command, ULONG_PTR data) {
    std::string folderText = path.Narrow();
    // A help window (">main2") has no meaning to a browser.
    if (const auto window = folderText.rfind('>'); window != std::string::npos) folderText.erase(window);
    const std::filesystem::path folder(folderText);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        Log("UiDesktop::ShowHelp - no help folder " + folderText);
        return;
    }
    std::filesystem::path page = folder / "index.html";
    if (command == HELP_CONTEXT) {
        const auto topic = folder / (std::to_string(data) + ".html");
        if (std::filesystem::is_regular_file(topic, error)) page = topic;
    }
    if (!std::filesystem::is_regular_file(page, error)) page = folder;
    if (platform::ui::OpenWithDesktop(page.string()) <= 32) Log("UiDesktop::ShowHelp - could not open " + page.string());
}

}  // namespace

UiDesktop::UiDesktop(HelpOpener helpOpener)
    : m_helpOpener(std::move(helpOpener)), m_orphans(std::make_shared<OrphanWindows>()) {
    if (!m_helpOpener) m_helpOpener = OpenHelpPage;
}

UiDesktop::~UiDesktop() {
    std::vector<std::shared_ptr<RemoteRun>> runs;
    {
        std::lock_guard lock(m_orphans->mutex);
        runs.swap(m_orphans->runs);
    }
    // Their windows go here, on the thread that was the UI thread.
    runs.clear();
}

int UiDesktop::MessageBox(HWND owner, const WString& text, const WString& caption, UINT style) {
    if (!MessageLoop::Instance().IsBound()) return m_headless.MessageBox(owner, text, caption, style);
    return AfxShowMessageBox(HostedWindow(owner), text.Narrow(), caption.Narrow(), style);
}

void UiDesktop::ShowHelp(HWND, const WString& path, UINT command, ULONG_PTR data) { m_helpOpener(path, command, data); }

bool UiDesktop::RunDialog(MonitorDialog& dialog, std::stop_token stop) {
    auto& loop = MessageLoop::Instance();
    if (!loop.IsBound()) return m_headless.RunDialog(dialog, stop);
    if (stop.stop_requested()) return false;
    // A null module would be the program's own bundle, whose templates
    // have other numbers.
    if (dialog.ResourceModule() == nullptr ||
        !platform::resources::FindDialog(dialog.ResourceModule(), dialog.TemplateId())) {
        Log("MonitorDialog::DoModal - no template for dialog " + std::to_string(dialog.TemplateId()));
        return false;
    }
    return loop.IsUiThread() ? RunOnUiThread(dialog, std::move(stop)) : RunForOtherThread(dialog, std::move(stop));
}

bool UiDesktop::RunOnUiThread(MonitorDialog& dialog, std::stop_token stop) {
    HostedDialog window(dialog.TemplateId(), dialog.ResourceModule(), reinterpret_cast<LPARAM>(&dialog),
                        HostedWindow(dialog.Owner()), nullptr);
    auto run = std::make_shared<InlineRun>();
    run->window = &window;
    // The stop may come from any thread; the window ends on the UI thread.
    const std::stop_callback onStop(stop, [run] {
        MessageLoop::Instance().Post([run] {
            if (run->window != nullptr) run->window->GiveUp();
        });
    });
    const INT_PTR result = window.DoModal();
    run->window = nullptr;
    return result != -1 && !window.GivenUp();
}

bool UiDesktop::RunForOtherThread(MonitorDialog& dialog, std::stop_token stop) {
    auto& loop = MessageLoop::Instance();
    auto run = std::make_shared<RemoteRun>();
    run->templateId = dialog.TemplateId();
    run->module = dialog.ResourceModule();
    run->ownerHandle = dialog.Owner();
    run->dialogParam = reinterpret_cast<LPARAM>(&dialog);
    auto ticket = std::make_shared<CreationTicket>(run);
    if (!loop.Post([run, ticket] { CreateRemoteWindow(run); })) return false;
    ticket.reset();

    bool completed = false;
    std::unique_lock lock(run->mutex);
    if (WaitFor(lock, *run, stop, [&] { return run->created; }) && !run->windowGone) {
        HostedDialog* window = run->window.get();
        while (WaitFor(lock, *run, stop, [&] { return run->windowGone || !run->messages.empty(); }) &&
               !run->windowGone) {
            const QueuedMessage next = run->messages.front();
            run->messages.pop_front();
            lock.unlock();
            MonitorDialog::StaticDialogProc(*window, next.message, next.wParam, next.lParam);
            if (next.message == WM_INITDIALOG && !window->Ended()) {
                loop.Post([run] {
                    HostedDialog* shown = nullptr;
                    {
                        std::lock_guard showLock(run->mutex);
                        shown = run->window.get();
                    }
                    // Taken down only on this thread, so it stays while shown.
                    if (shown != nullptr && shown->HasWindow()) shown->ShowWindow(SW_SHOW);
                });
            }
            lock.lock();
            if (window->Ended()) {
                completed = true;
                break;
            }
        }
    }
    run->givenUp = true;
    lock.unlock();
    // The ticket takes the window down on the UI thread, whether the task
    // runs or is dropped there; one that cannot be posted keeps it for later.
    loop.Post([closing = std::make_shared<ClosingTicket>(run, m_orphans)] {});
    return completed;
}

}  // namespace velkmon::ui
