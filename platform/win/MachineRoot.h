#pragma once
// The folder that holds the whole emulated machine: hives, the program and
// Windows folders, the spool and the run folder. It is $QUILLON_ROOT, or
// ${XDG_STATE_HOME:-$HOME/.local/state}/quillon. Tests point it elsewhere.

#include <filesystem>

namespace platform {

enum class Folder {
    Root,
    Registry,     // registry/: HKLM.db and users/<user>.db
    ProgramPath,  // programs/Quillon: the installation's "Program Path"
    System,       // programs/Quillon/System: programs' data, bundles, ini files, logs
    Windows,      // windows/
    Inf,          // windows/inf/
    System32,     // windows/system32/
    Drivers,      // windows/system32/spool/drivers/w32x86/
    Spool,        // spool/: the spooler's jobs
    Run,          // run/: sockets, lock files, bus endpoints
    Temp,         // tmp/
};

std::filesystem::path MachineRoot();
// Overrides the root for this process (tests); an empty path goes back to
// the environment. Call before other threads use the platform.
void SetMachineRoot(const std::filesystem::path& root);

std::filesystem::path FolderPath(Folder folder);

// Creates every folder of the machine root that is missing. False (with
// the reason in `error`) when one cannot be made.
bool EnsureMachineFolders(std::error_code& error);

}  // namespace platform
