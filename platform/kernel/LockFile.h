#pragma once
// The file behind one named mutex, shared by every process of the machine
// root: run/mutex-<SHA-256 of the name>.lock, made 0666 so the spooler
// daemon's user and desktop users open the same file.
//
// Three locks live on it, all released by the kernel when a process dies:
// - flock(LOCK_EX) on the file is the mutex itself;
// - a shared OFD lock on byte 1 is held by each process that has the mutex
//   open, so "the mutex exists" means "some process holds it open";
// - an exclusive OFD lock on byte 0 is held while a process decides and
//   records that it opens the mutex, so two processes never both create it.
// (flock and fcntl locks do not interact on Linux; the run folder must be a
// local file system, where that holds.)
//
// The first 64 bytes record the state: "state=free" or "state=held pid=..
// tid=..". A holder that releases writes "free" before unlocking; one that
// dies leaves "held", and the next holder learns the mutex was abandoned.
// After them comes "name=<name>" for people reading the folder.
//
// Lock files are never removed: deleting one while another process opens
// it would split the mutex in two.

#include <memory>
#include <string>

#include "platform/win/Result.h"
#include "platform/win/Types.h"

namespace platform::kernel {

class LockFile {
public:
    enum class Mode { CreateOrOpen, OpenExisting };
    enum class LockResult { Locked, HeldElsewhere };

    struct Opened {
        std::unique_ptr<LockFile> file;
        bool existed = false;  // another process had the mutex open
        bool locked = false;   // it was new and takeIfNew asked for the lock
    };

    // Fails with a Win32 error: ERROR_FILE_NOT_FOUND (OpenExisting and no
    // process has it open), ERROR_ACCESS_DENIED (the run folder or file is
    // not ours to use), ERROR_TIMEOUT (another process kept the opening
    // lock for seconds), or the mapped errno.
    static Result<Opened, DWORD> Open(const std::string& name, Mode mode, bool takeIfNew);

    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    LockResult TryLock();
    // After TryLock: records this holder and tells whether the previous
    // one left without releasing (abandoned).
    bool Claim(DWORD threadId);
    // Marks the mutex free and unlocks it.
    void Release();
    // Unlocks it and leaves the state "held", so the next holder sees an
    // abandoned mutex.
    void Abandon();
    // Unlocks after a TryLock that the wait did not use (nothing recorded).
    void Unlock();

private:
    LockFile(int fd, int processId) : m_fd(fd), m_processId(processId) {}
    void WriteState(bool held, DWORD threadId);

    int m_fd;
    int m_processId;  // for the state line; kept, as getpid is a system call on each use
};

}  // namespace platform::kernel
