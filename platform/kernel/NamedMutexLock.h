#pragma once
// Holds a mutex of this layer for a scope: waits in the constructor and,
// when the wait gave ownership (abandoned counts), releases in the
// destructor. Made from a name it also creates or opens the mutex and
// closes it at the end.

#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/UniqueHandle.h"

namespace platform {

class NamedMutexLock {
public:
    // Creates or opens the named mutex (not owned) and waits for it.
    explicit NamedMutexLock(const std::string& name, DWORD milliseconds = INFINITE);
    // Waits for a mutex the caller keeps open.
    explicit NamedMutexLock(HANDLE mutex, DWORD milliseconds = INFINITE);
    ~NamedMutexLock();
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

    // WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED (then
    // `Error()` holds the last error of the failing call).
    DWORD WaitResult() const { return m_result; }
    DWORD Error() const { return m_error; }
    bool Owned() const { return m_owned; }
    bool Abandoned() const { return m_result == WAIT_ABANDONED; }
    // Releases early; false when it was not owned.
    bool Unlock();

private:
    void Wait(DWORD milliseconds);

    UniqueHandle m_opened;  // set when made from a name
    HANDLE m_mutex = nullptr;
    DWORD m_result = WAIT_FAILED;
    DWORD m_error = ERROR_SUCCESS;
    bool m_owned = false;
};

}  // namespace platform
