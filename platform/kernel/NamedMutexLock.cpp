#include "platform/kernel/NamedMutexLock.h"

namespace platform {

NamedMutexLock::NamedMutexLock(const std::string& name, DWORD milliseconds)
    : m_opened(CreateMutex(nullptr, FALSE, name.c_str())), m_mutex(m_opened.Get()) {
    if (m_mutex == nullptr) {
        m_error = GetLastError();
        return;
    }
    Wait(milliseconds);
}

NamedMutexLock::NamedMutexLock(HANDLE mutex, DWORD milliseconds) : m_mutex(mutex) { Wait(milliseconds); }

NamedMutexLock::~NamedMutexLock() { Unlock(); }

void NamedMutexLock::Wait(DWORD milliseconds) {
    m_result = WaitForSingleObject(m_mutex, milliseconds);
    if (m_result == WAIT_FAILED) m_error = GetLastError();
    m_owned = m_result == WAIT_OBJECT_0 || m_result == WAIT_ABANDONED;
}

bool NamedMutexLock::Unlock() {
    if (!m_owned) return false;
    m_owned = false;
    return ReleaseMutex(m_mutex) != FALSE;
}

}  // namespace platform
