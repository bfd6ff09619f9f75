#pragma once
// The Brisel entry points Fenmark calls, gathered so that a test can put a
// failing one in their place. Production code uses Brisel's own.

#include "discovery/brisel/Brisel.h"

namespace fenmark {

struct SlpApi {
    BriselError (*open)(const char* language, int isAsync, BriselHandle* handle);
    void (*close)(BriselHandle handle);
    BriselError (*findSrvs)(BriselHandle handle, const char* serviceType, const char* scopeList, const char* filter,
                            BriselUrlCallback* callback, void* cookie, char* target);
    BriselError (*findAttrs)(BriselHandle handle, const char* url, const char* scopeList, const char* tagList,
                             BriselAttrCallback* callback, void* cookie);
};

const SlpApi& BriselApi();

inline constexpr const char* kLanguage = "en";
inline constexpr const char* kPrinterType = "service:printer:raw-tcp";
inline constexpr const char* kServerType = "service:quelnode.velk";
inline constexpr const char* kScope = "default";

}  // namespace fenmark
