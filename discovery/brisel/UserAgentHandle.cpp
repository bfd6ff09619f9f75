#include "discovery/brisel/UserAgentHandle.h"

#include <system_error>

#include "discovery/brisel/SlpRequest.h"

namespace brisel {

UserAgentHandle::~UserAgentHandle() { JoinRequestThread(); }

bool UserAgentHandle::TryMarkBusy() {
    bool expected = false;
    return m_busy.compare_exchange_strong(expected, true);
}

bool UserAgentHandle::StartRequestThread() {
    JoinRequestThread();  // the previous request's thread has ended or is just ending
    try {
        m_requestThread = std::thread(&UserAgentHandle::RequestThread, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void UserAgentHandle::JoinRequestThread() {
    if (!m_requestThread.joinable() || m_requestThread.get_id() == std::this_thread::get_id()) return;
    m_requestThread.join();
}

void UserAgentHandle::RequestThread(UserAgentHandle* handle) {
    SlpRequest* request = handle->Current();
    try {
        if (request != nullptr) (void)request->Converge();
    } catch (...) {
        // Nothing may leave a thread; the request ends as if nobody answered.
    }
    delete request;
    handle->SetCurrent(nullptr);
    handle->MarkIdle();
}

}  // namespace brisel
