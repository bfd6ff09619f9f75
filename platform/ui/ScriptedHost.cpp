#include "platform/ui/ScriptedHost.h"

#include "platform/ui/Menu.h"
#include "platform/ui/UserInput.h"
#include "platform/ui/WinApp.h"

namespace platform::ui {
namespace {

constexpr auto kUnscriptedLimit = std::chrono::seconds(10);

std::string TitleOf(const WindowNode& node) {
    return node.Read([](const NodeState& state) { return state.text; });
}

void MenuTexts(const MenuModel& menu, std::vector<std::string>& out) {
    for (const auto& entry : menu.entries) {
        if ((entry.flags & MF_SEPARATOR) != 0) out.emplace_back("-");
        else out.push_back(entry.text);
        if (entry.popup) MenuTexts(*entry.popup, out);
    }
}

}  // namespace

ScriptedHost::ScriptedHost(Clock* clock) : m_uiThread(std::this_thread::get_id()) {
    auto& loop = MessageLoop::Instance();
    loop.Bind(nullptr, clock);
    loop.SetIdleHook([this] { return OnIdle(); });
    SetRenderer(this);
    SetInstalledHost(this, nullptr, clock);
}

ScriptedHost::~ScriptedHost() {
    SetInstalledHost(nullptr, nullptr, nullptr);
    if (CurrentRenderer() == this) SetRenderer(nullptr);
    MessageLoop::Instance().Unbind();
}

void ScriptedHost::OnModal(ModalScript script) { m_scripts.push_back(std::move(script)); }

void ScriptedHost::QueueMessageBoxAnswer(int answer) {
    std::lock_guard lock(m_boxMutex);
    m_boxAnswers.push_back(answer);
}

void ScriptedHost::SetMessageBoxResponder(std::function<int(const MessageBoxRecord&)> responder) {
    std::lock_guard lock(m_boxMutex);
    m_responder = std::move(responder);
}

std::vector<ScriptedHost::MessageBoxRecord> ScriptedHost::MessageBoxes() const {
    std::lock_guard lock(m_boxMutex);
    return m_boxes;
}

std::vector<std::thread::id> ScriptedHost::MessageBoxThreads() const {
    std::lock_guard lock(m_boxMutex);
    return m_boxThreads;
}

void ScriptedHost::QueuePopupChoice(UINT command) { m_popupChoices.push_back(command); }

std::vector<CWnd*> ScriptedHost::TopLevelWindows() const {
    std::vector<CWnd*> windows;
    for (const auto& weak : m_topLevels) {
        if (auto node = weak.lock(); node && node->Alive() && node->Handler() != nullptr) windows.push_back(node->Handler());
    }
    return windows;
}

CWnd* ScriptedHost::FindTopLevel(std::string_view title) const {
    for (CWnd* window : TopLevelWindows()) {
        if (window->GetWindowText() == title) return window;
    }
    return nullptr;
}

std::shared_ptr<WindowNode> ScriptedHost::Control(const CWnd& window, int controlId) const {
    return window.Node() ? window.Node()->FindDescendant(controlId) : nullptr;
}

bool ScriptedHost::Click(const CWnd& window, int controlId) { return input::Click(Control(window, controlId)); }

bool ScriptedHost::Type(const CWnd& window, int controlId, std::string_view text) {
    return input::TypeText(Control(window, controlId), text);
}

bool ScriptedHost::ChooseMenu(const CWnd& window, UINT command) {
    return window.Node() && input::ChooseMenuCommand(window.Node()->TopLevel(), command);
}

bool ScriptedHost::Key(const CWnd& window, UINT virtualKey, int controlId) {
    auto node = controlId != 0 ? Control(window, controlId) : window.Node();
    return input::KeyDown(node, virtualKey);
}

bool ScriptedHost::Close(const CWnd& window) { return window.Node() && input::Close(window.Node()->TopLevel()); }

void ScriptedHost::PumpUntilIdle() { MessageLoop::Instance().PumpUntilIdle(); }

bool ScriptedHost::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return MessageLoop::Instance().RunUntil(done, timeout);
}

std::vector<std::vector<std::string>> ScriptedHost::ViewRows(const std::shared_ptr<WindowNode>& list) const {
    if (!list) return {};
    const auto found = m_viewRows.find(list->serial);
    return found == m_viewRows.end() ? std::vector<std::vector<std::string>>{} : found->second;
}

void ScriptedHost::Created(WindowNode& topLevel) {
    m_topLevels.push_back(topLevel.weak_from_this());
    Sync(topLevel);
}

void ScriptedHost::ChildrenAdded(WindowNode& /*parent*/) {}

void ScriptedHost::Sync(WindowNode& node) {
    if (std::this_thread::get_id() != m_uiThread) ++m_syncsOffThread;
    ++m_syncCount;
    if (node.controlClass == ControlClass::ListView && node.role == NodeRole::Control) {
        m_viewRows[node.serial] = node.Read([](const NodeState& state) {
            std::vector<std::vector<std::string>> rows;
            for (const auto& row : state.rows) rows.push_back(row.texts);
            return rows;
        });
    }
}

void ScriptedHost::Destroyed(WindowNode& node) { m_viewRows.erase(node.serial); }

void ScriptedHost::ModalStarted(WindowNode& topLevel) {
    Modal modal;
    modal.node = topLevel.weak_from_this();
    if (!m_scripts.empty()) {
        modal.script = std::move(m_scripts.front());
        m_scripts.pop_front();
    }
    modal.idleSince = std::chrono::steady_clock::now();
    m_modals.push_back(std::move(modal));
    m_modalTitles.push_back(TitleOf(topLevel));
}

void ScriptedHost::ModalEnded(WindowNode& topLevel) {
    std::erase_if(m_modals, [&topLevel](const Modal& modal) {
        auto node = modal.node.lock();
        return !node || node.get() == &topLevel;
    });
}

bool ScriptedHost::OnIdle() {
    if (m_modals.empty()) return false;
    Modal& top = m_modals.back();
    auto node = top.node.lock();
    if (!node || !node->Alive()) return false;
    if (top.script && !top.scriptRan) {
        top.scriptRan = true;
        auto script = top.script;  // the script may open nested modals, which grow m_modals
        if (CWnd* window = node->Handler()) script(*window);
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - top.idleSince < kUnscriptedLimit) return false;
    m_unscripted.push_back(TitleOf(*node));
    top.idleSince = now;
    if (CWnd* window = node->Handler()) window->WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return true;
}

int ScriptedHost::ShowMessageBox(WindowNode* owner, std::string_view text, std::string_view caption, UINT type) {
    MessageBoxRecord record{std::string(text), std::string(caption), type, owner != nullptr ? TitleOf(*owner->TopLevel()) : ""};
    std::function<int(const MessageBoxRecord&)> responder;
    std::optional<int> queued;
    {
        std::lock_guard lock(m_boxMutex);
        m_boxes.push_back(record);
        m_boxThreads.push_back(std::this_thread::get_id());
        if (!m_boxAnswers.empty()) {
            queued = m_boxAnswers.front();
            m_boxAnswers.pop_front();
        }
        responder = m_responder;
    }
    if (queued) return *queued;
    return responder ? responder(record) : IDOK;
}

UINT ScriptedHost::TrackPopupMenu(const std::shared_ptr<MenuModel>& menu, POINT /*at*/, WindowNode* /*owner*/) {
    std::vector<std::string> texts;
    if (menu) MenuTexts(*menu, texts);
    m_popups.push_back(std::move(texts));
    if (m_popupChoices.empty()) return 0;
    const UINT choice = m_popupChoices.front();
    m_popupChoices.pop_front();
    // A grayed or missing item cannot be chosen.
    const MenuEntry* entry = menu ? menu->FindCommand(choice) : nullptr;
    if (entry == nullptr || (entry->flags & (MF_GRAYED | MF_DISABLED)) != 0) return 0;
    return choice;
}

std::string ScriptedHost::BrowseForFolder(std::string_view /*title*/, WindowNode* /*owner*/) { return m_folderAnswer; }

void ScriptedHost::TrayChanged(TrayIconModel& /*tray*/) { ++m_trayChanges; }

}  // namespace platform::ui
