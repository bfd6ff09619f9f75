#include "platform/spooler/PeerCredentials.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/win/MachineRoot.h"

namespace platform::spooler {
namespace {

std::optional<std::string> UserNameOf(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
    return std::string(found->pw_name);
}


}  // namespace

bool PeerIsAdministrator(std::uint32_t uid, std::uint32_t gid) {
    if (uid == 0) return true;
    struct stat rootInfo {};
    if (::stat(MachineRoot().c_str(), &rootInfo) == 0 && rootInfo.st_uid == uid) return true;
    std::vector<char> buffer(16384);
    group entry{};
    group* quillon = nullptr;
    if (getgrnam_r("quillon", &entry, buffer.data(), buffer.size(), &quillon) != 0 || quillon == nullptr) return false;
    if (gid == quillon->gr_gid) return true;
    const std::optional<std::string> user = UserNameOf(uid);
    if (!user) return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(user->c_str(), gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(user->c_str(), gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == quillon->gr_gid) return true;
    }
    return false;
}

std::optional<Caller> PeerOf(int socketFd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
        return std::nullopt;
    }
    Caller caller;
    caller.uid = credentials.uid;
    caller.gid = credentials.gid;
    caller.pid = credentials.pid;
    caller.userName = UserNameOf(credentials.uid).value_or("uid" + std::to_string(credentials.uid));
    caller.machineName = ThisMachineName();
    caller.administrator = PeerIsAdministrator(credentials.uid, credentials.gid);
    return caller;
}

}  // namespace platform::spooler
