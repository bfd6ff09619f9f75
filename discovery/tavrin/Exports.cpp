// The library's twelve entry points. Nothing escapes them: every failure
// becomes one of the documented results.

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "discovery/tavrin/AddressText.h"
#include "discovery/tavrin/DiscoverySession.h"
#include "discovery/tavrin/ExportSettings.h"
#include "discovery/tavrin/Log.h"
#include "discovery/tavrin/Tavrin.h"

namespace tavrin {
namespace {

std::mutex g_sessionMutex;  // guards g_session and g_settings, for every caller's thread
// Shared so that a get or set still running on another thread keeps the
// session alive when UnInitDLL drops it.
std::shared_ptr<DiscoverySession> g_session;
ExportSettings g_settings;

std::shared_ptr<DiscoverySession> CurrentSession() {
    std::lock_guard lock(g_sessionMutex);
    return g_session;
}

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

void SetExportSettingsForTesting(const ExportSettings& settings) {
    std::lock_guard lock(g_sessionMutex);
    g_settings = settings;
}

}  // namespace tavrin

using tavrin::CurrentSession;

extern "C" {

int InitDLL(int flags) {
    try {
        std::lock_guard lock(tavrin::g_sessionMutex);
        if (tavrin::g_session) return TAVRIN_OK;
        const tavrin::CoreEnvironment& environment = tavrin::g_settings.environment != nullptr
                                                         ? *tavrin::g_settings.environment
                                                         : tavrin::DefaultEnvironment();
        auto session = std::make_shared<tavrin::DiscoverySession>(flags, environment, tavrin::g_settings.busyWaitMs);
        // Sockets need no start-up here; the core is opened once to see
        // that it can be.
        if (!session->ProbeCore()) return TAVRIN_CORE_OPEN_FAILED;
        tavrin::g_session = std::move(session);
        return TAVRIN_OK;
    } catch (const std::bad_alloc&) {
        return TAVRIN_NO_MEMORY;
    } catch (...) {
        return TAVRIN_NO_MEMORY;
    }
}

void UnInitDLL() {
    try {
        std::shared_ptr<tavrin::DiscoverySession> session;
        {
            std::lock_guard lock(tavrin::g_sessionMutex);
            if (!tavrin::g_session) return;
            if (tavrin::g_session->OnSearchThread()) {
                // The search thread cannot wait for itself to end.
                tavrin::Log::Instance().Write(tavrin::LogKind::Err, "UnInitDLL called from the search callback, refused");
                return;
            }
            session = std::move(tavrin::g_session);
        }
        // The search is stopped and joined before the session can go.
        session->Shutdown();
    } catch (...) {
        tavrin::Log::Instance().Write(tavrin::LogKind::Err, "UnInitDLL failed");
    }
}

int StartSearch(int typeMask, TavrinSearchCallback callback) {
    try {
        auto session = CurrentSession();
        return session ? session->StartSearch(typeMask, callback) : TAVRIN_NOT_INITIALISED;
    } catch (...) {
        return TAVRIN_NO_MEMORY;
    }
}

int SearchesRunning() {
    auto session = CurrentSession();
    return session ? session->SearchesRunning() : TAVRIN_NOT_INITIALISED;
}

int StopSearch(int) {
    try {
        auto session = CurrentSession();
        return session ? session->StopSearch() : TAVRIN_NOT_INITIALISED;
    } catch (...) {
        return TAVRIN_NO_SEARCH;
    }
}

int GetServerAttributes(SrvAttr* record) {
    try {
        if (record == nullptr ||
            IsSerialNumberFormatValid(std::string(record->serialNumber, strnlen(record->serialNumber, 13)).c_str()) == 0) {
            return TAVRIN_BAD_SERIAL;
        }
        auto session = CurrentSession();
        return session ? session->GetServerAttributes(record) : TAVRIN_NOT_INITIALISED;
    } catch (...) {
        return TAVRIN_NO_ANSWER;
    }
}

int SetServerAttributes(const char16_t* password, const char* serialNumber, const char* ipAddress,
                        const char* subnetMask, const char* gateway, int mode) {
    try {
        if (IsSerialNumberFormatValid(serialNumber) == 0) return TAVRIN_BAD_SERIAL;
        if (IsIPFormatValid(ipAddress, 1) == 0 || IsIPFormatValid(subnetMask, 1) == 0 ||
            IsIPFormatValid(gateway, 1) == 0) {
            return TAVRIN_BAD_ADDRESS;
        }
        auto session = CurrentSession();
        return session ? session->SetServerAttributes(password, serialNumber, ipAddress, subnetMask, gateway, mode)
                       : TAVRIN_NOT_INITIALISED;
    } catch (...) {
        return TAVRIN_NO_ANSWER;
    }
}

void AllocSrvAttrStrings(SrvAttr* record, int units) {
    if (record == nullptr) return;
    const int count = units < 0 ? 0 : units;
    char16_t** pointers[] = {&record->type, &record->swRevision, &record->productName, &record->name};
    std::int32_t* sizes[] = {&record->typeSize, &record->swRevisionSize, &record->productNameSize, &record->nameSize};
    for (int i = 0; i < 4; ++i) {
        *pointers[i] = units < 0 ? nullptr : new (std::nothrow) char16_t[static_cast<std::size_t>(count)]();
        *sizes[i] = *pointers[i] == nullptr ? 0 : count;
    }
}

void FreeSrvAttrStrings(SrvAttr* record) {
    if (record == nullptr) return;
    char16_t** pointers[] = {&record->type, &record->swRevision, &record->productName, &record->name};
    std::int32_t* sizes[] = {&record->typeSize, &record->swRevisionSize, &record->productNameSize, &record->nameSize};
    for (int i = 0; i < 4; ++i) {
        delete[] *pointers[i];
        *pointers[i] = nullptr;
        *sizes[i] = 0;
    }
}

int EnableLogging(std::uint16_t level, const char* path) {
    try {
        return tavrin::Log::Instance().Enable(level, path);
    } catch (...) {
        return level;
    }
}

int IsIPFormatValid(const char* text, int allowEmpty) {
    if (tavrin::IsEmpty(text)) return allowEmpty != 0 ? 1 : 0;
    return tavrin::ParseDottedAddress(text) ? 1 : 0;
}

int IsSerialNumberFormatValid(const char* text) {
    if (text == nullptr) return 0;
    return tavrin::IsSerialNumberText(std::string_view(text, strnlen(text, 13))) ? 1 : 0;
}

}  // extern "C"
