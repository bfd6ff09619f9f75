#pragma once
// The windows of this process, by id: what PostMessage and
// SendMessageTimeout use to reach a window of their own process without
// the socket, and what process exit cleans up. Any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::bus {

class WindowCore;

class LocalWindows {
public:
    // Lives as long as the process: windows may be destroyed by static
    // destructors after any other object of the library.
    static LocalWindows& Instance();

    void Add(std::shared_ptr<WindowCore> window);
    void Remove(std::uint64_t id);
    // The window if `id` is one of this process's and it still exists.
    std::shared_ptr<WindowCore> Find(std::uint64_t id) const;
    std::vector<std::shared_ptr<WindowCore>> OwnedBy(std::thread::id thread) const;
    // Removes the files of every window still open.
    void RemoveFilesAtExit() const;

private:
    mutable std::mutex m_mutex;  // guards m_windows, for every thread
    std::map<std::uint64_t, std::shared_ptr<WindowCore>> m_windows;
};

}  // namespace platform::bus
