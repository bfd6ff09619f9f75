// WaitForSingleObject and WaitForMultipleObjects over every waitable object
// of the layer. A wait tries its objects under the state lock; when none
// (or, with waitAll, not all) can be taken it sleeps on the state's
// condition variable. A mutex held by another process sends no
// notification, so while one is involved the wait polls, starting at a
// fraction of a millisecond and backing off to a few milliseconds.

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelObject.h"

using namespace platform::kernel;

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kFirstPoll = std::chrono::microseconds(50);
constexpr auto kLongestPoll = std::chrono::milliseconds(4);

// One try over all objects. Returns the wait's result, or nullopt when it
// must go on waiting; `elsewhere` tells whether another process is involved.
std::optional<DWORD> TryOnce(const std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll, DWORD threadId,
                             bool& elsewhere) {
    elsewhere = false;
    if (!waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            const TryResult result = objects[i]->TryAcquire(threadId);
            if (result == TryResult::Taken) return (objects[i]->Commit(threadId) ? WAIT_ABANDONED : WAIT_OBJECT_0) + i;
            if (result == TryResult::BusyElsewhere) elsewhere = true;
        }
        return std::nullopt;
    }
    // All or nothing: take each in turn and give back what was taken as
    // soon as one is busy, so the caller never blocks holding a part.
    DWORD taken = 0;
    for (; taken < count; ++taken) {
        const TryResult result = objects[taken]->TryAcquire(threadId);
        if (result != TryResult::Taken) {
            elsewhere = result == TryResult::BusyElsewhere;
            break;
        }
    }
    if (taken < count) {
        while (taken > 0) objects[--taken]->Abort(threadId);
        return std::nullopt;
    }
    std::optional<DWORD> firstAbandoned;
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->Commit(threadId) && !firstAbandoned) firstAbandoned = i;
    }
    return firstAbandoned ? WAIT_ABANDONED + *firstAbandoned : WAIT_OBJECT_0;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const bool forever = milliseconds == INFINITE;
    const SteadyClock::time_point deadline =
        forever ? SteadyClock::time_point::max() : SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    const DWORD threadId = CurrentThreadId();
    std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS> objects;

    KernelState& state = State();
    std::unique_lock lock(state.lock);
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = FindHandle(handles[i]);
        if (objects[i] == nullptr || !objects[i]->Waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Taking one object twice for "all" has no meaning; Windows refuses it.
        if (waitAll && std::find(objects.begin(), objects.begin() + i, objects[i]) != objects.begin() + i) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }

    auto poll = std::chrono::duration_cast<SteadyClock::duration>(kFirstPoll);
    for (;;) {
        bool elsewhere = false;
        // Taking an object frees nothing for others, so there is no one to notify.
        if (const auto result = TryOnce(objects.data(), count, waitAll, threadId, elsewhere)) return *result;
        const auto now = SteadyClock::now();
        if (!forever && now >= deadline) return WAIT_TIMEOUT;
        if (elsewhere) {
            state.changed.wait_until(lock, forever ? now + poll : std::min(deadline, now + poll));
            poll = std::min<SteadyClock::duration>(poll * 2, kLongestPoll);
        } else if (!forever) {
            state.changed.wait_until(lock, deadline);
        } else {
            state.changed.wait(lock);
        }
    }
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return Wait(1, &handle, false, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return Wait(count, handles, waitAll != FALSE, milliseconds);
}
