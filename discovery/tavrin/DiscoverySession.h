#pragma once
// The library's one state object between InitDLL and UnInitDLL: the
// search, get and set operations, each on a worker thread of its own with
// its own SLP core handle. Callers' threads enter through the exports; the
// search callback runs on the search thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "discovery/tavrin/ServerRecord.h"
#include "discovery/tavrin/SlpCore.h"
#include "discovery/tavrin/Tavrin.h"

namespace tavrin {

inline constexpr std::uint64_t kBusyWaitMs = 18000;

class DiscoverySession {
public:
    DiscoverySession(int flags, const CoreEnvironment& environment, std::uint64_t busyWaitMs = kBusyWaitMs);
    // Stops a running search and joins its thread.
    ~DiscoverySession();
    DiscoverySession(const DiscoverySession&) = delete;
    DiscoverySession& operator=(const DiscoverySession&) = delete;

    // Opens the core once and closes it again: false when it cannot open.
    bool ProbeCore();

    int StartSearch(int typeMask, TavrinSearchCallback callback);
    int SearchesRunning();
    int StopSearch();
    int GetServerAttributes(SrvAttr* record);
    int SetServerAttributes(const char16_t* password, const char* serialNumber, const char* ipAddress,
                            const char* subnetMask, const char* gateway, int mode);

    // Stops and joins the search (not from the search thread itself).
    void Shutdown();
    bool OnSearchThread();

private:
    void SearchThread(std::stop_token stop, std::uint64_t generation, int typeMask, TavrinSearchCallback callback);
    void GetAttributesThread(const std::string& serialNumber);
    void SetAttributesThread(const IpConfigTexts& texts);
    int OpenSLP(std::unique_ptr<SlpHandle>& handle);
    void CloseSLP(std::unique_ptr<SlpHandle>& handle);
    // Waits (at most the busy wait) until the operation is free and takes it.
    bool BeginOperation(bool& busy, std::condition_variable& done);
    void EndOperation(bool& busy, std::condition_variable& done);

    const int m_flags;
    const CoreEnvironment& m_environment;
    const std::uint64_t m_busyWaitMs;

    // Guards the state word, the search generation and thread, the busy
    // flags, the kept record and the set's result; taken by the callers'
    // threads and the workers for short reads and writes only, never
    // across a network wait or a callback.
    std::mutex m_mutex;
    std::condition_variable m_getDone;
    std::condition_variable m_setDone;
    int m_stateWord = 0;                 // bit 0: a search runs
    std::uint64_t m_searchGeneration = 0;  // which search the bit belongs to
    std::jthread m_searchThread;
    std::thread::id m_searchThreadId;
    bool m_getBusy = false;
    bool m_setBusy = false;
    std::optional<ServerRecord> m_storedRecord;
    std::optional<int> m_setResult;
};

}  // namespace tavrin
