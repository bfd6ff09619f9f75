#include "platform/ui/Shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ui/Renderer.h"
#include "platform/ui/Wnd.h"
#include "platform/win/FileIo.h"
#include "platform/win/NoCase.h"

extern char** environ;

namespace platform::ui {
namespace {

std::mutex g_openerMutex;  // guards g_opener, for every thread
std::string g_opener;

std::intptr_t FromErrno(int error) {
    switch (error) {
        case ENOENT: return SE_ERR_FNF;
        case ENOTDIR: return SE_ERR_PNF;
        case EACCES:
        case EPERM: return SE_ERR_ACCESSDENIED;
        case ENOMEM: return SE_ERR_OOM;
        default: return SE_ERR_FNF;
    }
}

// The full path of `program`: itself when it names a path, else the first
// executable of that name in PATH; empty when none.
std::string Resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        if (!folder.empty()) {
            const std::string candidate = std::string(folder) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return {};
}

bool IsUrl(std::string_view text) {
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (const char c : text.substr(0, colon)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> SplitParameters(std::string_view parameters) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    for (const char c : parameters) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) out.push_back(std::move(current));
            current.clear();
            any = false;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    if (any) out.push_back(std::move(current));
    return out;
}

std::intptr_t LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& directory) {
    const std::string path = Resolve(program);
    if (path.empty()) return SE_ERR_FNF;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return FromErrno(errno);
    if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) return SE_ERR_ACCESSDENIED;
    const std::string folder = directory.string();
    if (!folder.empty()) {
        struct stat folderInfo {};
        if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return SE_ERR_PNF;
    }

    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls run.
    std::vector<std::string> argvText;
    argvText.push_back(path);
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return SE_ERR_OOM;
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    const pid_t intermediate = ::fork();
    if (intermediate < 0) return SE_ERR_OOM;
    if (intermediate == 0) {
        ::setsid();
        const pid_t child = ::fork();
        if (child == 0) {
            if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
                const int error = errno;
                (void)!::write(writeEnd.Get(), &error, sizeof error);
                ::_exit(127);
            }
            ::execve(argv[0], argv.data(), environ);
            const int error = errno;
            (void)!::write(writeEnd.Get(), &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(child < 0 ? 1 : 0);
    }
    writeEnd.Reset();
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return SE_ERR_OOM;
    // The pipe closes on exec (success) or carries exec's errno.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(readEnd.Get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) return FromErrno(error);
    return kShellSuccess;
}

void SetDesktopOpenerForTesting(std::string program) {
    std::lock_guard lock(g_openerMutex);
    g_opener = std::move(program);
}

std::intptr_t OpenWithDesktop(std::string_view target) {
    if (target.empty()) return SE_ERR_FNF;
    std::string opener;
    {
        std::lock_guard lock(g_openerMutex);
        opener = g_opener;
    }
    if (opener.empty()) {
        const char* configured = std::getenv("QUILLON_OPEN_LAUNCHER");
        opener = configured != nullptr && *configured != '\0' ? configured : "xdg-open";
    }
    // A target that starts with "-" would read as an option of the handler.
    std::string argument(target);
    if (argument.front() == '-') argument = "./" + argument;
    const std::intptr_t result = LaunchDetached(opener, {argument}, {});
    return result == SE_ERR_FNF ? SE_ERR_NOASSOC : result;
}

std::string BrowseForFolder(std::string_view title, CWnd* owner) {
    auto* renderer = CurrentRenderer();
    if (renderer == nullptr) return {};
    auto node = owner != nullptr ? owner->Node() : nullptr;
    return renderer->BrowseForFolder(title, node.get());
}

}  // namespace platform::ui

std::intptr_t ShellExecute(HWND /*window*/, const char* operation, const char* file, const char* parameters,
                           const char* directory, int /*showCommand*/) {
    if (file == nullptr || *file == '\0') return SE_ERR_FNF;
    if (operation != nullptr && *operation != '\0' && !platform::EqualsNoCase(operation, "open")) return SE_ERR_NOASSOC;
    const std::string target = file;
    if (platform::ui::IsUrl(target)) return platform::ui::OpenWithDesktop(target);
    const std::string resolved = platform::ui::Resolve(target);
    struct stat info {};
    if (!resolved.empty() && ::stat(resolved.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(resolved.c_str(), X_OK) == 0) {
        return platform::ui::LaunchDetached(resolved, platform::ui::SplitParameters(parameters != nullptr ? parameters : ""),
                                            directory != nullptr ? std::filesystem::path(directory) : std::filesystem::path());
    }
    if (::stat(target.c_str(), &info) != 0) return SE_ERR_FNF;
    return platform::ui::OpenWithDesktop(target);
}
