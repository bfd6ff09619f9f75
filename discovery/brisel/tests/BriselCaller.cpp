// A library linked against Brisel, as Fenmark is: its SLP calls must reach
// Brisel even when another library with the same names came first.

#include "discovery/brisel/Brisel.h"

extern "C" {

// Brisel answers -22 for a missing service type.
__attribute__((visibility("default"))) int CallerFindSrvsWithoutType() {
    BriselHandle handle = nullptr;
    if (SLPOpen("en", 0, &handle) != BRISEL_OK) return 1000;
    const int result = SLPFindSrvs(handle, nullptr, "default", "", nullptr, nullptr, nullptr);
    SLPClose(handle);
    return result;
}

// Brisel answers -17 for attributes on an asynchronous handle.
__attribute__((visibility("default"))) int CallerFindAttrsAsynchronously() {
    BriselHandle handle = nullptr;
    if (SLPOpen("en", 1, &handle) != BRISEL_OK) return 1000;
    const int result = SLPFindAttrs(
        handle, "service:x://h", "default", "", [](BriselHandle, const char*, BriselError, void*) { return 0; },
        nullptr);
    SLPClose(handle);
    return result;
}

}  // extern "C"
