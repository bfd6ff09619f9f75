// Events: process-local, auto-reset (a set releases one waiter, then the
// event is clear again) or manual-reset (a set releases every waiter until
// ResetEvent). Named events are shared by the threads of one process only;
// no caller needs one across processes.

#include <string>
#include <unordered_map>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelObject.h"
#include "platform/kernel/NamedObjects.h"

using namespace platform::kernel;

namespace {

class EventObject final : public KernelObject {
public:
    EventObject(bool manualReset, bool signalled, std::string name)
        : m_manualReset(manualReset), m_signalled(signalled), m_name(std::move(name)) {}

    bool Waitable() const override { return true; }
    TryResult TryAcquire(DWORD) override { return m_signalled ? TryResult::Taken : TryResult::Busy; }
    bool Commit(DWORD) override {
        if (!m_manualReset) m_signalled = false;
        return false;
    }
    void LastHandleClosed() override;

    void Set(bool signalled) { m_signalled = signalled; }
    const std::string& Name() const { return m_name; }

private:
    const bool m_manualReset;
    bool m_signalled;  // guarded by State().lock
    const std::string m_name;
};

// Named events of this process; guarded by State().lock.
std::unordered_map<std::string, std::weak_ptr<EventObject>>& NamedEvents() {
    static auto* const events = new std::unordered_map<std::string, std::weak_ptr<EventObject>>;
    return *events;
}

void EventObject::LastHandleClosed() {
    if (m_name.empty()) return;
    auto& events = NamedEvents();
    const auto found = events.find(m_name);
    if (found == events.end()) return;
    const auto current = found->second.lock();
    if (current == nullptr || current.get() == this) events.erase(found);
}

BOOL SetState(HANDLE handle, bool signalled) {
    KernelState& state = State();
    std::lock_guard lock(state.lock);
    auto* event = dynamic_cast<EventObject*>(FindHandle(handle).get());
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Set(signalled);
    if (signalled) state.changed.notify_all();
    return TRUE;
}

}  // namespace

namespace platform::kernel {

bool EventNameInUse(const std::string& name) {
    const auto& events = NamedEvents();
    const auto found = events.find(name);
    return found != events.end() && !found->second.expired();
}

}  // namespace platform::kernel

HANDLE CreateEvent(void* /*securityAttributes*/, BOOL manualReset, BOOL initialState, const char* name) {
    const std::string objectName = name == nullptr ? std::string() : ObjectName(name);
    KernelState& state = State();
    std::lock_guard lock(state.lock);
    if (!objectName.empty()) {
        if (MutexNameInUse(objectName)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        auto& events = NamedEvents();
        if (auto existing = events[objectName].lock()) {
            // As on Windows the existing event keeps its type and state.
            HANDLE handle = InsertHandle(std::move(existing));
            SetLastError(ERROR_ALREADY_EXISTS);
            return handle;
        }
        auto event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE, objectName);
        events[objectName] = event;
        HANDLE handle = InsertHandle(std::move(event));
        SetLastError(ERROR_SUCCESS);
        return handle;
    }
    HANDLE handle = InsertHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE, std::string()));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL SetEvent(HANDLE event) { return SetState(event, true); }

BOOL ResetEvent(HANDLE event) { return SetState(event, false); }
