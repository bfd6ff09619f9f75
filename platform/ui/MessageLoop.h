#pragma once
// The user-interface thread's message loop: tasks posted from any thread,
// per-window timers on an injectable clock, bus windows whose descriptors
// it watches, nested modal loops, and the quit request that ends them all.
//
// One loop per process. The thread that binds it (the application start,
// or a test) is the user-interface thread; everything that touches windows
// runs there. Any thread may Post; the task runs on the UI thread in the
// order posted. A backend does the waiting: the headless one polls an
// eventfd and the watched descriptors, the Qt one runs Qt's event loop, so
// widgets paint while the model's loop runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ui/AfxConstants.h"
#include "platform/win/Clock.h"
#include "platform/win/FileIo.h"

namespace platform::ui {

class LoopBackend {
public:
    virtual ~LoopBackend() = default;
    // Any thread: makes a Wait in progress (or the next) return.
    virtual void Wake() = 0;
    // UI thread: returns when woken, a watched descriptor is readable, or
    // after `timeout`.
    virtual void Wait(std::chrono::milliseconds timeout) = 0;
    virtual void Watch(int fd) = 0;
    virtual void Unwatch(int fd) = 0;
};

// Waits on an eventfd and the watched descriptors with poll.
class PollBackend final : public LoopBackend {
public:
    PollBackend();
    void Wake() override;
    void Wait(std::chrono::milliseconds timeout) override;
    void Watch(int fd) override;
    void Unwatch(int fd) override;

private:
    UniqueFd m_wake;
    std::mutex m_mutex;  // guards m_fds: the UI thread changes it, Wait reads it
    std::vector<int> m_fds;
};

class MessageLoop {
public:
    using Task = std::function<void()>;
    using TimerKey = std::uint64_t;  // a window's serial

    static MessageLoop& Instance();

    // Makes the calling thread the UI thread and (re)starts the loop with
    // the backend (nullptr: the poll backend) and clock (nullptr: the
    // default clock). Pending tasks and timers of an earlier binding are
    // dropped.
    void Bind(LoopBackend* backend, Clock* clock);
    // Drops tasks, timers and sources, and forgets the UI thread; posts made
    // afterwards are dropped (and answered as failures where they wait).
    void Unbind();
    bool IsBound() const;
    bool IsUiThread() const;

    // Any thread. False when no loop is bound (the task is dropped).
    bool Post(Task task);

    // UI thread. Runs posted tasks, due timers and messages of the watched
    // windows until `done` answers true, the quit was requested, or (when
    // given) `bound` of real time passed. True when `done` ended it.
    bool RunUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> bound = std::nullopt);
    // Runs everything that is ready now, repeatedly, until nothing is.
    void PumpUntilIdle();
    // One round: tasks posted so far, due timers, watched windows. True
    // when anything ran.
    bool DispatchReady();

    // Timers (UI thread). A periodic timer calls `fire` every `periodMs`
    // of the loop's clock; setting an existing (key, id) replaces it.
    void SetTimer(TimerKey key, UINT_PTR id, std::uint32_t periodMs, std::function<void()> fire);
    bool KillTimer(TimerKey key, UINT_PTR id);
    void KillTimers(TimerKey key);
    std::optional<std::uint64_t> NextTimerDueMs() const;
    Clock& LoopClock() const;

    // A descriptor the loop watches; `drain` takes what is ready without
    // blocking (UI thread; removed by RemoveSource).
    void AddSource(int fd, std::function<void()> drain);
    void RemoveSource(int fd);

    // Ends every RunUntil (the main loop included) as WM_QUIT does. Any thread.
    void Quit(int exitCode);
    bool QuitRequested() const { return m_quit.load(); }
    int ExitCode() const { return m_exitCode.load(); }
    void ClearQuit();

    // Called when a round found nothing to do, before waiting; true when it
    // did something (the scripted host runs its script steps here).
    void SetIdleHook(std::function<bool()> hook);

    // The depth of nested RunUntil calls now.
    int Depth() const { return m_depth; }

private:
    MessageLoop() = default;
    bool FireDueTimers();
    bool DrainSources();

    struct Timer {
        std::uint32_t periodMs = 0;
        std::uint64_t dueMs = 0;
        std::function<void()> fire;
    };

    mutable std::mutex m_mutex;  // guards m_tasks, m_backend and m_uiThread, for every thread
    std::deque<Task> m_tasks;
    LoopBackend* m_backend = nullptr;
    std::thread::id m_uiThread;
    bool m_bound = false;

    // UI thread only.
    std::unique_ptr<PollBackend> m_ownBackend;
    Clock* m_clock = nullptr;
    std::map<std::pair<TimerKey, UINT_PTR>, Timer> m_timers;
    std::map<int, std::function<void()>> m_sources;
    std::function<bool()> m_idleHook;
    int m_depth = 0;

    std::atomic<bool> m_quit{false};
    std::atomic<int> m_exitCode{0};
};

// Waits until `done` answers true or `timeoutMs` passed, running the loop
// meanwhile when called on the UI thread (so workers that post to it, show
// message boxes or send to its windows are answered). On another thread it
// checks `done` every 10 ms. True when `done` ended the wait.
bool WaitPumping(const std::function<bool()>& done, DWORD timeoutMs);

}  // namespace platform::ui
