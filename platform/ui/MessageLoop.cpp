#include "platform/ui/MessageLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace platform::ui {

namespace {
constexpr std::chrono::milliseconds kIdleSlice(50);
}

PollBackend::PollBackend() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void PollBackend::Wake() {
    const std::uint64_t one = 1;
    if (m_wake.Valid()) (void)!::write(m_wake.Get(), &one, sizeof one);
}

void PollBackend::Wait(std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    fds.push_back({m_wake.Get(), POLLIN, 0});
    {
        std::lock_guard lock(m_mutex);
        for (const int fd : m_fds) fds.push_back({fd, POLLIN, 0});
    }
    const int ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 1000));
    if (::poll(fds.data(), fds.size(), ms) > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(m_wake.Get(), &count, sizeof count);
    }
}

void PollBackend::Watch(int fd) {
    std::lock_guard lock(m_mutex);
    m_fds.push_back(fd);
}

void PollBackend::Unwatch(int fd) {
    std::lock_guard lock(m_mutex);
    std::erase(m_fds, fd);
}

MessageLoop& MessageLoop::Instance() {
    static MessageLoop* loop = new MessageLoop();  // lives as long as the process; windows may outlive statics
    return *loop;
}

void MessageLoop::Bind(LoopBackend* backend, Clock* clock) {
    if (backend == nullptr) {
        if (!m_ownBackend) m_ownBackend = std::make_unique<PollBackend>();
        backend = m_ownBackend.get();
    }
    {
        std::lock_guard lock(m_mutex);
        m_tasks.clear();
        m_backend = backend;
        m_uiThread = std::this_thread::get_id();
        m_bound = true;
    }
    m_clock = clock;
    m_timers.clear();
    m_sources.clear();
    m_idleHook = nullptr;
    m_depth = 0;
    m_quit = false;
    m_exitCode = 0;
}

void MessageLoop::Unbind() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_tasks);
        m_backend = nullptr;
        m_uiThread = {};
        m_bound = false;
    }
    m_timers.clear();
    m_sources.clear();
    m_idleHook = nullptr;
    // The dropped tasks are destroyed here, outside the lock: their
    // captures may post or wake waiters.
}

bool MessageLoop::IsBound() const {
    std::lock_guard lock(m_mutex);
    return m_bound;
}

bool MessageLoop::IsUiThread() const {
    std::lock_guard lock(m_mutex);
    return m_bound && m_uiThread == std::this_thread::get_id();
}

bool MessageLoop::Post(Task task) {
    LoopBackend* backend;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bound) return false;
        m_tasks.push_back(std::move(task));
        backend = m_backend;
    }
    backend->Wake();
    return true;
}

Clock& MessageLoop::LoopClock() const { return m_clock != nullptr ? *m_clock : DefaultClock(); }

bool MessageLoop::DispatchReady() {
    bool any = false;
    // As many tasks as were posted before this round, so one that posts
    // again does not starve timers and windows. Each is taken from the
    // queue as it runs: a task that opens a modal loop leaves the rest for
    // that loop to run.
    std::size_t count;
    {
        std::lock_guard lock(m_mutex);
        count = m_tasks.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) break;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
        any = true;
    }
    any = FireDueTimers() || any;
    any = DrainSources() || any;
    return any;
}

bool MessageLoop::FireDueTimers() {
    const std::uint64_t now = LoopClock().NowMs();
    std::vector<std::pair<TimerKey, UINT_PTR>> due;
    for (auto& [key, timer] : m_timers) {
        if (timer.dueMs <= now) due.push_back(key);
    }
    for (const auto& key : due) {
        auto found = m_timers.find(key);
        if (found == m_timers.end()) continue;  // killed by an earlier one
        found->second.dueMs = now + std::max<std::uint32_t>(found->second.periodMs, 1);
        auto fire = found->second.fire;  // the call may kill or replace the timer
        fire();
    }
    return !due.empty();
}

bool MessageLoop::DrainSources() {
    if (m_sources.empty()) return false;
    std::vector<pollfd> fds;
    for (const auto& [fd, drain] : m_sources) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 0) <= 0) return false;
    bool any = false;
    for (const auto& entry : fds) {
        if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
        auto found = m_sources.find(entry.fd);
        if (found == m_sources.end()) continue;
        auto drain = found->second;
        drain();
        any = true;
    }
    return any;
}

void MessageLoop::PumpUntilIdle() {
    // Bounded, so a task that always reposts itself cannot hang a test.
    for (int round = 0; round < 10000 && DispatchReady(); ++round) {
    }
}

bool MessageLoop::RunUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> bound) {
    const auto start = std::chrono::steady_clock::now();
    ++m_depth;
    bool finished = false;
    while (true) {
        if (done()) {
            finished = true;
            break;
        }
        if (m_quit) break;
        if (bound && std::chrono::steady_clock::now() - start >= *bound) break;
        if (DispatchReady()) continue;
        if (m_idleHook && m_idleHook()) continue;
        // `done` may turn true by another thread's hand without a post:
        // the wait is short enough that it is seen soon.
        std::chrono::milliseconds wait(kIdleSlice);
        if (const auto next = NextTimerDueMs()) {
            const std::uint64_t now = LoopClock().NowMs();
            wait = std::chrono::milliseconds(*next > now ? std::min<std::uint64_t>(*next - now, kIdleSlice.count()) : 0);
        }
        if (bound) {
            const auto left = *bound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start);
            wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
        }
        LoopBackend* backend;
        {
            std::lock_guard lock(m_mutex);
            backend = m_backend;
            if (!m_tasks.empty()) continue;
        }
        backend->Wait(wait);
    }
    --m_depth;
    return finished;
}

void MessageLoop::SetTimer(TimerKey key, UINT_PTR id, std::uint32_t periodMs, std::function<void()> fire) {
    Timer timer;
    timer.periodMs = periodMs;
    timer.dueMs = LoopClock().NowMs() + periodMs;
    timer.fire = std::move(fire);
    m_timers[{key, id}] = std::move(timer);
}

bool MessageLoop::KillTimer(TimerKey key, UINT_PTR id) { return m_timers.erase({key, id}) > 0; }

void MessageLoop::KillTimers(TimerKey key) {
    std::erase_if(m_timers, [key](const auto& entry) { return entry.first.first == key; });
}

std::optional<std::uint64_t> MessageLoop::NextTimerDueMs() const {
    std::optional<std::uint64_t> next;
    for (const auto& [key, timer] : m_timers) {
        if (!next || timer.dueMs < *next) next = timer.dueMs;
    }
    return next;
}

void MessageLoop::AddSource(int fd, std::function<void()> drain) {
    m_sources[fd] = std::move(drain);
    std::lock_guard lock(m_mutex);
    if (m_backend != nullptr) m_backend->Watch(fd);
}

void MessageLoop::RemoveSource(int fd) {
    m_sources.erase(fd);
    std::lock_guard lock(m_mutex);
    if (m_backend != nullptr) m_backend->Unwatch(fd);
}

void MessageLoop::Quit(int exitCode) {
    m_exitCode = exitCode;
    m_quit = true;
    std::lock_guard lock(m_mutex);
    if (m_backend != nullptr) m_backend->Wake();
}

void MessageLoop::ClearQuit() { m_quit = false; }

void MessageLoop::SetIdleHook(std::function<bool()> hook) { m_idleHook = std::move(hook); }

bool WaitPumping(const std::function<bool()>& done, DWORD timeoutMs) {
    auto& loop = MessageLoop::Instance();
    const std::chrono::milliseconds bound(timeoutMs == INFINITE ? 24L * 3600 * 1000 : timeoutMs);
    if (loop.IsUiThread()) {
        const bool quit = loop.QuitRequested();
        // A wait inside a quitting loop still waits for its worker: clear the
        // request for the wait and restore it afterwards.
        if (quit) loop.ClearQuit();
        const bool finished = loop.RunUntil(done, bound);
        if (quit || loop.QuitRequested()) loop.Quit(loop.ExitCode());
        return finished;
    }
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace platform::ui
