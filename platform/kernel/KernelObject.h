#pragma once
// The objects behind this layer's handles, the process's handle table and
// the one lock that guards them. A single lock lets a wait test and take
// several objects at once (WaitForMultipleObjects with waitAll) without
// lock-ordering rules that every waiter would have to share; the critical
// sections under it are short (a flag, a count, at most a non-blocking
// flock and a 64-byte write of a lock file).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win/Types.h"

namespace platform::kernel {

// What a wait finds when it tries one object.
enum class TryResult {
    Taken,          // the object can be taken now (Commit or Abort follows)
    Busy,           // not signalled; a change in this process will notify
    BusyElsewhere,  // a mutex held by another process: nothing will notify, poll
};

// Base of every object a handle can name. All virtual calls happen with
// State().lock held.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject() = default;

    // False for objects that have a handle but cannot be waited on.
    virtual bool Waitable() const { return false; }
    virtual TryResult TryAcquire(DWORD /*threadId*/) { return TryResult::Busy; }
    // After TryAcquire said Taken: consume the signal (an auto-reset event
    // resets, a mutex becomes owned). True when it was an abandoned mutex.
    virtual bool Commit(DWORD /*threadId*/) { return false; }
    // After TryAcquire said Taken but the wait took nothing (waitAll found
    // another object busy): undo what TryAcquire did.
    virtual void Abort(DWORD /*threadId*/) {}
    // The process closed its last handle to the object.
    virtual void LastHandleClosed() {}

    std::size_t handleCount = 0;  // guarded by State().lock
};

struct KernelState {
    // Guards every object's state, the handle table and the name tables of
    // events and mutexes; taken by any thread of the process.
    std::mutex lock;
    // Notified (all) on each change that may let a waiter through.
    std::condition_variable changed;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> handles;
    // Handle values grow and are never reused, so a stale handle can never
    // name a newer object. Multiples of 4 as on Windows; never 0 or -1.
    std::uintptr_t nextHandle = 0x104;
};

// Created on first use and never destroyed: threads may still wait or
// abandon mutexes while the process runs its exit handlers.
KernelState& State();

// With State().lock held.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);

// The caller's thread id, cached per thread.
DWORD CurrentThreadId();

}  // namespace platform::kernel
