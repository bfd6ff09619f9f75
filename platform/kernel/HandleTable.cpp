#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelObject.h"
#include "platform/kernel/ThreadReaper.h"

namespace platform::kernel {

KernelState& State() {
    static KernelState* const state = new KernelState;  // never destroyed, see the header
    return *state;
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    KernelState& state = State();
    const std::uintptr_t value = state.nextHandle;
    state.nextHandle += 4;
    ++object->handleCount;
    state.handles.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
    KernelState& state = State();
    const auto found = state.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == state.handles.end() ? nullptr : found->second;
}

DWORD CurrentThreadId() {
    thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

}  // namespace platform::kernel

using namespace platform::kernel;

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object;  // dropped after the lock is released
    {
        KernelState& state = State();
        std::lock_guard lock(state.lock);
        const auto found = state.handles.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == state.handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(found->second);
        state.handles.erase(found);
        if (--object->handleCount == 0) object->LastHandleClosed();
    }
    ReapFinishedThreads();
    return TRUE;
}

DWORD GetCurrentThreadId() { return CurrentThreadId(); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
