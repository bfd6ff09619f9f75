#pragma once
// What the suite asks about the computer: its class of Windows, the
// folders of the machine, whether the user may administer it, and the
// folder a user picks. Folder texts end in "/" (except the colour folder),
// so callers append file names directly. Stateless; any thread may call
// it, BrowseForFolder only the user-interface thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

class MachineInfo {
public:
    // The classes OSType answers.
    static constexpr int kWindowsNT4 = 0;
    static constexpr int kWindows95 = 1;
    static constexpr int kWindows98 = 2;
    static constexpr int kWindows2000 = 3;
    static constexpr int kUnknown = 4;

    // Platform ids of the version information.
    static constexpr DWORD kPlatformWin32s = 0;
    static constexpr DWORD kPlatformWindows9x = 1;
    static constexpr DWORD kPlatformNT = 2;

    struct Version {
        DWORD platformId;
        DWORD major;
        DWORD minor;
    };

    // This computer's class (3 here, unless a test injected another).
    // A class that cannot be told logs "MachineInfo::OSType - ERROR:
    // Operating System version capture failed.\n" and gives 4.
    static int OSType();
    // The class of a version; no version (the query failed) logs as above
    // and gives 4.
    static int ClassifyVersion(const std::optional<Version>& version);

    // The printer-driver folder of this computer's environment, then the
    // sub-path ("" or one beginning with a separator, "\2" for the NT 4
    // version-2 folder), then "/".
    static std::string GetPrinterDriverDirectory(std::string_view subPath);
    // The colour-profile folder without a final separator; empty when the
    // machine has none.
    static std::string GetColorDirectory();
    // HKLM "Software\Microsoft\Windows\CurrentVersion\Setup" "SourcePath"
    // with a final separator; empty when it cannot be read.
    static std::string GetInstallSourcePath();
    static std::string GetTempDirectory();
    static std::string GetWindowsDirectory();
    static std::string GetSystemDirectory();
    // The process's current folder; empty when it cannot be read.
    static std::string GetCurrentDirectory();
    // True when the user may change machine settings.
    static bool IsAdministrator();

    // The folder the user picks, with a final separator; empty when the
    // user cancels. The dialog comes from the user interface, which
    // installs it here; without one there is nobody to ask and the answer
    // is empty, as for a cancel.
    using FolderBrowser = std::function<std::string(std::string_view title)>;
    static std::string BrowseForFolder(std::string_view title);
    static void SetFolderBrowser(FolderBrowser browser);
};
