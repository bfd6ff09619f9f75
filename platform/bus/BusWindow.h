#pragma once
// A top-level window on the bus: it has a class name and a title that other
// processes find with FindWindow, and it receives the messages posted or
// sent to its handle and every broadcast its user (or root) makes.
//
// The thread that creates a window owns it: only that thread takes its
// messages, runs its window procedure and destroys it; no thread of the
// library ever calls the procedure. Messages from one sender arrive in the
// order sent. Any thread may post to it (PostMessage).
//
// Two ways to run it:
// - In a user-interface loop: watch PollDescriptor() (readable while a
//   message may be waiting), then call TakeMessage until it returns false,
//   filter what it gives and Dispatch the rest.
// - Without one: PumpMessages(timeout) in a loop, until it reports WM_QUIT.
//
// Destroying the window (Destroy or the destructor) removes its files; what
// was still queued is dropped, and a sender waiting for an answer learns
// that the window is gone. Process exit removes the files of windows left.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "platform/bus/Bus.h"
#include "platform/win/Result.h"

namespace platform {

namespace bus {
class WindowCore;
}

class BusWindow {
public:
    // The window procedure: its answer goes back to a sender that waits in
    // SendMessageTimeout. An empty procedure answers 0 to everything.
    using WindowProc = std::function<LRESULT(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;

    struct PumpResult {
        int dispatched = 0;    // posted messages handed to the procedure
        bool quit = false;     // WM_QUIT was taken; later messages stay queued
        WPARAM exitCode = 0;   // its wParam
    };

    // In the current machine root's bus folder. Class and title may be
    // empty, at most 1024 bytes each (ERROR_INVALID_PARAMETER beyond).
    [[nodiscard]] static Result<BusWindow, DWORD> Create(std::string_view className, std::string_view title,
                                                         WindowProc proc);

    BusWindow() = default;
    BusWindow(BusWindow&& other) noexcept;
    BusWindow& operator=(BusWindow&& other) noexcept;
    BusWindow(const BusWindow&) = delete;
    BusWindow& operator=(const BusWindow&) = delete;
    ~BusWindow();

    // nullptr for an empty or destroyed window.
    HWND Handle() const;
    // -1 for an empty or destroyed window.
    int PollDescriptor() const;

    // The next posted message, without waiting. Sent messages found on the
    // way are answered by calling the procedure, as PeekMessage does.
    // False when nothing is posted.
    [[nodiscard]] bool TakeMessage(MSG& message);
    // Calls the procedure with the message.
    LRESULT Dispatch(const MSG& message);

    // Waits up to `timeout` until a message may be waiting; false after
    // the time-out or when `stop` is requested (seen within 100 ms).
    [[nodiscard]] bool WaitForMessage(std::chrono::milliseconds timeout, std::stop_token stop = {});
    // Waits like WaitForMessage, then takes and dispatches every posted
    // message waiting, up to and not including WM_QUIT.
    PumpResult PumpMessages(std::chrono::milliseconds timeout, std::stop_token stop = {});

    // Changes the title that FindWindow matches.
    [[nodiscard]] bool SetTitle(std::string_view title);

    void Destroy();

private:
    explicit BusWindow(std::shared_ptr<bus::WindowCore> core);

    std::shared_ptr<bus::WindowCore> m_core;
};

}  // namespace platform
