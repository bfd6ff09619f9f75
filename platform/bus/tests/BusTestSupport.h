#pragma once
// Small pieces the bus tests share: the helper program, captured log
// lines, handle text as the helper prints it, and waiting on a window's
// descriptor.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus/Bus.h"
#include "platform/bus/BusWindow.h"
#include "platform/testing/ChildProcess.h"

namespace platform::bus::testing {

using platform::testing::ChildProcess;

// Starts the build's bus helper program with `arguments`; nullptr (with a
// test failure) when it cannot.
std::unique_ptr<ChildProcess> StartHelper(const std::vector<std::string>& arguments);

// Collects the bus's log lines while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool Contains(std::string_view text) const;
    std::size_t Count(std::string_view text) const;
    std::string All() const;

private:
    mutable std::mutex m_mutex;  // guards m_lines; the bus logs from any thread
    std::vector<std::string> m_lines;
};

HWND HandleFromText(std::string_view text);
std::string HandleText(HWND window);
std::filesystem::path BusFolderPath();
std::filesystem::path SocketPath(HWND window);

// Whether the window's descriptor is readable within `timeout`.
bool Readable(const BusWindow& window, std::chrono::milliseconds timeout);

// Waits up to `timeout` for the next posted message, answering sent ones.
bool TakeWithin(BusWindow& window, MSG& message, std::chrono::milliseconds timeout);

// SendMessageTimeout on a thread of its own. `result` starts at
// kUntouched, so a failure that writes it shows.
inline constexpr DWORD_PTR kUntouched = 77;
struct SendOutcome {
    LRESULT returned = 0;
    DWORD error = 0;
    DWORD_PTR result = kUntouched;
};
std::future<SendOutcome> SendInBackground(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs,
                                          UINT flags = SMTO_NORMAL);

}  // namespace platform::bus::testing
