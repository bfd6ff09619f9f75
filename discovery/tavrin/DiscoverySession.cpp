#include "discovery/tavrin/DiscoverySession.h"

#include <cstring>
#include <system_error>

#include "discovery/tavrin/AddressText.h"
#include "discovery/tavrin/Log.h"
#include "platform/win/NoCase.h"

namespace tavrin {
namespace {

Log& TheLog() { return Log::Instance(); }

// Copies the kept record into the caller's; false when a field had to be
// emptied. Texts are written only into buffers that can hold a terminator.
bool CopyToCaller(const SrvAttr& from, SrvAttr& to) {
    bool complete = true;
    complete &= CopyField(to.serialNumber, sizeof(to.serialNumber), from.serialNumber);
    complete &= CopyField(to.ipAddress, sizeof(to.ipAddress), from.ipAddress);
    complete &= CopyField(to.subnetMask, sizeof(to.subnetMask), from.subnetMask);
    complete &= CopyField(to.gateway, sizeof(to.gateway), from.gateway);
    const struct {
        char16_t* SrvAttr::*pointer;
        std::int32_t SrvAttr::*size;
    } slots[] = {
        {&SrvAttr::type, &SrvAttr::typeSize},
        {&SrvAttr::swRevision, &SrvAttr::swRevisionSize},
        {&SrvAttr::productName, &SrvAttr::productNameSize},
        {&SrvAttr::name, &SrvAttr::nameSize},
    };
    for (const auto& slot : slots) {
        const std::int32_t length = from.*slot.size;
        char16_t* buffer = to.*slot.pointer;
        const std::int32_t capacity = to.*slot.size;
        if (buffer != nullptr && capacity >= length + 1) {
            std::memcpy(buffer, from.*slot.pointer, sizeof(char16_t) * static_cast<std::size_t>(length));
            buffer[length] = u'\0';
            to.*slot.size = length;
        } else {
            if (buffer != nullptr && capacity >= 1) buffer[0] = u'\0';
            to.*slot.size = 0;
            complete = false;
        }
    }
    to.addressMode = from.addressMode;
    to.reserved = from.reserved;
    to.flagsMode = from.flagsMode;
    return complete;
}

}  // namespace

DiscoverySession::DiscoverySession(int flags, const CoreEnvironment& environment, std::uint64_t busyWaitMs)
    : m_flags(flags), m_environment(environment), m_busyWaitMs(busyWaitMs) {}

DiscoverySession::~DiscoverySession() { Shutdown(); }

void DiscoverySession::Shutdown() {
    std::jthread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stateWord &= ~1;
        if (m_searchThreadId == std::this_thread::get_id()) return;  // the callback; joined later
        thread = std::move(m_searchThread);
    }
    thread.request_stop();
}

bool DiscoverySession::OnSearchThread() {
    std::lock_guard lock(m_mutex);
    return m_searchThread.joinable() && m_searchThreadId == std::this_thread::get_id();
}

int DiscoverySession::OpenSLP(std::unique_ptr<SlpHandle>& handle) {
    TheLog().WriteRaw("OpenSLP() - performing initialization...\n");
    const int error = SLPOpen(m_environment, handle);
    if (error != SLP_OK) {
        TheLog().Write(LogKind::Err, "SLPOpen() failed", SlpErrorName(error));
        return error;
    }
    TheLog().WriteRaw("...OpenSLP() initialization complete!\n");
    return SLP_OK;
}

void DiscoverySession::CloseSLP(std::unique_ptr<SlpHandle>& handle) {
    if (!handle) return;
    TheLog().WriteRaw("CloseSLP()\n");
    SLPClose(handle);
}

bool DiscoverySession::ProbeCore() {
    std::unique_ptr<SlpHandle> handle;
    if (OpenSLP(handle) != SLP_OK) return false;
    CloseSLP(handle);
    return true;
}

int DiscoverySession::StartSearch(int typeMask, TavrinSearchCallback callback) {
    std::jthread previous;
    {
        std::lock_guard lock(m_mutex);
        if (m_stateWord > 0) return TAVRIN_SEARCH_RUNS;
        // The callback of a search that StopSearch ended: its thread cannot
        // join itself, so it starts nothing new.
        if (m_searchThread.joinable() && m_searchThreadId == std::this_thread::get_id()) return TAVRIN_SEARCH_RUNS;
        if (m_flags != 0 && (m_flags & 1) == 0) return TAVRIN_OK;
        // The test and the setting of the bit are one step, so two callers
        // cannot both start a search.
        m_stateWord |= 1;
        const std::uint64_t generation = ++m_searchGeneration;
        previous = std::move(m_searchThread);
        try {
            m_searchThread = std::jthread([this, generation, typeMask, callback](std::stop_token stop) {
                SearchThread(stop, generation, typeMask, callback);
            });
            m_searchThreadId = m_searchThread.get_id();
        } catch (const std::system_error&) {
            m_stateWord &= ~1;
            TheLog().Write(LogKind::Err, "StartSearch could not start the search thread");
            return TAVRIN_NO_MEMORY;
        }
    }
    return TAVRIN_OK;  // `previous`, a search that has ended, is joined here
}

void DiscoverySession::SearchThread(std::stop_token stop, std::uint64_t generation, int typeMask,
                                    TavrinSearchCallback callback) {
    std::unique_ptr<SlpHandle> handle;
    try {
        if (OpenSLP(handle) == SLP_OK) {
            SearchCancel cancel;
            cancel.stop = stop;
            cancel.cancelled = [this, generation] {
                std::lock_guard lock(m_mutex);
                return (m_stateWord & 1) == 0 || m_searchGeneration != generation;
            };
            const std::string predicate = SearchPredicate(typeMask);
            // ForwardFoundServer: each record goes by value to the client.
            // Without a client callback the core refuses the search.
            RecordCallback forward;
            if (callback != nullptr) {
                forward = [callback](const SrvAttr& record, int) {
                    callback(record);
                    return 0;
                };
            }
            const int error = SLPFindQuelnds(handle.get(), kServiceType, kScope, predicate.c_str(), forward, true,
                                             &cancel);
            if (error != SLP_OK) TheLog().Write(LogKind::Err, "SLPDiscoverQuelnodes failed", SlpErrorName(error));
        }
    } catch (...) {
        TheLog().Write(LogKind::Err, "SLPDiscoverQuelnodes failed", SlpErrorName(SLP_INTERNAL_SYSTEM_ERROR));
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_searchGeneration == generation) m_stateWord &= ~1;
    }
    CloseSLP(handle);
}

int DiscoverySession::SearchesRunning() {
    std::lock_guard lock(m_mutex);
    return m_stateWord;
}

int DiscoverySession::StopSearch() {
    std::jthread thread;
    {
        std::lock_guard lock(m_mutex);
        if (m_stateWord == 0) return TAVRIN_NO_SEARCH;
        if (m_flags != 0 && (m_flags & 1) == 0) return TAVRIN_OK;
        m_stateWord &= ~1;
        // From the search callback the thread cannot wait for itself; it
        // ends after the callback returns and the next start joins it.
        if (m_searchThreadId == std::this_thread::get_id()) return TAVRIN_OK;
        thread = std::move(m_searchThread);
    }
    thread.request_stop();
    thread.join();
    return TAVRIN_OK;
}

bool DiscoverySession::BeginOperation(bool& busy, std::condition_variable& done) {
    std::unique_lock lock(m_mutex);
    if (!busy) {
        busy = true;
        return true;
    }
    if (!done.wait_for(lock, std::chrono::milliseconds(m_busyWaitMs), [&] { return !busy; })) return false;
    busy = true;
    return true;
}

void DiscoverySession::EndOperation(bool& busy, std::condition_variable& done) {
    {
        std::lock_guard lock(m_mutex);
        busy = false;
    }
    done.notify_one();
}

void DiscoverySession::GetAttributesThread(const std::string& serialNumber) {
    std::unique_ptr<SlpHandle> handle;
    if (OpenSLP(handle) != SLP_OK) return;
    const std::string predicate = "(SERIAL NUMBER=" + DottedSerial(serialNumber) + ")";
    // StoreFoundServer: the first record of the print server asked for.
    RecordCallback store = [this, &serialNumber](const SrvAttr& record, int lastCall) {
        if (lastCall != 0) return 0;
        // Any host can answer; a record of another print server is not
        // the one asked for.
        if (!platform::EqualsNoCase(std::string_view(record.serialNumber, strnlen(record.serialNumber, 13)),
                                    serialNumber)) {
            TheLog().Write(LogKind::Drop, "StoreFoundServer: reply of another print server", record.serialNumber);
            return 0;
        }
        std::lock_guard lock(m_mutex);
        if (!m_storedRecord) m_storedRecord.emplace(ServerRecord::CopyOf(record, kRecordTextUnits));
        return 1;
    };
    const int error = SLPFindQuelnds(handle.get(), kServiceType, kScope, predicate.c_str(), store, false, nullptr);
    if (error != SLP_OK && error != kNoAnswer) {
        TheLog().Write(LogKind::Err, "SLPDiscoverQuelnode failed", SlpErrorName(error));
    }
    CloseSLP(handle);
}

int DiscoverySession::GetServerAttributes(SrvAttr* record) {
    if (record == nullptr) return TAVRIN_BAD_SERIAL;
    const std::string serialNumber(record->serialNumber, strnlen(record->serialNumber, sizeof(record->serialNumber)));
    if (!IsSerialNumberText(serialNumber)) return TAVRIN_BAD_SERIAL;
    if (!BeginOperation(m_getBusy, m_getDone)) return TAVRIN_BUSY;

    int result = TAVRIN_NO_ANSWER;
    try {
        {
            std::lock_guard lock(m_mutex);
            m_storedRecord.reset();
        }
        std::jthread worker([this, &serialNumber] {
            try {
                GetAttributesThread(serialNumber);
            } catch (...) {
                TheLog().Write(LogKind::Err, "SLPDiscoverQuelnode failed", SlpErrorName(SLP_INTERNAL_SYSTEM_ERROR));
            }
        });
        worker.join();
        std::optional<ServerRecord> found;
        {
            std::lock_guard lock(m_mutex);
            found = std::move(m_storedRecord);
            m_storedRecord.reset();
        }
        if (found) result = CopyToCaller(found->Attr(), *record) ? TAVRIN_OK : TAVRIN_FIELD_TOO_SMALL;
    } catch (...) {
        TheLog().Write(LogKind::Err, "GetServerAttributes failed", SlpErrorName(SLP_INTERNAL_SYSTEM_ERROR));
    }
    EndOperation(m_getBusy, m_getDone);
    return result;
}

void DiscoverySession::SetAttributesThread(const IpConfigTexts& texts) {
    std::unique_ptr<SlpHandle> handle;
    if (OpenSLP(handle) != SLP_OK) return;
    std::optional<int> result;
    const int error = SLPQuelnodeIPConfig(handle.get(), kServiceType, kScope, "", &result, texts);
    if (error != SLP_OK && error != kNoAnswer && error != kResultRefused && error != kResultTwo) {
        TheLog().Write(LogKind::Err, "SLPSetQuelnodeIPConfig failed", SlpErrorName(error));
    }
    {
        std::lock_guard lock(m_mutex);
        m_setResult = result;
    }
    CloseSLP(handle);
}

int DiscoverySession::SetServerAttributes(const char16_t* password, const char* serialNumber, const char* ipAddress,
                                          const char* subnetMask, const char* gateway, int mode) {
    if (!BeginOperation(m_setBusy, m_setDone)) return TAVRIN_BUSY;
    int result = TAVRIN_NO_ANSWER;
    try {
        {
            std::lock_guard lock(m_mutex);
            m_setResult.reset();
        }
        // The password stays the caller's text, read only during this call.
        IpConfigTexts texts;
        texts.password = password == nullptr ? std::u16string_view() : std::u16string_view(password);
        texts.serialNumber = serialNumber;
        texts.ipAddress = ipAddress;
        texts.subnetMask = subnetMask;
        texts.gateway = gateway;
        texts.mode = mode;
        std::jthread worker([this, &texts] {
            try {
                SetAttributesThread(texts);
            } catch (...) {
                TheLog().Write(LogKind::Err, "SLPSetQuelnodeIPConfig failed", SlpErrorName(SLP_INTERNAL_SYSTEM_ERROR));
            }
        });
        worker.join();
        std::optional<int> stored;
        {
            std::lock_guard lock(m_mutex);
            stored = m_setResult;
            m_setResult.reset();
        }
        if (stored) {
            result = *stored == 0 ? TAVRIN_OK : *stored == 1 ? TAVRIN_REFUSED : *stored == 2 ? TAVRIN_RESULT_2
                                                                                             : TAVRIN_NO_ANSWER;
        }
    } catch (...) {
        TheLog().Write(LogKind::Err, "SetServerAttributes failed", SlpErrorName(SLP_INTERNAL_SYSTEM_ERROR));
    }
    EndOperation(m_setBusy, m_setDone);
    return result;
}

}  // namespace tavrin
