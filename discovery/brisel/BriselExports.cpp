// The four entry points. Each checks its arguments in the documented order,
// and nothing thrown inside leaves through them.

#include <cstdlib>
#include <new>

#include "discovery/brisel/Brisel.h"
#include "discovery/brisel/SlpRequest.h"
#include "discovery/brisel/UserAgentHandle.h"

using brisel::AttributeRequest;
using brisel::ServiceRequest;
using brisel::UserAgentHandle;

extern "C" {

BriselError SLPOpen(const char* language, int isAsync, BriselHandle* handle) {
    if (language == nullptr || handle == nullptr) return BRISEL_PARAMETER_BAD;
    try {
        *handle = new UserAgentHandle(language, isAsync == 1);
        return BRISEL_OK;
    } catch (...) {
        *handle = nullptr;
        return BRISEL_INTERNAL_SYSTEM_ERROR;
    }
}

void SLPClose(BriselHandle handle) {
    if (handle == nullptr) return;
    auto* agent = static_cast<UserAgentHandle*>(handle);
    // Closing from inside one of the handle's own callbacks would free the
    // handle under its request; that is refused (and leaks the handle).
    if (agent->IsBusy() && !agent->IsAsynchronous()) return;
    agent->JoinRequestThread();
    if (agent->IsBusy()) return;
    delete agent;
}

BriselError SLPFindSrvs(BriselHandle handle, const char* serviceType, const char* scopeList, const char* filter,
                        BriselUrlCallback* callback, void* cookie, char* target) {
    if (handle == nullptr || serviceType == nullptr || *serviceType == '\0' || scopeList == nullptr ||
        *scopeList == '\0' || filter == nullptr || callback == nullptr) {
        return BRISEL_PARAMETER_BAD;
    }
    auto* agent = static_cast<UserAgentHandle*>(handle);
    if (!agent->TryMarkBusy()) return BRISEL_HANDLE_IN_USE;
    ServiceRequest* request = nullptr;
    try {
        request = new ServiceRequest(*agent, serviceType, scopeList, filter, callback, cookie);
    } catch (...) {
        std::free(target);
        agent->MarkIdle();
        return BRISEL_INTERNAL_SYSTEM_ERROR;
    }
    agent->SetCurrent(request);
    if (agent->IsAsynchronous()) {
        const int started = target != nullptr ? request->StartAsyncAtTarget(target) : request->StartAsync();
        if (started != BRISEL_OK) {
            delete request;  // frees the target
            agent->SetCurrent(nullptr);
            agent->MarkIdle();
        }
        return started;
    }
    int result = BRISEL_INTERNAL_SYSTEM_ERROR;
    try {
        result = target != nullptr ? request->RunAtTarget(target) : request->Run();
    } catch (...) {
        result = BRISEL_INTERNAL_SYSTEM_ERROR;
    }
    delete request;
    agent->SetCurrent(nullptr);
    agent->MarkIdle();
    return result;
}

BriselError SLPFindAttrs(BriselHandle handle, const char* url, const char* scopeList, const char* tagList,
                         BriselAttrCallback* callback, void* cookie) {
    if (handle == nullptr || url == nullptr || *url == '\0' || scopeList == nullptr || *scopeList == '\0' ||
        tagList == nullptr || callback == nullptr) {
        return BRISEL_PARAMETER_BAD;
    }
    auto* agent = static_cast<UserAgentHandle*>(handle);
    if (!agent->TryMarkBusy()) return BRISEL_HANDLE_IN_USE;
    if (agent->IsAsynchronous()) {
        agent->MarkIdle();
        return BRISEL_NOT_IMPLEMENTED;
    }
    int result = BRISEL_INTERNAL_SYSTEM_ERROR;
    try {
        AttributeRequest request(*agent, url, scopeList, tagList, callback, cookie);
        agent->SetCurrent(&request);
        result = request.Run();
    } catch (...) {
        result = BRISEL_INTERNAL_SYSTEM_ERROR;
    }
    agent->SetCurrent(nullptr);
    agent->MarkIdle();
    return result;
}

}  // extern "C"
