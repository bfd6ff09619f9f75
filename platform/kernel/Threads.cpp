// CreateThread and its waitable handle. The std::thread itself belongs to
// the process-wide reaper (ThreadReaper.h), not to the handle, so closing
// the handle of a running thread leaves a thread that is still joined.

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelObject.h"
#include "platform/kernel/OwnedMutexes.h"
#include "platform/kernel/ThreadReaper.h"

namespace platform::kernel {

class ThreadObject final : public KernelObject {
public:
    bool Waitable() const override { return true; }
    TryResult TryAcquire(DWORD) override { return m_ended ? TryResult::Taken : TryResult::Busy; }

    // All with State().lock held.
    void End(DWORD exitCode) {
        m_exitCode = exitCode;
        m_ended = true;
    }
    bool Ended() const { return m_ended; }
    void SetId(DWORD id) { m_id = id; }
    DWORD Id() const { return m_id; }
    DWORD ExitCode() const { return m_ended ? m_exitCode : STILL_ACTIVE; }

private:
    bool m_ended = false;  // guarded by State().lock
    DWORD m_exitCode = 0;  // guarded by State().lock
    DWORD m_id = 0;        // guarded by State().lock
};

namespace {

// Windows reports a thread ended by an unhandled exception with its code;
// ours is ERROR_UNHANDLED_EXCEPTION.
constexpr DWORD kUnhandledExceptionExitCode = 574;
constexpr DWORD kCreateSuspended = 0x00000004;
constexpr DWORD kStackSizeIsReservation = 0x00010000;

// At exit, how long the process waits for threads still running.
constexpr auto kExitGrace = std::chrono::seconds(5);

class Reaper {
public:
    void Adopt(std::thread thread, std::shared_ptr<ThreadObject> object) {
        std::lock_guard lock(m_lock);
        m_entries.push_back(Entry{std::move(thread), std::move(object)});
    }

    void JoinEnded() {
        std::vector<Entry> ended;
        {
            std::lock_guard stateLock(State().lock);
            std::lock_guard lock(m_lock);
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                if (it->object->Ended() && it->thread.get_id() != std::this_thread::get_id()) {
                    ended.push_back(std::move(*it));
                    it = m_entries.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // An ended thread has only its last return to make: these joins are short.
        for (Entry& entry : ended) entry.thread.join();
    }

    // At exit: joins every thread that ends within the grace time. One that
    // is still running after it (blocked for ever, say) is reported and
    // ended with the process, as ExitProcess ends a process's threads on
    // Windows; waiting for it would hang the exit.
    void JoinAtExit() {
        const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
        {
            std::unique_lock stateLock(State().lock);
            State().changed.wait_until(stateLock, deadline, [this] { return AllEndedButSelf(); });
        }
        JoinEnded();
        std::lock_guard lock(m_lock);
        for (const Entry& entry : m_entries) {
            if (entry.thread.get_id() == std::this_thread::get_id()) continue;
            std::fprintf(stderr, "CreateThread - a thread still runs at exit; it ends with the process\n");
        }
    }

private:
    // With State().lock held.
    bool AllEndedButSelf() {
        std::lock_guard lock(m_lock);
        for (const Entry& entry : m_entries) {
            if (!entry.object->Ended() && entry.thread.get_id() != std::this_thread::get_id()) return false;
        }
        return true;
    }

    struct Entry {
        std::thread thread;
        std::shared_ptr<ThreadObject> object;
    };
    std::mutex m_lock;  // guards m_entries; any thread (taken after State().lock when both are held)
    std::vector<Entry> m_entries;
};

// Never destroyed, so threads that outlive the exit handlers can still
// reach it; the std::threads it keeps are never destroyed unjoined.
Reaper& TheReaper() {
    static Reaper* const reaper = new Reaper;
    return *reaper;
}

// Runs the exit join when the statics of the process are destroyed.
struct ExitJoin {
    ~ExitJoin() { TheReaper().JoinAtExit(); }
};

void RunThread(LPTHREAD_START_ROUTINE start, void* parameter, std::shared_ptr<ThreadObject> object) {
    DWORD exitCode = kUnhandledExceptionExitCode;
    try {
        exitCode = start(parameter);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "CreateThread - thread ended by an exception: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "CreateThread - thread ended by an unknown exception\n");
    }
    // Abandon first, so whoever sees the handle signalled finds the mutexes
    // this thread left already abandoned.
    AbandonOwnedMutexes();
    KernelState& state = State();
    std::lock_guard lock(state.lock);
    object->End(exitCode);
    state.changed.notify_all();
}

}  // namespace

void AdoptThread(std::thread thread, std::shared_ptr<ThreadObject> object) {
    TheReaper().Adopt(std::move(thread), std::move(object));
}

void ReapFinishedThreads() { TheReaper().JoinEnded(); }

}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE CreateThread(void* /*securityAttributes*/, std::size_t /*stackSize*/, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD creationFlags, DWORD* threadId) {
    // Made before the first thread, so destroyed after anything that thread
    // might have made.
    static ExitJoin exitJoin;
    // No ResumeThread here, so a suspended start could never run.
    if (start == nullptr || (creationFlags & ~kStackSizeIsReservation) != 0 || (creationFlags & kCreateSuspended)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ReapFinishedThreads();
    auto object = std::make_shared<ThreadObject>();
    HANDLE handle = nullptr;
    {
        std::lock_guard lock(State().lock);
        handle = InsertHandle(object);
    }
    try {
        std::thread thread([start, parameter, object] {
            {
                std::lock_guard lock(State().lock);
                object->SetId(CurrentThreadId());
                State().changed.notify_all();
            }
            RunThread(start, parameter, object);
        });
        AdoptThread(std::move(thread), object);
    } catch (const std::system_error&) {
        std::lock_guard lock(State().lock);
        State().handles.erase(reinterpret_cast<std::uintptr_t>(handle));
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The id is known only inside the new thread, which hands it back
    // before its start routine runs.
    DWORD id = 0;
    {
        std::unique_lock lock(State().lock);
        State().changed.wait(lock, [&] { return object->Id() != 0; });
        id = object->Id();
    }
    if (threadId != nullptr) *threadId = id;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    std::lock_guard lock(State().lock);
    auto* object = dynamic_cast<ThreadObject*>(FindHandle(thread).get());
    if (object == nullptr || exitCode == nullptr) {
        SetLastError(object == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}
