#include "platform/registry/ChangeWatcher.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "platform/kernel/Kernel.h"
#include "platform/registry/Registry.h"

namespace platform::registry {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::atomic<bool> g_started{false};

bool Fires(const WatchRequest& watch, const Generations& now) {
    const Generations& armed = watch.armed;
    bool fires = false;
    if ((watch.filter & REG_NOTIFY_CHANGE_LAST_SET) != 0) {
        fires = fires || now.values != armed.values || (watch.subtree && now.subtreeValues != armed.subtreeValues);
    }
    if ((watch.filter & REG_NOTIFY_CHANGE_NAME) != 0) {
        fires = fires || now.names != armed.names || (watch.subtree && now.subtreeNames != armed.subtreeNames);
    }
    return fires;
}

// Joins the watcher when the process exits (or the library is unloaded).
struct JoinAtExit {
    ~JoinAtExit() { ChangeWatcher::Instance().Stop(); }
};

}  // namespace

ChangeWatcher& ChangeWatcher::Instance() {
    static ChangeWatcher* const watcher = new ChangeWatcher;  // never destroyed, see the header
    return *watcher;
}

bool ChangeWatcher::Started() { return g_started.load(); }

void ChangeWatcher::Arm(WatchRequest request) {
    static JoinAtExit joinAtExit;  // made before the thread, so destroyed while the kernel's state still lives
    std::lock_guard lock(m_mutex);
    m_watches.push_back({std::move(request), m_nextId++, false});
    g_started.store(true);
    if (!m_thread.joinable()) {
        m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    m_wake = true;
    m_changed.notify_all();
}

void ChangeWatcher::Forget(std::uintptr_t handle) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_watches, [handle](const Watch& watch) { return watch.request.handle == handle; });
}

void ChangeWatcher::Stop() {
    std::jthread thread;
    {
        std::lock_guard lock(m_mutex);
        m_watches.clear();
        thread = std::move(m_thread);
    }
    if (thread.joinable()) {
        thread.request_stop();  // wakes the stop-aware waits
        thread.join();
    }
}

bool ChangeWatcher::WaitForPass(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable()) return true;  // no watcher, nothing can fire
    // The pass under way may have taken its snapshot before this call:
    // wait for the one after it.
    const std::uint64_t target = m_passes + 2;
    ++m_passWaiters;
    m_wake = true;
    m_changed.notify_all();
    const bool done = m_changed.wait_for(lock, timeout, [&] { return m_passes >= target || !m_thread.joinable(); });
    --m_passWaiters;
    return done;
}

void ChangeWatcher::Run(std::stop_token stop) {
    WatchedHives hives;
    while (!stop.stop_requested()) {
        std::vector<Watch> watches;
        {
            std::unique_lock lock(m_mutex);
            if (m_watches.empty() && m_passWaiters == 0) {
                hives.clear();  // nothing to watch: close the connections
                m_changed.wait(lock, stop, [&] { return !m_watches.empty() || m_passWaiters > 0; });
            } else {
                m_changed.wait_for(lock, stop, kPollInterval, [&] { return m_wake; });
            }
            m_wake = false;
            if (stop.stop_requested()) break;
            watches = m_watches;
        }
        std::vector<std::uint64_t> fired;
        std::vector<std::uint64_t> checked;
        Look(watches, hives, fired, checked);
        {
            std::lock_guard lock(m_mutex);
            for (Watch& watch : m_watches) {
                if (std::find(checked.begin(), checked.end(), watch.id) != checked.end()) watch.checked = true;
            }
            // Signalled under the lock, so a key closed meanwhile (Forget)
            // never sees its watch fire afterwards.
            std::erase_if(m_watches, [&](const Watch& watch) {
                if (std::find(fired.begin(), fired.end(), watch.id) == fired.end()) return false;
                (void)SetEvent(watch.request.event);  // a closed event is the caller's choice: nothing to do
                return true;
            });
            ++m_passes;
        }
        m_changed.notify_all();
    }
}

void ChangeWatcher::Look(const std::vector<Watch>& watches, WatchedHives& hives, std::vector<std::uint64_t>& fired,
                         std::vector<std::uint64_t>& checked) {
    std::set<std::filesystem::path> inUse;
    for (const Watch& watch : watches) inUse.insert(watch.request.hive);
    std::erase_if(hives, [&](const auto& entry) { return inUse.count(entry.first) == 0; });

    for (const std::filesystem::path& file : inUse) {
        const auto first = std::find_if(watches.begin(), watches.end(),
                                        [&](const Watch& watch) { return watch.request.hive == file; });
        WatchedHive& watched = hives[file];
        if (!watched.hive) {
            auto opened = Hive::Open(file, first->request.kind, Hive::Use::Watch);
            if (!opened) continue;  // tried again on the next pass
            watched.hive = std::move(*opened);
            watched.versionKnown = false;
        }
        std::int64_t version = 0;
        if (watched.hive->DataVersion(version) != ERROR_SUCCESS) {
            watched.hive.reset();
            continue;
        }
        const bool anyNew = std::any_of(watches.begin(), watches.end(), [&](const Watch& watch) {
            return watch.request.hive == file && !watch.checked;
        });
        if (watched.versionKnown && version == watched.dataVersion && !anyNew) continue;
        watched.dataVersion = version;
        watched.versionKnown = true;
        for (const Watch& watch : watches) {
            if (watch.request.hive != file) continue;
            Generations now;
            const LONG result = watched.hive->ReadGenerations(watch.request.key, now);
            if (result == ERROR_KEY_DELETED || (result == ERROR_SUCCESS && Fires(watch.request, now))) {
                fired.push_back(watch.id);
            } else if (result == ERROR_SUCCESS) {
                checked.push_back(watch.id);
            } else {
                watched.versionKnown = false;  // read failed: look at the whole hive again next time
            }
        }
    }
}

}  // namespace platform::registry
