// Critical sections: recursive, owned by a thread, process-local. The lock
// is our own (owner and count under a std::mutex) rather than a
// std::recursive_mutex, so a Leave by a thread that does not own it is
// refused instead of being undefined behaviour.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelObject.h"

namespace {

struct SectionImpl {
    std::mutex lock;  // guards owner and count; any thread entering or leaving
    std::condition_variable released;
    DWORD owner = 0;
    std::size_t count = 0;
};

// A zero-filled CRITICAL_SECTION (a static one that nobody initialised) is
// made usable on first entry, as many Windows programs silently rely on.
SectionImpl* ImplOf(CRITICAL_SECTION* section) {
    std::atomic_ref<void*> impl(section->impl);
    void* current = impl.load(std::memory_order_acquire);
    if (current != nullptr) return static_cast<SectionImpl*>(current);
    auto* fresh = new SectionImpl;
    if (impl.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;
    return static_cast<SectionImpl*>(current);
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    if (section == nullptr) return;
    section->impl = new SectionImpl;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    if (section == nullptr) return;
    SectionImpl* impl = ImplOf(section);
    const DWORD self = platform::kernel::CurrentThreadId();
    std::unique_lock lock(impl->lock);
    if (impl->owner != self) {
        impl->released.wait(lock, [&] { return impl->owner == 0; });
        impl->owner = self;
    }
    ++impl->count;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
    if (section == nullptr) return FALSE;
    SectionImpl* impl = ImplOf(section);
    const DWORD self = platform::kernel::CurrentThreadId();
    std::lock_guard lock(impl->lock);
    if (impl->owner != self && impl->owner != 0) return FALSE;
    impl->owner = self;
    ++impl->count;
    return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    if (section == nullptr || section->impl == nullptr) return;
    auto* impl = static_cast<SectionImpl*>(section->impl);
    {
        std::lock_guard lock(impl->lock);
        if (impl->owner != platform::kernel::CurrentThreadId()) return;
        if (--impl->count != 0) return;
        impl->owner = 0;
    }
    impl->released.notify_one();
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    if (section == nullptr) return;
    delete static_cast<SectionImpl*>(section->impl);
    section->impl = nullptr;
}
