#pragma once
// Who is at the other end of a daemon connection, from the kernel's
// SO_PEERCRED, and whether that user may change machine settings: root,
// the owner of the machine root, or a member of the group "quillon" -- the
// same rule the machine hive's permissions follow.

#include <optional>

#include "platform/spooler/SpoolerService.h"

namespace platform::spooler {

std::optional<Caller> PeerOf(int socketFd);
bool PeerIsAdministrator(std::uint32_t uid, std::uint32_t gid);

}  // namespace platform::spooler
