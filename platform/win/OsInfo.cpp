#include "platform/win/OsInfo.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "platform/win/MachineRoot.h"

namespace platform {
namespace {
std::atomic<int> g_osTypeOverride{-1};
}

int QueryOsType() {
    const int injected = g_osTypeOverride.load();
    return injected >= 0 ? injected : 3;
}

void SetOsTypeForTesting(std::optional<int> osType) { g_osTypeOverride.store(osType ? *osType : -1); }

bool IsWindows95Family() {
    const int osType = QueryOsType();
    return osType == 1 || osType == 2;
}

std::string CurrentUserName() {
    const uid_t uid = geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "uid" + std::to_string(uid);
}

bool IsMachineAdministrator() {
    const uid_t uid = geteuid();
    if (uid == 0) return true;
    struct stat rootInfo {};
    if (::stat(MachineRoot().c_str(), &rootInfo) == 0 && rootInfo.st_uid == uid) return true;
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r("quillon", &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return getegid() == found->gr_gid;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int filled = getgroups(count, groups.data());
    for (int i = 0; i < filled; ++i) {
        if (groups[static_cast<std::size_t>(i)] == found->gr_gid) return true;
    }
    return getegid() == found->gr_gid;
}

}  // namespace platform
