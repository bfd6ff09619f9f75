#include "platform/bus/BusFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/bus/BusLog.h"
#include "platform/win/FileIo.h"
#include "platform/win/Errors.h"
#include "platform/win/MachineRoot.h"

namespace platform::bus {
namespace {

constexpr const char* kSocketSuffix = ".sock";
constexpr const char* kInfoSuffix = ".info";
constexpr const char* kInfoTempSuffix = ".info.tmp";
constexpr const char* kInfoHeader = "quillon-bus-window 1";
constexpr std::size_t kIdDigits = 16;
constexpr std::size_t kMaxInfoBytes = 8192;

// A missing folder is a missing path, as Windows says it.
DWORD FolderError(int error) { return error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error, ERROR_GEN_FAILURE); }

// The id of "<16 hex digits><suffix>", or nothing for any other name.
std::optional<std::uint64_t> IdOfName(std::string_view name, std::string_view suffix) {
    if (name.size() != kIdDigits + suffix.size() || name.substr(kIdDigits) != suffix) return std::nullopt;
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < kIdDigits; ++i) {
        const char c = name[i];
        int digit = 0;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return std::nullopt;
        id = id << 4 | static_cast<std::uint64_t>(digit);
    }
    if (!IsWindowId(id)) return std::nullopt;
    return id;
}

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

std::string Escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (NeedsEscape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (NeedsEscape(c)) return std::nullopt;
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    if (out.size() > kMaxWindowTextBytes) return std::nullopt;
    return out;
}

}  // namespace

std::string WindowIdText(std::uint64_t id) {
    char text[kIdDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}

std::uint64_t WindowOfHandle(HWND window) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}

HWND HandleOfWindow(std::uint64_t id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }

std::uint64_t MakeWindowId(std::uint32_t pid, std::uint32_t serial) {
    return static_cast<std::uint64_t>(pid) << 32 | serial;
}

std::uint32_t ProcessOfWindow(std::uint64_t id) { return static_cast<std::uint32_t>(id >> 32); }

bool IsWindowId(std::uint64_t id) {
    const std::uint32_t pid = ProcessOfWindow(id);
    return pid != 0 && pid <= 0x7FFFFFFFu;
}

BusFolder::BusFolder(std::filesystem::path path, UniqueFd descriptor)
    : m_path(std::move(path)), m_descriptor(std::move(descriptor)) {}

Result<BusFolder, DWORD> BusFolder::Open(CreateFolder create) {
    const std::filesystem::path run = FolderPath(Folder::Run);
    std::filesystem::path path = run / "bus";
    if (create == CreateFolder::Yes) {
        std::error_code error;
        std::filesystem::create_directories(run, error);
        if (error) return Unexpected<DWORD>(FolderError(error.value()));
        if (::mkdir(path.c_str(), 0700) == 0) {
            // Every user of the machine root puts windows here; the sticky bit
            // keeps each from removing the others' files.
            if (::chmod(path.c_str(), 01777) != 0) return Unexpected<DWORD>(FolderError(errno));
        } else if (errno != EEXIST) {
            return Unexpected<DWORD>(FolderError(errno));
        }
    }
    // Not through a link, and not a folder where another user could replace
    // our sockets: it is ours or root's, or sticky like /tmp.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Unexpected<DWORD>(errno == ENOTDIR || errno == ELOOP ? ERROR_ACCESS_DENIED : FolderError(errno));
    UniqueFd descriptor(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Unexpected<DWORD>(FolderError(errno));
    const bool trustedOwner = info.st_uid == ::geteuid() || info.st_uid == 0;
    const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!trustedOwner || (othersMayWrite && (info.st_mode & S_ISVTX) == 0)) {
        Log("BusFolder::Open - " + path.string() + " is not safe to share (owner " + std::to_string(info.st_uid) +
            ", mode " + std::to_string(info.st_mode & 07777) + "); not used");
        return Unexpected<DWORD>(ERROR_ACCESS_DENIED);
    }
    return BusFolder(std::move(path), std::move(descriptor));
}

std::string BusFolder::SocketName(std::uint64_t id) { return WindowIdText(id) + kSocketSuffix; }
std::string BusFolder::InfoName(std::uint64_t id) { return WindowIdText(id) + kInfoSuffix; }

SocketAddress BusFolder::AddressOf(std::string_view fileName) const {
    SocketAddress out;
    out.address.sun_family = AF_UNIX;
    std::string path = (m_path / std::string(fileName)).string();
    if (path.size() >= sizeof out.address.sun_path) {
        path = "/proc/self/fd/" + std::to_string(m_descriptor.Get()) + "/" + std::string(fileName);
    }
    std::memcpy(out.address.sun_path, path.data(), path.size());
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return out;
}

std::vector<EndpointEntry> BusFolder::ListEndpoints(uid_t viewer) const {
    std::vector<EndpointEntry> endpoints;
    std::set<std::uint64_t> leftovers;
    const int listFd = ::openat(m_descriptor.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return endpoints;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return endpoints;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (const auto id = IdOfName(name, kSocketSuffix)) {
            struct stat info {};
            if (::fstatat(m_descriptor.Get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISSOCK(info.st_mode)) continue;
            if (viewer != 0 && info.st_uid != viewer) continue;
            endpoints.push_back({*id, info.st_uid});
        } else if (const auto infoId = IdOfName(name, kInfoSuffix)) {
            leftovers.insert(*infoId);
        } else if (const auto tempId = IdOfName(name, kInfoTempSuffix)) {
            leftovers.insert(*tempId);
        }
    }
    ::closedir(dir);
    for (const std::uint64_t id : leftovers) {
        // Checked again rather than taken from the listing: a window made
        // while we listed may show its info file and not yet its socket.
        struct stat info {};
        if (::fstatat(m_descriptor.Get(), SocketName(id).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) continue;
        ::unlinkat(m_descriptor.Get(), InfoName(id).c_str(), 0);
        ::unlinkat(m_descriptor.Get(), (WindowIdText(id) + kInfoTempSuffix).c_str(), 0);
    }
    std::sort(endpoints.begin(), endpoints.end(),
              [](const EndpointEntry& a, const EndpointEntry& b) { return a.id < b.id; });
    return endpoints;
}

std::string BusFolder::EncodeInfo(const WindowInfo& info) {
    return std::string(kInfoHeader) + "\nclass " + Escape(info.className) + "\ntitle " + Escape(info.title) + "\n";
}

std::optional<WindowInfo> BusFolder::DecodeInfo(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() != 3 || lines[0] != kInfoHeader) return std::nullopt;
    constexpr std::string_view kClass = "class ";
    constexpr std::string_view kTitle = "title ";
    if (!lines[1].starts_with(kClass) || !lines[2].starts_with(kTitle)) return std::nullopt;
    auto className = Unescape(lines[1].substr(kClass.size()));
    auto title = Unescape(lines[2].substr(kTitle.size()));
    if (!className || !title) return std::nullopt;
    return WindowInfo{std::move(*className), std::move(*title)};
}

std::optional<WindowInfo> BusFolder::ReadInfo(std::uint64_t id, uid_t owner) const {
    const int fd = ::openat(m_descriptor.Get(), InfoName(id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    UniqueFd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != owner) return std::nullopt;
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > kMaxInfoBytes) return std::nullopt;
    std::string text(kMaxInfoBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > kMaxInfoBytes) return std::nullopt;
    text.resize(filled);
    return DecodeInfo(text);
}

bool BusFolder::WriteInfo(std::uint64_t id, const WindowInfo& info) const {
    const std::string temp = WindowIdText(id) + kInfoTempSuffix;
    const int fd = ::openat(m_descriptor.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                            0644);
    if (fd < 0) return false;
    UniqueFd file(fd);
    // Readable by all: FindWindow of another user's process may read it.
    const bool written = ::fchmod(fd, 0644) == 0 && WriteAll(fd, EncodeInfo(info)) && ::fsync(fd) == 0;
    file.Reset();
    if (!written || ::renameat(m_descriptor.Get(), temp.c_str(), m_descriptor.Get(), InfoName(id).c_str()) != 0) {
        ::unlinkat(m_descriptor.Get(), temp.c_str(), 0);
        return false;
    }
    return true;
}

void BusFolder::RemoveEndpoint(std::uint64_t id) const {
    ::unlinkat(m_descriptor.Get(), InfoName(id).c_str(), 0);
    ::unlinkat(m_descriptor.Get(), SocketName(id).c_str(), 0);
}

Liveness BusFolder::Probe(std::uint64_t id) const {
    UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.Valid()) return Liveness::Alive;  // cannot tell; never remove on a doubt
    const SocketAddress address = AddressOf(SocketName(id));
    if (::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
        return Liveness::Alive;
    }
    switch (errno) {
        case ECONNREFUSED:
            RemoveEndpoint(id);
            return Liveness::Gone;
        case ENOENT: return Liveness::Gone;
        case EACCES:
        case EPERM: return Liveness::Denied;
        default: return Liveness::Alive;
    }
}

}  // namespace platform::bus
