#include "support/WinHelpHelper.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/win/Paths.h"
#include "support/DebugLog.h"

namespace {

// How long a launcher may take to hand the page to the desktop before it
// counts as started; xdg-open normally returns at once.
constexpr long kLaunchWaitMs = 5000;

// `program` itself when it names a path, else the first executable of
// that name in PATH; empty when there is none.
std::string ResolveProgram(const std::string& program) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return {};
        folders.remove_prefix(colon + 1);
    }
}

// Runs `program argument` without a shell. An intermediate process starts
// it and waits for it a while, so this process has nothing left to reap:
// a launcher still running then belongs to init. True when the launcher
// ended with 0 or was still running.
bool Launch(const std::string& program, const std::string& argument) {
    const std::string resolved = ResolveProgram(program);
    if (resolved.empty()) return false;
    std::vector<char> programText(resolved.begin(), resolved.end());
    programText.push_back('\0');
    std::vector<char> argumentText(argument.begin(), argument.end());
    argumentText.push_back('\0');
    char* const argv[] = {programText.data(), argumentText.data(), nullptr};

    const pid_t intermediate = ::fork();
    if (intermediate < 0) return false;
    if (intermediate == 0) {
        // Only async-signal-safe calls from here on.
        const pid_t launcher = ::fork();
        if (launcher < 0) ::_exit(126);
        if (launcher == 0) {
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        const timespec pause{0, 10'000'000};
        for (long waited = 0; waited < kLaunchWaitMs; waited += 10) {
            int status = 0;
            const pid_t done = ::waitpid(launcher, &status, WNOHANG);
            if (done == launcher) ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
            if (done < 0 && errno != EINTR) ::_exit(1);
            ::nanosleep(&pause, nullptr);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

WinHelpHelper& WinHelpHelper::Instance() {
    static WinHelpHelper instance;
    return instance;
}

void WinHelpHelper::SetHelpDirectory(std::string_view folder) {
    std::lock_guard lock(m_mutex);
    m_helpDirectory = std::string(folder);
}

void WinHelpHelper::SetHelpFile(std::string_view file) {
    std::lock_guard lock(m_mutex);
    m_helpFile = std::string(file);
}

std::string WinHelpHelper::HelpDirectory() const {
    std::lock_guard lock(m_mutex);
    return m_helpDirectory;
}

std::string WinHelpHelper::HelpFile() const {
    std::lock_guard lock(m_mutex);
    return m_helpFile;
}

void WinHelpHelper::SetLauncher(std::string_view program) {
    std::lock_guard lock(m_mutex);
    m_launcher = std::string(program);
}

std::string WinHelpHelper::Launcher() const {
    {
        std::lock_guard lock(m_mutex);
        if (!m_launcher.empty()) return m_launcher;
    }
    const char* configured = std::getenv("QUILLON_HELP_LAUNCHER");
    return configured != nullptr && *configured != '\0' ? std::string(configured) : std::string(kDefaultLauncher);
}

int WinHelpHelper::qlnWinHelpWin(const void* /*window*/, DWORD_PTR data, UINT command) {
    if (!ShowHelp(data, command)) DebugLog::Write("WinHelpHelper::qlnWinHelpWin - ERROR: Could not load help.\n", 0);
    return 0;
}

bool WinHelpHelper::ShowHelp(DWORD_PTR data, UINT command) {
    const std::string directory = HelpDirectory();
    const std::string file = HelpFile();
    if (directory.empty() || !platform::IsPlainName(file)) return false;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(directory) / file, error);
    if (error || !std::filesystem::is_directory(folder, error)) return false;
    // Closing help is the desktop's business; nothing is left to do.
    if (command == kHelpQuit) return true;
    std::filesystem::path page = folder;
    const std::filesystem::path topic = folder / (std::to_string(data) + ".html");
    const std::filesystem::path index = folder / "index.html";
    if (command == kHelpContext && std::filesystem::is_regular_file(topic, error)) {
        page = topic;
    } else if (std::filesystem::is_regular_file(index, error)) {
        page = index;
    }
    return Launch(Launcher(), page.string());
}
