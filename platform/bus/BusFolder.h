#pragma once
// The bus folder <machine root>/run/bus and the files in it: one Unix
// datagram socket "<id>.sock" per window, beside it "<id>.info" with the
// window's class and title, and the message table. The owner of a socket
// file is the user of its window.
//
// The folder is shared by every user of the machine root, so it is made
// like /tmp (sticky, writable by all) and each user can remove only the
// files they own. A window's files appear in the order socket, then info,
// and go in the order info, then socket; an info file without a socket is
// therefore left over and may be removed.
//
// Socket paths longer than sun_path allows (a deep machine root) are
// reached through /proc/self/fd/<folder descriptor>/<name>, which the
// kernel resolves like the folder itself; the process's working directory
// is never changed.
//
// Used from any thread; an instance is not shared between threads.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus/Bus.h"
#include "platform/win/FileIo.h"
#include "platform/win/Result.h"
#include "platform/win/Types.h"

namespace platform::bus {

enum class CreateFolder { No, Yes };

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

struct EndpointEntry {
    std::uint64_t id = 0;
    uid_t owner = 0;
};

struct WindowInfo {
    std::string className;
    std::string title;
};

inline constexpr std::size_t kMaxWindowTextBytes = 1024;

enum class Liveness { Alive, Gone, Denied };

class BusFolder {
public:
    // The folder of the current machine root. With CreateFolder::No a
    // missing folder is ERROR_PATH_NOT_FOUND. A link, or a folder that
    // another user owns or may write without the sticky bit, is refused
    // with ERROR_ACCESS_DENIED: there our sockets could be replaced.
    static Result<BusFolder, DWORD> Open(CreateFolder create);

    const std::filesystem::path& Path() const { return m_path; }
    int Descriptor() const { return m_descriptor.Get(); }

    static std::string SocketName(std::uint64_t id);
    static std::string InfoName(std::uint64_t id);
    SocketAddress AddressOf(std::string_view fileName) const;

    // The windows whose sockets `viewer` may reach (its own, or all for
    // root), ordered by id. Left-over info files seen on the way are
    // removed.
    std::vector<EndpointEntry> ListEndpoints(uid_t viewer) const;

    // A window's class and title; nothing when the info file is missing,
    // damaged, or not owned by `owner`.
    std::optional<WindowInfo> ReadInfo(std::uint64_t id, uid_t owner) const;
    // Written beside and renamed over the old one.
    [[nodiscard]] bool WriteInfo(std::uint64_t id, const WindowInfo& info) const;
    // Removes a window's files (those this process may remove).
    void RemoveEndpoint(std::uint64_t id) const;

    // Whether a process still listens on the window's socket. A window that
    // is gone has its files removed.
    Liveness Probe(std::uint64_t id) const;

    static std::string EncodeInfo(const WindowInfo& info);
    static std::optional<WindowInfo> DecodeInfo(std::string_view text);

private:
    BusFolder(std::filesystem::path path, UniqueFd descriptor);

    std::filesystem::path m_path;
    UniqueFd m_descriptor;  // O_PATH descriptor of the folder
};

// The window id a handle carries, and back. Ids hold the creating
// process's id in their upper half, so they never collide with nullptr or
// HWND_BROADCAST.
std::uint64_t MakeWindowId(std::uint32_t pid, std::uint32_t serial);
std::uint64_t WindowOfHandle(HWND window);
HWND HandleOfWindow(std::uint64_t id);
// Sixteen lower-case hex digits, as in the file names.
std::string WindowIdText(std::uint64_t id);
std::uint32_t ProcessOfWindow(std::uint64_t id);
bool IsWindowId(std::uint64_t id);

}  // namespace platform::bus
