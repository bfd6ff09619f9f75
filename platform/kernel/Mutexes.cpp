// Mutexes: owned by a thread, recursive (a count), abandoned when the owner
// ends or the process closes its last handle while owning it. A named one
// is also a lock file shared across processes (LockFile.h); within the
// process, threads serialise on the object's owner and count, and the
// process holds the file's flock exactly while one of its threads owns it.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelObject.h"
#include "platform/kernel/LockFile.h"
#include "platform/kernel/NamedObjects.h"
#include "platform/kernel/OwnedMutexes.h"
#include "platform/win/TextCodec.h"

using namespace platform::kernel;

namespace {

class MutexObject;

// The mutexes the calling thread owns. Only its own thread touches the
// list; an entry may outlive its mutex (weak) or its ownership.
struct OwnedList {
    std::vector<std::weak_ptr<KernelObject>> mutexes;
    ~OwnedList();
};
thread_local OwnedList t_owned;

class MutexObject final : public KernelObject {
public:
    MutexObject(std::string name, std::unique_ptr<LockFile> file) : m_name(std::move(name)), m_file(std::move(file)) {}

    bool Waitable() const override { return true; }

    TryResult TryAcquire(DWORD threadId) override {
        if (m_owner == threadId) return TryResult::Taken;  // recursion
        if (m_owner != 0) return TryResult::Busy;
        if (m_file == nullptr) return TryResult::Taken;
        return m_file->TryLock() == LockFile::LockResult::Locked ? TryResult::Taken : TryResult::BusyElsewhere;
    }

    bool Commit(DWORD threadId) override {
        if (m_owner == threadId) {
            ++m_count;
            return false;
        }
        m_owner = threadId;
        m_count = 1;
        t_owned.mutexes.push_back(weak_from_this());
        return m_file != nullptr ? m_file->Claim(threadId) : std::exchange(m_abandoned, false);
    }

    void Abort(DWORD threadId) override {
        if (m_owner != threadId && m_file != nullptr) m_file->Unlock();
    }

    // Ownership taken at creation (initialOwner of a new mutex); a named
    // one's file is already locked and marked.
    void OwnFromCreation(DWORD threadId) {
        m_owner = threadId;
        m_count = 1;
        t_owned.mutexes.push_back(weak_from_this());
    }

    DWORD Release(DWORD threadId) {
        if (m_owner != threadId || m_count == 0) return ERROR_NOT_OWNER;
        if (--m_count != 0) return ERROR_SUCCESS;
        m_owner = 0;
        std::erase_if(t_owned.mutexes, [this](const std::weak_ptr<KernelObject>& entry) {
            const auto object = entry.lock();
            return object == nullptr || object.get() == this;
        });
        if (m_file != nullptr) m_file->Release();
        State().changed.notify_all();
        return ERROR_SUCCESS;
    }

    // The owner ended (or the last handle went) without releasing.
    void Abandon() {
        if (m_owner == 0) return;
        m_owner = 0;
        m_count = 0;
        if (m_file != nullptr) {
            m_file->Abandon();
        } else {
            m_abandoned = true;
        }
        State().changed.notify_all();
    }

    DWORD Owner() const { return m_owner; }

    void LastHandleClosed() override;

private:
    const std::string m_name;            // empty: unnamed
    std::unique_ptr<LockFile> m_file;    // named only
    DWORD m_owner = 0;                   // guarded by State().lock; 0: nobody in this process
    std::size_t m_count = 0;             // guarded by State().lock
    bool m_abandoned = false;            // unnamed only (a named one keeps it in its file)
};

// Named mutexes this process has open; guarded by State().lock.
std::unordered_map<std::string, std::weak_ptr<MutexObject>>& NamedMutexes() {
    static auto* const mutexes = new std::unordered_map<std::string, std::weak_ptr<MutexObject>>;
    return *mutexes;
}

// Serialises the look-up, file opening and entry of named mutexes, so two
// threads of the process never open one name's file twice. Taken before
// State().lock, never while holding it.
std::mutex& OpenLock() {
    static auto* const lock = new std::mutex;
    return *lock;
}

void MutexObject::LastHandleClosed() {
    Abandon();
    if (m_name.empty()) return;
    auto& mutexes = NamedMutexes();
    const auto found = mutexes.find(m_name);
    if (found != mutexes.end()) {
        const auto current = found->second.lock();
        if (current == nullptr || current.get() == this) mutexes.erase(found);
    }
    // The file (and with it this process's claim that the name exists)
    // closes when the object goes, once no wait still uses it.
}

OwnedList::~OwnedList() { AbandonOwnedMutexes(); }

std::shared_ptr<MutexObject> FindOpenMutex(const std::string& name) {
    const auto& mutexes = NamedMutexes();
    const auto found = mutexes.find(name);
    return found == mutexes.end() ? nullptr : found->second.lock();
}

HANDLE OpenNamed(const std::string& name, LockFile::Mode mode, bool initialOwner) {
    std::lock_guard openLock(OpenLock());
    KernelState& state = State();
    {
        std::lock_guard lock(state.lock);
        if (EventNameInUse(name)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (auto existing = FindOpenMutex(name)) {
            HANDLE handle = InsertHandle(std::move(existing));
            SetLastError(mode == LockFile::Mode::CreateOrOpen ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
            return handle;
        }
    }
    auto opened = LockFile::Open(name, mode, initialOwner);
    if (!opened) {
        SetLastError(opened.error());
        return nullptr;
    }
    const bool existed = opened->existed;
    const bool owned = opened->locked;
    auto mutex = std::make_shared<MutexObject>(name, std::move(opened->file));
    std::lock_guard lock(state.lock);
    NamedMutexes()[name] = mutex;
    if (owned) mutex->OwnFromCreation(CurrentThreadId());
    HANDLE handle = InsertHandle(std::move(mutex));
    SetLastError(existed && mode == LockFile::Mode::CreateOrOpen ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

}  // namespace

namespace platform::kernel {

bool MutexNameInUse(const std::string& name) { return FindOpenMutex(name) != nullptr; }

void AbandonOwnedMutexes() {
    std::vector<std::weak_ptr<KernelObject>> owned;
    owned.swap(t_owned.mutexes);
    if (owned.empty()) return;
    const DWORD self = CurrentThreadId();
    std::lock_guard lock(State().lock);
    for (const auto& entry : owned) {
        const auto object = entry.lock();
        auto* mutex = dynamic_cast<MutexObject*>(object.get());
        if (mutex != nullptr && mutex->Owner() == self) mutex->Abandon();
    }
}

}  // namespace platform::kernel

HANDLE CreateMutex(void* /*securityAttributes*/, BOOL initialOwner, const char* name) {
    const std::string objectName = name == nullptr ? std::string() : ObjectName(name);
    if (!objectName.empty()) return OpenNamed(objectName, LockFile::Mode::CreateOrOpen, initialOwner != FALSE);
    auto mutex = std::make_shared<MutexObject>(std::string(), nullptr);
    std::lock_guard lock(State().lock);
    if (initialOwner != FALSE) mutex->OwnFromCreation(CurrentThreadId());
    HANDLE handle = InsertHandle(std::move(mutex));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE CreateMutex(void* securityAttributes, BOOL initialOwner, const char16_t* name) {
    if (name == nullptr) return CreateMutex(securityAttributes, initialOwner, static_cast<const char*>(nullptr));
    const std::string utf8 = platform::Utf16ToUtf8(name);
    return CreateMutex(securityAttributes, initialOwner, utf8.c_str());
}

HANDLE CreateMutex(void* securityAttributes, BOOL initialOwner, std::nullptr_t) {
    return CreateMutex(securityAttributes, initialOwner, static_cast<const char*>(nullptr));
}

HANDLE OpenMutex(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, const char* name) {
    const std::string objectName = name == nullptr ? std::string() : ObjectName(name);
    if (objectName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return OpenNamed(objectName, LockFile::Mode::OpenExisting, false);
}

BOOL ReleaseMutex(HANDLE handle) {
    std::lock_guard lock(State().lock);
    auto* mutex = dynamic_cast<MutexObject*>(FindHandle(handle).get());
    if (mutex == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const DWORD error = mutex->Release(CurrentThreadId());
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
