#pragma once
// A thread that takes a mutex and keeps it until told to release it (or to
// end without releasing, which abandons it). Lets a test hold a mutex
// "elsewhere" in the process without sleeping.

#include <gtest/gtest.h>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/UniqueHandle.h"

namespace platform::testing {

class MutexHolder {
public:
    enum class AtEnd { Release, Abandon };

    MutexHolder(HANDLE mutex, AtEnd atEnd = AtEnd::Release)
        : m_held(CreateEvent(nullptr, TRUE, FALSE, nullptr)), m_finish(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {
        m_thread = Thread("mutex holder", [this, mutex, atEnd](std::stop_token) {
            m_result = WaitForSingleObject(mutex, 10000);
            SetEvent(m_held.Get());
            WaitForSingleObject(m_finish.Get(), 10000);
            if (atEnd == AtEnd::Release) ReleaseMutex(mutex);
        });
        EXPECT_EQ(WaitForSingleObject(m_held.Get(), 10000), WAIT_OBJECT_0);
    }
    ~MutexHolder() { Finish(); }

    // What the holder's wait gave.
    DWORD Result() const { return m_result; }
    // Lets the thread release (or abandon) and end; returns when it has.
    void Finish() {
        SetEvent(m_finish.Get());
        m_thread.Join();
    }

private:
    UniqueHandle m_held;
    UniqueHandle m_finish;
    DWORD m_result = WAIT_FAILED;  // written by the thread before m_held is set
    Thread m_thread;
};

}  // namespace platform::testing
