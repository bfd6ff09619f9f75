#pragma once
// CWinApp: the one application object of a program, and the global calls
// of the class library that go through it (AfxGetApp, AfxGetMainWnd,
// AfxMessageBox). AfxWinMain runs it: binds the message loop to the main
// thread, installs the renderer (the Qt one unless a test installed a
// host), then InitInstance, Run when it answers true, and ExitInstance.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/ResourceBundle.h"
#include "platform/ui/Icons.h"
#include "platform/ui/Wnd.h"
#include "platform/win/Clock.h"

class CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Runs the main loop until the quit; answers the exit code.
    virtual int Run();
    // Every AfxMessageBox goes through here; the base shows the box with
    // the application's name as caption.
    virtual int DoMessageBox(std::string_view prompt, UINT type, UINT helpId);
    // The last filter of the chain, after the target window and its parents.
    virtual BOOL PreTranslateMessage(MSG* message);
    virtual void OnHelp();

    HICON LoadIcon(UINT id) const;

    // The arguments the program was started with (argv[0] first).
    void SetCommandLine(int argc, const char* const* argv);
    int Argc() const { return static_cast<int>(m_argv.size()); }
    const char* const* Argv() const { return m_argvPointers.data(); }

    CWnd* m_pMainWnd = nullptr;
    std::string m_pszAppName;
    HINSTANCE m_hInstance = nullptr;

private:
    std::vector<std::string> m_argv;
    std::vector<const char*> m_argvPointers;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// The resource module (the current language bundle).
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE bundle);

// Message boxes through the application (DoMessageBox); callable from any
// thread: a worker waits until the UI thread's box was answered.
int AfxMessageBox(std::string_view text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT promptId, UINT type = MB_OK, UINT helpId = UINT(-1));
// The box itself, owned by `owner` (nullptr: the active window). Any thread.
int AfxShowMessageBox(CWnd* owner, std::string_view text, std::string_view caption, UINT type);
// Ends the main loop (WM_QUIT).
void AfxPostQuitMessage(int exitCode);
// The string of the current resource module ("" when it has none).
std::string AfxLoadString(UINT id);

namespace platform::ui {


// A host a test installs before running an application (the scripted
// host does this itself); AfxWinMain then uses it instead of Qt.
class Renderer;
class LoopBackend;
void SetInstalledHost(Renderer* renderer, LoopBackend* backend, Clock* clock);
// Binds the loop to this thread with the installed host, or with a new Qt
// host when none is installed (kept until ReleaseHost). For AfxWinMain and
// for tests that run parts of an application without it.
// False (logged) when no host can show windows.
bool AcquireHost(int argc, char** argv);
void ReleaseHost();

}  // namespace platform::ui

// Runs the application object: answers the process's exit code.
int AfxWinMain(int argc, char** argv);
