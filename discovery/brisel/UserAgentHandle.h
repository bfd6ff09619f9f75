#pragma once
// One SLPOpen: the language, whether requests run asynchronously, and the
// request in progress. The caller's thread marks it busy before a request
// starts; the request's end (in the caller's thread or in RequestThread)
// marks it idle. The request thread is joined by the next request's start
// or by SLPClose, so no thread outlives its handle.

#include <atomic>
#include <string>
#include <thread>

namespace brisel {

class SlpRequest;

class UserAgentHandle {
public:
    UserAgentHandle(std::string language, bool asynchronous)
        : m_language(std::move(language)), m_asynchronous(asynchronous) {}
    ~UserAgentHandle();
    UserAgentHandle(const UserAgentHandle&) = delete;
    UserAgentHandle& operator=(const UserAgentHandle&) = delete;

    const std::string& Language() const { return m_language; }
    bool IsAsynchronous() const { return m_asynchronous; }

    // Idle -> busy in one step; false when a request is in progress.
    bool TryMarkBusy();
    void MarkIdle() { m_busy.store(false); }
    bool IsBusy() const { return m_busy.load(); }

    void SetCurrent(SlpRequest* request) { m_current.store(request); }
    SlpRequest* Current() const { return m_current.load(); }

    // Starts RequestThread for the current request; false when no thread
    // could be started.
    bool StartRequestThread();
    // Waits for the last request thread to end (at once when none runs).
    // Ignored on the request thread itself, which cannot wait for itself.
    void JoinRequestThread();

private:
    static void RequestThread(UserAgentHandle* handle);

    std::string m_language;  // a copy: the caller's text may go before the request ends
    bool m_asynchronous;
    std::atomic<bool> m_busy{false};
    std::atomic<SlpRequest*> m_current{nullptr};
    std::thread m_requestThread;  // started and joined only by callers of the API, never by itself
};

}  // namespace brisel
