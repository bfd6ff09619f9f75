#include "support/MachineInfo.h"

#include <filesystem>
#include <mutex>

#include "platform/registry/Registry.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/OsInfo.h"
#include "platform/win/Paths.h"
#include "support/DebugLog.h"
#include "support/RegistryHelper.h"

namespace {

std::mutex g_browserMutex;  // guards g_browser, for every thread
MachineInfo::FolderBrowser g_browser;

std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder;
}

void LogVersionFailure() { DebugLog::Write("MachineInfo::OSType - ERROR: Operating System version capture failed.\n", 0); }

}  // namespace

int MachineInfo::OSType() {
    const int osType = platform::QueryOsType();
    if (osType >= kWindowsNT4 && osType <= kUnknown) return osType;
    LogVersionFailure();
    return kUnknown;
}

int MachineInfo::ClassifyVersion(const std::optional<Version>& version) {
    if (!version) {
        LogVersionFailure();
        return kUnknown;
    }
    if (version->platformId == kPlatformNT) return version->major <= 4 ? kWindowsNT4 : kWindows2000;
    if (version->platformId == kPlatformWindows9x) {
        if (version->major < 4 || (version->major == 4 && version->minor == 0)) return kWindows95;
        return kWindows98;
    }
    return kUnknown;
}

std::string MachineInfo::GetPrinterDriverDirectory(std::string_view subPath) {
    // The spooler keeps its drivers in this folder of the machine root; it
    // always exists there, so there is no "sub-path alone" answer that
    // would put driver files at the root.
    return WithSeparator(platform::JoinPath(platform::FolderPath(platform::Folder::Drivers), subPath).string());
}

std::string MachineInfo::GetColorDirectory() {
    const std::filesystem::path folder = platform::FolderPath(platform::Folder::System32) / "spool/drivers/color";
    std::error_code error;
    return std::filesystem::is_directory(folder, error) ? folder.string() : std::string();
}

std::string MachineInfo::GetInstallSourcePath() {
    std::string source;
    if (!RegistryHelper::ReadString("Software\\Microsoft\\Windows\\CurrentVersion\\Setup", "SourcePath", source,
                                    HKEY_LOCAL_MACHINE, UseRoot::No)) {
        return {};
    }
    return WithSeparator(source);
}

std::string MachineInfo::GetTempDirectory() {
    // The machine's own temporary folder, never the root of the disk.
    return WithSeparator(platform::FolderPath(platform::Folder::Temp).string());
}

std::string MachineInfo::GetWindowsDirectory() {
    return WithSeparator(platform::FolderPath(platform::Folder::Windows).string());
}

std::string MachineInfo::GetSystemDirectory() {
    return WithSeparator(platform::FolderPath(platform::Folder::System32).string());
}

std::string MachineInfo::GetCurrentDirectory() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : WithSeparator(current.string());
}

bool MachineInfo::IsAdministrator() { return platform::IsMachineAdministrator(); }

std::string MachineInfo::BrowseForFolder(std::string_view title) {
    FolderBrowser browser;
    {
        std::lock_guard lock(g_browserMutex);
        browser = g_browser;
    }
    return browser ? WithSeparator(browser(title)) : std::string();
}

void MachineInfo::SetFolderBrowser(FolderBrowser browser) {
    std::lock_guard lock(g_browserMutex);
    g_browser = std::move(browser);
}
