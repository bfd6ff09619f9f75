#pragma once
// Change notification across processes. A watch remembers its key's
// generation counters as they stood when it was armed; one thread per
// process, started by the first watch, looks every 10 ms through its own
// connection to each watched hive and signals the watch's event once the
// counters it cares about moved or the key is gone. Commits of any process
// (this one included) move the hive's `PRAGMA data_version`, so an idle
// look costs one query per hive. Watches are one-shot, as on Windows: a
// watch that fired is gone, and closing its key ends it unsignalled.
//
// The thread is stopped and joined by Stop(), which a static object also
// calls at exit; before that, nothing else this layer owns is torn down
// (the rest is never destroyed), so the order of exit handlers is safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/registry/Hive.h"
#include "platform/win/Types.h"

namespace platform::registry {

struct WatchRequest {
    std::uintptr_t handle = 0;  // the HKEY it belongs to
    std::filesystem::path hive;
    HiveKind kind = HiveKind::Machine;
    KeyId key = 0;
    DWORD filter = 0;
    bool subtree = false;
    HANDLE event = nullptr;
    Generations armed;
};

class ChangeWatcher {
public:
    static ChangeWatcher& Instance();
    // True when some watch was ever armed in this process (so closing a key
    // need not create the watcher).
    static bool Started();

    void Arm(WatchRequest request);
    // Ends the watches of a key that is being closed; none of them fires
    // after this returns.
    void Forget(std::uintptr_t handle);
    // Drops every watch unsignalled and joins the thread. A later Arm
    // starts it again.
    void Stop();
    // Blocks until a full look at the watches that began after this call
    // has ended. False on time-out.
    bool WaitForPass(std::chrono::milliseconds timeout);

private:
    struct Watch {
        WatchRequest request;
        std::uint64_t id = 0;
        bool checked = false;  // looked at once since it was armed
    };

    // One watcher thread's own connections, one per watched hive. Each
    // thread has its own (a stopping thread and its successor may overlap).
    struct WatchedHive {
        std::shared_ptr<Hive> hive;
        std::int64_t dataVersion = 0;
        bool versionKnown = false;
    };
    using WatchedHives = std::map<std::filesystem::path, WatchedHive>;

    ChangeWatcher() = default;
    void Run(std::stop_token stop);
    static void Look(const std::vector<Watch>& watches, WatchedHives& hives, std::vector<std::uint64_t>& fired,
                     std::vector<std::uint64_t>& checked);

    // Guards m_watches, m_nextId, m_passes, m_passWaiters, m_wake and
    // m_thread; taken by the API's threads and by the watcher thread.
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<Watch> m_watches;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_passes = 0;
    int m_passWaiters = 0;
    bool m_wake = false;
    std::jthread m_thread;
};

}  // namespace platform::registry
