#include "platform/ui/WinApp.h"

#include <cstdio>
#include <future>

#include "platform/resources/ResourceLookup.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/QtHost.h"
#include "platform/ui/Renderer.h"

namespace {

CWinApp* g_app = nullptr;  // set by the one application object's constructor

struct InstalledHost {
    platform::ui::Renderer* renderer = nullptr;
    platform::ui::LoopBackend* backend = nullptr;
    platform::Clock* clock = nullptr;
};
InstalledHost g_installed;                       // UI thread
std::unique_ptr<platform::ui::QtHost> g_qtHost;  // UI thread

int ShowWithoutWindows(std::string_view text, std::string_view caption) {
    std::string line;
    if (!caption.empty()) line.append(caption).append(": ");
    line.append(text).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    return IDOK;
}

}  // namespace

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName != nullptr ? appName : "") {
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return platform::ui::MessageLoop::Instance().ExitCode(); }

int CWinApp::Run() {
    auto& loop = platform::ui::MessageLoop::Instance();
    loop.RunUntil([] { return false; });
    return ExitInstance();
}

int CWinApp::DoMessageBox(std::string_view prompt, UINT type, UINT /*helpId*/) {
    return AfxShowMessageBox(nullptr, prompt, m_pszAppName, type);
}

BOOL CWinApp::PreTranslateMessage(MSG* /*message*/) { return FALSE; }

void CWinApp::OnHelp() {}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIcon(AfxGetResourceHandle(), id); }

void CWinApp::SetCommandLine(int argc, const char* const* argv) {
    m_argv.clear();
    for (int i = 0; i < argc; ++i) m_argv.emplace_back(argv[i] != nullptr ? argv[i] : "");
    m_argvPointers.clear();
    for (const auto& argument : m_argv) m_argvPointers.push_back(argument.c_str());
    m_argvPointers.push_back(nullptr);
}

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd() { return g_app != nullptr ? g_app->m_pMainWnd : nullptr; }

HINSTANCE AfxGetResourceHandle() { return GetResourceModule(); }

void AfxSetResourceHandle(HINSTANCE bundle) { SetResourceModule(bundle); }

std::string AfxLoadString(UINT id) {
    return platform::resources::FindString(nullptr, id).value_or(std::string());
}

int AfxMessageBox(std::string_view text, UINT type, UINT helpId) {
    if (g_app != nullptr) return g_app->DoMessageBox(text, type, helpId);
    return AfxShowMessageBox(nullptr, text, {}, type);
}

int AfxMessageBox(UINT promptId, UINT type, UINT helpId) {
    return AfxMessageBox(AfxLoadString(promptId), type, helpId == UINT(-1) ? promptId : helpId);
}

int AfxShowMessageBox(CWnd* owner, std::string_view text, std::string_view caption, UINT type) {
    auto& loop = platform::ui::MessageLoop::Instance();
    if (!loop.IsBound()) return ShowWithoutWindows(text, caption);
    if (loop.IsUiThread()) {
        auto* renderer = platform::ui::CurrentRenderer();
        if (renderer == nullptr) return ShowWithoutWindows(text, caption);
        // Owned by the active window when the caller names none.
        if (owner == nullptr) owner = platform::ui::ActiveModalWindow();
        if (owner == nullptr) owner = AfxGetMainWnd();
        auto node = owner != nullptr && owner->HasWindow() ? owner->Node() : nullptr;
        return renderer->ShowMessageBox(node.get(), text, caption, type);
    }
    // A worker: the UI thread shows the box; the worker waits for the answer.
    struct Request {
        std::string text;
        std::string caption;
        std::promise<int> answer;
    };
    auto request = std::make_shared<Request>();
    request->text = text;
    request->caption = caption;
    auto future = request->answer.get_future();
    std::weak_ptr<platform::ui::WindowNode> ownerNode = owner != nullptr ? owner->Node() : nullptr;
    const bool posted = loop.Post([request, ownerNode, type] {
        auto* renderer = platform::ui::CurrentRenderer();
        int result = IDOK;
        if (renderer != nullptr) {
            auto node = ownerNode.lock();
            result = renderer->ShowMessageBox(node.get(), request->text, request->caption, type);
        } else {
            result = ShowWithoutWindows(request->text, request->caption);
        }
        request->answer.set_value(result);
    });
    if (!posted) return 0;
    // The box waits for a person; the check each second lets a worker go
    // when the user interface has ended without answering.
    while (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        if (!loop.IsBound()) return 0;
    }
    return future.get();
}

void AfxPostQuitMessage(int exitCode) { platform::ui::MessageLoop::Instance().Quit(exitCode); }

namespace platform::ui {

void SetInstalledHost(Renderer* renderer, LoopBackend* backend, Clock* clock) {
    g_installed = InstalledHost{renderer, backend, clock};
}

bool AcquireHost(int argc, char** argv) {
    auto& loop = MessageLoop::Instance();
    if (g_installed.renderer != nullptr) {
        // The installed host bound the loop itself (with its idle hook).
        if (!loop.IsUiThread()) loop.Bind(g_installed.backend, g_installed.clock);
        SetRenderer(g_installed.renderer);
        return true;
    }
    if (!g_qtHost) g_qtHost = QtHost::Create(argc, argv);
    if (!g_qtHost) return false;
    loop.Bind(g_qtHost.get(), nullptr);
    SetRenderer(g_qtHost.get());
    return true;
}

void ReleaseHost() {
    if (g_installed.renderer != nullptr) return;  // the installed host unbinds when it goes
    SetRenderer(nullptr);
    MessageLoop::Instance().Unbind();
    // Before static destruction, which would tear Qt down in the wrong order.
    g_qtHost.reset();
}

}  // namespace platform::ui

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        std::fprintf(stderr, "AfxWinMain - ERROR: the program has no application object\n");
        return 1;
    }
    app->SetCommandLine(argc, argv);
    if (!platform::ui::AcquireHost(argc, argv)) {
        std::fprintf(stderr, "AfxWinMain - ERROR: no display to show the program's windows\n");
        return 1;
    }
    int exitCode;
    if (!app->InitInstance()) {
        exitCode = app->ExitInstance();
    } else {
        exitCode = app->Run();
    }
    platform::ui::ReleaseHost();
    return exitCode;
}
