#pragma once
// For tests that wait on another process's files: re-checks a condition
// each time an entry of a folder is created, written, renamed or removed,
// until it holds or the time-out passes. No sleeping: inotify wakes it.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/win/FileIo.h"

namespace platform::ui::testing {

inline bool WaitForFolder(const std::filesystem::path& folder, const std::function<bool()>& ready,
                          std::chrono::milliseconds timeout) {
    platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!watch.Valid()) return ready();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::inotify_add_watch(watch.Get(), folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_DELETE);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (ready()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{watch.Get(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            while (::read(watch.Get(), events, sizeof events) > 0) {
            }
        }
    }
}

}  // namespace platform::ui::testing
