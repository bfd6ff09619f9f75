#include "ui/QuillonApp.h"

#include <filesystem>
#include <system_error>

#include "platform/kernel/Kernel.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Shell.h"
#include "platform/ui/Socket.h"
#include "resources/ResourceIds.h"
#include "support/CommandLineArgs.h"
#include "support/DebugLog.h"
#include "support/LanguageHelp.h"
#include "support/MachineInfo.h"
#include "support/MessageBoxHook.h"
#include "support/RegistryHelper.h"
#include "support/SuitePaths.h"
#include "ui/Placeholders.h"
#include "ui/QuillonDlg.h"

void ThrowMemoryException() { throw MemoryException(); }

QuillonApp::QuillonApp() : CWinApp(nullptr) {
    m_hooks.socketInit = [] { return AfxSocketInit(); };
    m_hooks.datagramSocket = [] {
        CAsyncSocket socket;
        // Read, write, out-of-band, accept, connect and close.
        const BOOL created = socket.Create(0, SOCK_DGRAM_TYPE, FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
        socket.Close();
        return created != FALSE;
    };
    m_hooks.isAdministrator = [] { return MachineInfo::IsAdministrator(); };
    m_hooks.now = [] { return std::time(nullptr); };
}

QuillonApp::~QuillonApp() {
    if (m_instanceMutex != nullptr) CloseHandle(m_instanceMutex);
}

int QuillonApp::DoMessageBox(std::string_view prompt, UINT type, UINT /*helpId*/) {
    const UINT style = type == 0 ? (MB_ICONWARNING | MB_SETFOREGROUND) : (type | MB_SETFOREGROUND);
    return AfxShowMessageBox(nullptr, prompt, AfxLoadString(IDS_PROGRAM_NAME), style);
}

BOOL QuillonApp::InitInstance() {
    // Support code shows its boxes and folder choices through this program's windows.
    MessageBoxHook::SetHandler([](std::string_view text, std::string_view caption, UINT type) {
        return AfxShowMessageBox(nullptr, text, caption, type);
    });
    MachineInfo::SetFolderBrowser([](std::string_view title) { return platform::ui::BrowseForFolder(title); });

    // 1. Language.
    if (!LanguageHelp::LoadLanguageAtStartup()) {
        AfxMessageBox(LanguageHelp::kReinstallMessage, 0);
        return FALSE;
    }
    // 2. Sockets.
    if (!m_hooks.socketInit()) {
        AfxMessageBox(IDS_SOCKETS_FAILED);
        return FALSE;
    }
    // 3. Working directory.
    std::string programPath;
    if (RegistryHelper::ReadString("", "Program Path", programPath, HKEY_LOCAL_MACHINE, UseRoot::Yes)) {
        std::error_code error;
        std::filesystem::current_path(SuitePaths::SystemFolder(programPath), error);
        if (error) DebugLog::Write("QuillonApp::InitInstance - could not change to the System folder", error.value());
    }
    // 4. Rights.
    const int osType = MachineInfo::OSType();
    if ((osType == MachineInfo::kWindowsNT4 || osType == MachineInfo::kWindows2000) && !m_hooks.isAdministrator()) {
        AfxMessageBox(IDS_NOT_ADMINISTRATOR);
        return FALSE;
    }
    // 5. Failed allocations throw MemoryException.
    std::set_new_handler(ThrowMemoryException);

    // 6. Single instance.
    int mode = kOrdinaryStart;
    m_instanceMutex = CreateMutex(nullptr, FALSE, kInstanceMutex);
    if (m_instanceMutex != nullptr) {
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            if (!HandleSecondInstance(mode)) return FALSE;
        } else {
            CommandLineArgs args;
            args.ParseCommandLine(Argc(), Argv());
            HandleRestartAfterSetup(mode);
        }
    }
    // 7. Socket test.
    if (!m_hooks.datagramSocket()) {
        AfxMessageBox(ReplacePlaceholder(AfxLoadString(IDS_SOCKET_FAILED), kProgramNamePlaceholder, AfxLoadString(IDS_PROGRAM_NAME)),
                      MB_ICONERROR);
        return FALSE;
    }
    // 8. The three-dimensional look is the toolkit's own.
    // 9. Defaults.
    (void)SetRegistryDefaults();
    // This instance is the one a later start talks to.
    m_channel = platform::ui::InstanceChannel::Open(AfxLoadString(IDS_PROGRAM_NAME));
    if (!m_channel) DebugLog::Write("QuillonApp::InitInstance - the instance channel could not be opened", 0);
    // 10. The options alone, or the main window.
    CommandLineArgs args;
    args.ParseCommandLine(Argc(), Argv());
    if (args.HasParameter("o")) RunOptionsSheet();
    else RunMainWindow(mode);
    // 11.
    return FALSE;
}

bool QuillonApp::HandleSecondInstance(int& mode) {
    CommandLineArgs args;
    args.ParseCommandLine(Argc(), Argv());
    // An instance that ends here keeps no claim on the mutex; one that
    // restarts keeps its handle and becomes the running instance.
    auto dropClaim = [this] {
        CloseHandle(m_instanceMutex);
        m_instanceMutex = nullptr;
    };
    if (args.HasParameter("o")) {
        dropClaim();
        const UINT message = RegisterWindowMessage(kLaunchOptionsMessage);
        if (message == 0 || !PostMessage(HWND_BROADCAST, message, 0, 0)) {
            DebugLog::Write("QuillonApp::InitInstance - could not ask the running instance for its options", GetLastError());
        }
        return false;
    }
    // The running instance is reached through its channel: a message box or
    // another window titled with the program's name is never the target.
    const HWND running = platform::ui::InstanceChannel::Find(AfxLoadString(IDS_PROGRAM_NAME));
    if (args.HasParameter("restart")) {
        mode = kRestartStart;
        if (running == nullptr) {
            dropClaim();
            return false;
        }
        PostMessage(running, WM_QUIT, 0, 0);
        // The old instance saves its settings as it leaves; wait for that
        // before this one reads them.
        if (!platform::ui::WaitPumping([running] { return IsWindow(running) == FALSE; }, kRestartWaitMs)) {
            DebugLog::Write("QuillonApp::InitInstance - the old instance did not end in time", 0);
        }
        return true;
    }
    dropClaim();
    if (running != nullptr) BringToFront(running);
    return false;
}

void QuillonApp::BringToFront(HWND window) {
    if (IsIconic(window)) {
        WINDOWPLACEMENT placement;
        if (GetWindowPlacement(window, &placement)) {
            placement.showCmd = SW_RESTORE;
            SetWindowPlacement(window, &placement);
        }
    }
    SetForegroundWindow(window);
    SetFocus(window);
    BringWindowToTop(window);
}

void QuillonApp::HandleRestartAfterSetup(int& mode) {
    std::string value;
    if (!RegistryHelper::ReadString("", "restart after setup", value, HKEY_LOCAL_MACHINE, UseRoot::Yes)) return;
    if (value == "y") {
        mode = kAfterSetupStart;
        RegistryHelper::WriteString("", "restart after setup", "n", HKEY_LOCAL_MACHINE, UseRoot::Yes);
    }
    std::string programPath;
    if (RegistryHelper::ReadString("", "Program Path", programPath, HKEY_LOCAL_MACHINE, UseRoot::Yes)) {
        RegistryHelper::DeleteValue(kRunKey, AfxLoadString(IDS_MAIN_PROGRAM_FILE), HKEY_LOCAL_MACHINE, UseRoot::No);
    }
}

std::string QuillonApp::NextRescanText(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // A day by the calendar, not 86400 seconds: on a 23-hour day the
    // seconds would skip a date.
    local.tm_mday += 1;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    const std::time_t tomorrow = std::mktime(&local);
    std::tm next{};
    localtime_r(&tomorrow, &next);
    char text[32];
    std::strftime(text, sizeof text, "%Y %m %d 02 00 00", &next);
    return text;
}

bool QuillonApp::SetRegistryDefaults() {
    struct Default {
        const char* name;
        DWORD value;
    };
    static constexpr Default kBefore[] = {
        {"Auto Installation", 0}, {"Printer Update Interval", 0}, {"Driver Rescan Period", 7}, {"Enable Driver Scan", 1}};
    static constexpr Default kAfter[] = {{"Show Startup dialog", 1},     {"Enable Driver Sharing", 1},
                                         {"Status Update Interval", 300}, {"Status Update On", 0},
                                         {"Taskbar Visible", 1},          {"Coralt warning displayed", 0}};
    bool written = false;
    auto dword = [&written](const Default& entry) {
        DWORD current = 0;
        if (RegistryHelper::ReadDword("", entry.name, current, HKEY_CURRENT_USER, UseRoot::Yes)) return;
        written = RegistryHelper::WriteDword("", entry.name, entry.value, HKEY_CURRENT_USER, UseRoot::Yes) !=
                      RegistryHelper::kWriteFailed ||
                  written;
    };
    for (const auto& entry : kBefore) dword(entry);
    std::string next;
    if (!RegistryHelper::ReadString("", "Next Driver Rescan", next, HKEY_CURRENT_USER, UseRoot::Yes)) {
        written = RegistryHelper::WriteString("", "Next Driver Rescan", NextRescanText(m_hooks.now()), HKEY_CURRENT_USER,
                                              UseRoot::Yes) != RegistryHelper::kWriteFailed ||
                  written;
    }
    for (const auto& entry : kAfter) dword(entry);
    return written;
}

INT_PTR QuillonApp::RunMainWindow(int mode) {
    QuillonDlg dialog(mode);
    m_pMainWnd = &dialog;
    const INT_PTR result = dialog.DoModal();
    m_pMainWnd = nullptr;
    return result;
}

INT_PTR QuillonApp::RunOptionsSheet() {
    // FIXME: the options sheet and its pages are not built yet; until then
    // an options-only start ends here, having written nothing.
    DebugLog::Write("QuillonApp::InitInstance - the options sheet is not available in this build", 0);
    return IDCANCEL;
}

int QuillonApp::ExitInstance() {
    m_channel.reset();
    if (m_instanceMutex != nullptr) {
        CloseHandle(m_instanceMutex);
        m_instanceMutex = nullptr;
    }
    if (HMODULE bundle = GetResourceModule(); bundle != nullptr) {
        FreeResourceBundle(bundle);
        SetResourceModule(nullptr);
    }
    MessageBoxHook::SetHandler({});
    MachineInfo::SetFolderBrowser({});
    std::set_new_handler(nullptr);
    return CWinApp::ExitInstance();
}
