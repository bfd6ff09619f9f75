#include "platform/win/MachineRoot.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex g_rootMutex;  // guards g_rootOverride, for every thread
std::filesystem::path g_rootOverride;

std::filesystem::path RootFromEnvironment() {
    if (const char* root = std::getenv("QUILLON_ROOT"); root != nullptr && *root != '\0') return root;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0') {
        return std::filesystem::path(state) / "quillon";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".local/state/quillon";
}

}  // namespace

std::filesystem::path MachineRoot() {
    std::lock_guard lock(g_rootMutex);
    return g_rootOverride.empty() ? RootFromEnvironment() : g_rootOverride;
}

void SetMachineRoot(const std::filesystem::path& root) {
    std::lock_guard lock(g_rootMutex);
    g_rootOverride = root;
}

std::filesystem::path FolderPath(Folder folder) {
    const std::filesystem::path root = MachineRoot();
    switch (folder) {
        case Folder::Root: return root;
        case Folder::Registry: return root / "registry";
        case Folder::ProgramPath: return root / "programs/Quillon";
        case Folder::System: return root / "programs/Quillon/System";
        case Folder::Windows: return root / "windows";
        case Folder::Inf: return root / "windows/inf";
        case Folder::System32: return root / "windows/system32";
        case Folder::Drivers: return root / "windows/system32/spool/drivers/w32x86";
        case Folder::Spool: return root / "spool";
        case Folder::Run: return root / "run";
        case Folder::Temp: return root / "tmp";
    }
    return root;
}

bool EnsureMachineFolders(std::error_code& error) {
    for (const Folder folder : {Folder::Registry, Folder::System, Folder::Inf, Folder::Drivers, Folder::Spool,
                                Folder::Run, Folder::Temp}) {
        std::filesystem::create_directories(FolderPath(folder), error);
        if (error) return false;
    }
    std::filesystem::create_directories(FolderPath(Folder::Registry) / "users", error);
    return !error;
}

}  // namespace platform
