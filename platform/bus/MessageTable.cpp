#include "platform/bus/MessageTable.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/bus/BusFolder.h"
#include "platform/bus/BusLog.h"
#include "platform/win/FileIo.h"
#include "platform/win/Errors.h"
#include "platform/win/NoCase.h"

namespace platform::bus {
namespace {

constexpr const char* kTableName = "messages.table";
// Far above a full table (16384 lines of at most 261 bytes); a longer file
// is damaged and left alone.
constexpr std::size_t kMaxTableBytes = 8u << 20;
constexpr std::chrono::seconds kLockTimeout{5};

std::mutex g_cacheMutex;  // guards g_cache, for every thread that registers
std::map<std::string, UINT> g_cache;  // "<table path>\n<lower-case name>" -> id

std::string CacheKey(const std::filesystem::path& table, std::string_view name) {
    return table.string() + '\n' + ToLowerAscii(name);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Waits for the table's lock, never for long: flock itself has no time-out.
bool LockWithTimeout(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kLockTimeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

bool ReadTable(int fd, std::size_t size, std::string& text) {
    text.assign(size, '\0');
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::pread(fd, text.data() + filled, size - filled, static_cast<off_t>(filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return true;
}

}  // namespace

bool MessageTable::IsValidName(std::string_view name) {
    if (name.empty() || name.size() > kMaxMessageNameBytes) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::vector<MessageTableEntry> MessageTable::Parse(std::string_view text, std::vector<std::size_t>* refusedLines) {
    std::vector<MessageTableEntry> entries;
    std::set<UINT> ids;
    std::set<std::string, LessNoCase> names;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        // A last line without its newline was cut short by a failed write.
        const bool complete = end != std::string_view::npos;
        const std::string_view line = text.substr(0, complete ? end : text.size());
        text.remove_prefix(complete ? end + 1 : text.size());

        bool valid = complete && line.size() >= 6 && line[4] == ' ';
        UINT id = 0;
        for (std::size_t i = 0; valid && i < 4; ++i) {
            const int digit = HexDigit(line[i]);
            if (digit < 0) valid = false;
            id = id << 4 | static_cast<UINT>(digit);
        }
        const std::string_view name = valid ? line.substr(5) : std::string_view();
        valid = valid && id >= kFirstMessageId && id <= kLastMessageId && IsValidName(name) && !ids.contains(id) &&
                !names.contains(name);
        if (!valid) {
            if (refusedLines != nullptr) refusedLines->push_back(number);
            continue;
        }
        ids.insert(id);
        names.emplace(name);
        entries.push_back({id, std::string(name)});
    }
    return entries;
}

UINT MessageTable::NextId(const std::vector<MessageTableEntry>& entries) {
    if (entries.empty()) return kFirstMessageId;
    UINT highest = 0;
    std::set<UINT> used;
    for (const auto& entry : entries) {
        highest = std::max(highest, entry.id);
        used.insert(entry.id);
    }
    if (highest < kLastMessageId) return std::max(highest + 1, kFirstMessageId);
    for (UINT id = kFirstMessageId; id <= kLastMessageId; ++id) {
        if (!used.contains(id)) return id;
    }
    return 0;
}

Result<UINT, DWORD> MessageTable::Register(std::string_view name) {
    if (!IsValidName(name)) return Unexpected<DWORD>(ERROR_INVALID_PARAMETER);
    auto folder = BusFolder::Open(CreateFolder::Yes);
    if (!folder) return Unexpected<DWORD>(folder.error());
    const std::filesystem::path tablePath = folder->Path() / kTableName;
    const std::string key = CacheKey(tablePath, name);
    {
        std::lock_guard lock(g_cacheMutex);
        if (const auto found = g_cache.find(key); found != g_cache.end()) return found->second;
    }

    // Readable by everyone, writable by everyone: the users of a shared
    // root must agree on one set of ids. Without write access the names
    // already there can still be looked up.
    bool writable = true;
    int fd = ::openat(folder->Descriptor(), kTableName, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES) {
        writable = false;
        fd = ::openat(folder->Descriptor(), kTableName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        const int error = errno;
        Log("MessageTable::Register - cannot open " + tablePath.string() + ": " + std::strerror(error));
        return Unexpected<DWORD>(ErrorFromErrno(error, ERROR_CANTOPEN));
    }
    UniqueFd table(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Log("MessageTable::Register - " + tablePath.string() + " is not a regular file");
        return Unexpected<DWORD>(ERROR_INVALID_DATA);
    }
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0666) ::fchmod(fd, 0666);

    if (!LockWithTimeout(fd)) {
        Log("MessageTable::Register - " + tablePath.string() + " stays locked");
        return Unexpected<DWORD>(ERROR_TIMEOUT);
    }
    // The lock goes with the descriptor when `table` closes it.
    if (::fstat(fd, &info) != 0) return Unexpected<DWORD>(ERROR_CANTREAD);
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > kMaxTableBytes) {
        Log("MessageTable::Register - " + tablePath.string() + " is too large (" + std::to_string(size) +
            " bytes); left alone");
        return Unexpected<DWORD>(ERROR_INVALID_DATA);
    }
    std::string text;
    if (!ReadTable(fd, size, text)) return Unexpected<DWORD>(ERROR_CANTREAD);

    std::vector<std::size_t> refused;
    const auto entries = Parse(text, &refused);
    for (const std::size_t line : refused) {
        Log("MessageTable::Register - refused line " + std::to_string(line) + " of " + tablePath.string());
    }
    UINT id = 0;
    for (const auto& entry : entries) {
        if (EqualsNoCase(entry.name, name)) id = entry.id;
    }
    if (id == 0) {
        if (!writable) return Unexpected<DWORD>(ERROR_ACCESS_DENIED);
        id = NextId(entries);
        if (id == 0) return Unexpected<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
        char idText[16];  // room for any UINT, though ids stop at FFFF
        std::snprintf(idText, sizeof idText, "%04X ", id);
        if (!text.empty() && text.back() != '\n') {
            // A line cut short gave nobody an id; ended by our newline it
            // could read as valid and clash, so it goes.
            text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
            if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
                Log("MessageTable::Register - cannot truncate " + tablePath.string());
                return Unexpected<DWORD>(ERROR_WRITE_FAULT);
            }
        }
        std::string line = idText;
        line += name;
        line += '\n';
        if (!WriteAll(fd, line) || ::fdatasync(fd) != 0) {
            const int error = errno;
            // Takes a partial line away again; what was there stays.
            if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
                Log("MessageTable::Register - cannot truncate " + tablePath.string());
            }
            Log("MessageTable::Register - cannot append to " + tablePath.string() + ": " + std::strerror(error));
            return Unexpected<DWORD>(error == ENOSPC || error == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
        }
    }
    std::lock_guard lock(g_cacheMutex);
    g_cache[key] = id;
    return id;
}

}  // namespace platform::bus
