#include "platform/bus/LocalWindows.h"

#include <unistd.h>

#include "platform/bus/BusFolder.h"
#include "platform/bus/WindowCore.h"

namespace platform::bus {
namespace {

// Windows the program did not destroy before exit leave no files behind.
struct ExitCleaner {
    ~ExitCleaner() { LocalWindows::Instance().RemoveFilesAtExit(); }
} g_exitCleaner;

}  // namespace

LocalWindows& LocalWindows::Instance() {
    static auto* instance = new LocalWindows();
    return *instance;
}

void LocalWindows::Add(std::shared_ptr<WindowCore> window) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = window->Id();
    m_windows[id] = std::move(window);
}

void LocalWindows::Remove(std::uint64_t id) {
    std::shared_ptr<WindowCore> removed;  // released after the lock
    std::lock_guard lock(m_mutex);
    if (const auto found = m_windows.find(id); found != m_windows.end()) {
        removed = std::move(found->second);
        m_windows.erase(found);
    }
}

std::shared_ptr<WindowCore> LocalWindows::Find(std::uint64_t id) const {
    if (ProcessOfWindow(id) != static_cast<std::uint32_t>(::getpid())) return nullptr;
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(id);
    return found == m_windows.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<WindowCore>> LocalWindows::OwnedBy(std::thread::id thread) const {
    std::vector<std::shared_ptr<WindowCore>> owned;
    std::lock_guard lock(m_mutex);
    for (const auto& [id, window] : m_windows) {
        if (window->Owner() == thread) owned.push_back(window);
    }
    return owned;
}

void LocalWindows::RemoveFilesAtExit() const {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, window] : m_windows) window->RemoveFilesAtExit();
}

}  // namespace platform::bus
