#pragma once
// Brisel: a small SLPv2 user agent (RFC 2608) with four entry points in the
// shape of the RFC 2614 interface. SLPFindSrvs takes a seventh argument,
// the target: null for a multicast request, or a dotted IPv4 address text
// (a host name is resolved) allocated with malloc, which the library frees
// when the request ends (also when it cannot start; not on -22 or -25).
//
// The type names are Brisel's own so that this header can sit beside
// another SLP library's; the exported functions carry the version node
// BRISEL_1, so a caller linked against Brisel binds to Brisel's even when
// another library with the same names is loaded first.

#ifdef __cplusplus
extern "C" {
#endif

typedef void* BriselHandle;
typedef int BriselError;
typedef int BriselBoolean;

#define BRISEL_LAST_CALL 1
#define BRISEL_OK 0
#define BRISEL_NOT_IMPLEMENTED (-17)
#define BRISEL_NETWORK_INIT_FAILED (-20)
#define BRISEL_PARAMETER_BAD (-22)
#define BRISEL_INTERNAL_SYSTEM_ERROR (-24)
#define BRISEL_HANDLE_IN_USE (-25)

// Once per URL with error 0 (return 0 to end the exchange), then once with
// a null URL, lifetime 0 and error BRISEL_LAST_CALL. The URL text lives
// until the request ends; copy what you keep.
typedef BriselBoolean BriselUrlCallback(BriselHandle handle, const char* url, unsigned short lifetime,
                                        BriselError error, void* cookie);
// Once per accepted reply with error 0 (the list may be null), then once
// with a null list and BRISEL_LAST_CALL.
typedef BriselBoolean BriselAttrCallback(BriselHandle handle, const char* attributes, BriselError error,
                                         void* cookie);

#define BRISEL_EXPORT __attribute__((visibility("default")))

// isAsync 1 gives an asynchronous handle (SLPFindSrvs returns at once and
// calls back on a thread of its own); any other value a synchronous one.
BRISEL_EXPORT BriselError SLPOpen(const char* language, int isAsync, BriselHandle* handle);
// Waits for a running asynchronous request to end, then frees the handle.
BRISEL_EXPORT void SLPClose(BriselHandle handle);
BRISEL_EXPORT BriselError SLPFindSrvs(BriselHandle handle, const char* serviceType, const char* scopeList,
                                      const char* filter, BriselUrlCallback* callback, void* cookie, char* target);
// Synchronous handles only (-17 otherwise). A URL "type://host..." is asked
// over TCP at host:427; a bare service type by multicast.
BRISEL_EXPORT BriselError SLPFindAttrs(BriselHandle handle, const char* url, const char* scopeList,
                                       const char* tagList, BriselAttrCallback* callback, void* cookie);

#ifdef __cplusplus
}
#endif
