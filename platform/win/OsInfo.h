#pragma once
// Facts about the running system that the Windows design asks for.

#include <optional>
#include <string>

namespace platform {

// The operating-system class of MachineInfo: 3 (Windows 2000 or later NT)
// here, unless a test injected another value to reach the other branches.
int QueryOsType();
void SetOsTypeForTesting(std::optional<int> osType);
// Windows 95 or 98 (class 1 or 2): where the monitor's pseudo-ports and
// pseudo-jobs exist.
bool IsWindows95Family();

// The login name of the effective user, as GetUserName gives it.
std::string CurrentUserName();

// Whether this process may change machine settings: root, a member of the
// group "quillon", or the owner of the machine root (the per-user default).
bool IsMachineAdministrator();

}  // namespace platform
