// Another SLP library in the same process, as a program may load one: the
// RFC 2614 functions with their own signatures, answering a mark instead
// of doing SLP, so a test can tell whose function ran.

#include <atomic>

#define RIVAL_EXPORT __attribute__((visibility("default")))

namespace {
std::atomic<int> g_calls{0};
}

extern "C" {

typedef void* RivalHandle;
typedef int RivalCallback(RivalHandle, const char*, unsigned short, int, void*);
typedef int RivalAttrCallback(RivalHandle, const char*, int, void*);

RIVAL_EXPORT int RivalCalls() { return g_calls.load(); }

RIVAL_EXPORT int SLPOpen(const char*, int, RivalHandle* handle) {
    ++g_calls;
    if (handle != nullptr) *handle = nullptr;
    return -77;
}

RIVAL_EXPORT void SLPClose(RivalHandle) { ++g_calls; }

RIVAL_EXPORT int SLPFindSrvs(RivalHandle, const char*, const char*, const char*, RivalCallback*, void*) {
    ++g_calls;
    return -77;
}

RIVAL_EXPORT int SLPFindAttrs(RivalHandle, const char*, const char*, const char*, RivalAttrCallback*, void*) {
    ++g_calls;
    return -77;
}

}  // extern "C"
