#include "platform/kernel/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/kernel/Sha256.h"
#include "platform/win/Errors.h"
#include "platform/win/MachineRoot.h"

namespace platform::kernel {
namespace {

constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;
constexpr std::size_t kStateSize = 64;
constexpr std::string_view kHeld = "state=held";
// Live processes hold the opening lock for microseconds; a stopped one
// should not hang every opener.
constexpr auto kGuardTimeout = std::chrono::seconds(10);

DWORD Win32Error(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP: return ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_GEN_FAILURE;
    }
}

int RangeLock(int fd, int command, short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    int result;
    do result = ::fcntl(fd, command, &lock);
    while (result != 0 && errno == EINTR);
    return result;
}

bool SomeoneHoldsOpen(int fd, int& error) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kPresenceByte;
    probe.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return probe.l_type != F_UNLCK;
}

DWORD TakeGuard(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kGuardTimeout;
    while (RangeLock(fd, F_OFD_SETLK, F_WRLCK, kGuardByte) != 0) {
        if (errno != EAGAIN && errno != EACCES) return Win32Error(errno);
        if (std::chrono::steady_clock::now() >= deadline) return ERROR_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ERROR_SUCCESS;
}

// The run folder is shared by every user of the machine root: when this
// process makes it, it is made world-writable and sticky (like /tmp), so
// anyone may add lock files and nobody may remove another's.
DWORD EnsureRunFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 01777) == 0) {
        ::chmod(folder.c_str(), 01777);  // mkdir's mode is cut by the umask
        return ERROR_SUCCESS;
    }
    if (errno == EEXIST) return ERROR_SUCCESS;
    if (errno != ENOENT) return Win32Error(errno);
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return Win32Error(error.value());
    if (::mkdir(folder.c_str(), 01777) == 0) {
        ::chmod(folder.c_str(), 01777);
        return ERROR_SUCCESS;
    }
    return errno == EEXIST ? ERROR_SUCCESS : Win32Error(errno);
}

// Opens without O_CREAT first: with fs.protected_regular a process may not
// O_CREAT-open another user's file in a sticky folder, even one that
// exists. O_NOFOLLOW and the checks below keep a planted link from making a
// privileged process write elsewhere.
Result<int, DWORD> OpenFile(const std::filesystem::path& path, LockFile::Mode mode) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) {
            if (mode == LockFile::Mode::OpenExisting) return Unexpected<DWORD>(ERROR_FILE_NOT_FOUND);
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0 && errno == EEXIST) continue;  // another process made it meanwhile
            if (fd >= 0) ::fchmod(fd, 0666);  // against the umask: other users must open it too
        }
        if (fd < 0) return Unexpected<DWORD>(Win32Error(errno));
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
            ::close(fd);
            return Unexpected<DWORD>(ERROR_ACCESS_DENIED);
        }
        return fd;
    }
    return Unexpected<DWORD>(ERROR_GEN_FAILURE);
}

bool WriteAll(int fd, std::string_view text, off_t offset) {
    while (!text.empty()) {
        const ssize_t written = ::pwrite(fd, text.data(), text.size(), offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return true;
}

std::string StateText(bool held, pid_t processId, DWORD threadId) {
    char text[kStateSize];
    std::memset(text, ' ', sizeof text);
    const int length = held ? std::snprintf(text, sizeof text, "state=held pid=%d tid=%u", static_cast<int>(processId),
                                            static_cast<unsigned>(threadId))
                            : std::snprintf(text, sizeof text, "state=free");
    if (length > 0 && static_cast<std::size_t>(length) < sizeof text) text[length] = ' ';
    text[kStateSize - 1] = '\n';
    return std::string(text, sizeof text);
}

}  // namespace

Result<LockFile::Opened, DWORD> LockFile::Open(const std::string& name, Mode mode, bool takeIfNew) {
    const std::filesystem::path folder = FolderPath(Folder::Run);
    if (const DWORD error = EnsureRunFolder(folder); error != ERROR_SUCCESS) return Unexpected<DWORD>(error);
    auto fd = OpenFile(folder / ("mutex-" + Sha256Hex(name) + ".lock"), mode);
    if (!fd) return Unexpected<DWORD>(fd.error());
    std::unique_ptr<LockFile> file(new LockFile(*fd, static_cast<int>(::getpid())));

    if (const DWORD error = TakeGuard(file->m_fd); error != ERROR_SUCCESS) return Unexpected<DWORD>(error);
    struct stat info {};
    if (::fstat(file->m_fd, &info) == 0 && info.st_size == 0) {
        // New (or its maker died before writing): record the name once.
        WriteAll(file->m_fd, StateText(false, 0, 0) + "name=" + name + "\n", 0);
    }
    int error = 0;
    Opened opened;
    opened.existed = SomeoneHoldsOpen(file->m_fd, error);
    DWORD failure = error != 0 ? Win32Error(error) : ERROR_SUCCESS;
    if (failure == ERROR_SUCCESS && mode == Mode::OpenExisting && !opened.existed) failure = ERROR_FILE_NOT_FOUND;
    if (failure == ERROR_SUCCESS && RangeLock(file->m_fd, F_OFD_SETLK, F_RDLCK, kPresenceByte) != 0) {
        failure = Win32Error(errno);
    }
    // Nobody else has it open, so nobody holds it: taking it here, still
    // under the opening lock, makes "new and owned" one step for others.
    if (failure == ERROR_SUCCESS && takeIfNew && !opened.existed) {
        opened.locked = file->TryLock() == LockResult::Locked;
        if (opened.locked) file->WriteState(true, 0);
    }
    RangeLock(file->m_fd, F_OFD_SETLK, F_UNLCK, kGuardByte);
    if (failure != ERROR_SUCCESS) return Unexpected<DWORD>(failure);
    opened.file = std::move(file);
    return opened;
}

LockFile::~LockFile() { ::close(m_fd); }

LockFile::LockResult LockFile::TryLock() {
    int result;
    do result = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0 ? LockResult::Locked : LockResult::HeldElsewhere;
}

bool LockFile::Claim(DWORD threadId) {
    char state[kHeld.size()] = {};
    ssize_t got;
    do got = ::pread(m_fd, state, sizeof state, 0);
    while (got < 0 && errno == EINTR);
    const bool abandoned = got == static_cast<ssize_t>(sizeof state) && std::string_view(state, sizeof state) == kHeld;
    WriteState(true, threadId);
    return abandoned;
}

void LockFile::Release() {
    WriteState(false, 0);
    Unlock();
}

void LockFile::Abandon() { Unlock(); }

void LockFile::Unlock() {
    int result;
    do result = ::flock(m_fd, LOCK_UN);
    while (result != 0 && errno == EINTR);
}

// The state only decides between WAIT_OBJECT_0 and WAIT_ABANDONED for the
// next holder; the flock alone gives the exclusion, so a failed write (a
// full or failing disk) costs no correctness of the lock.
void LockFile::WriteState(bool held, DWORD threadId) { WriteAll(m_fd, StateText(held, m_processId, threadId), 0); }

}  // namespace platform::kernel
