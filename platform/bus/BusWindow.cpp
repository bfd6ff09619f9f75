#include "platform/bus/BusWindow.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/bus/WindowCore.h"

namespace platform {
namespace {

constexpr std::chrono::milliseconds kStopSlice{100};

}  // namespace

Result<BusWindow, DWORD> BusWindow::Create(std::string_view className, std::string_view title, WindowProc proc) {
    auto core = bus::WindowCore::Create(className, title, std::move(proc));
    if (!core) return Unexpected<DWORD>(core.error());
    return BusWindow(std::move(*core));
}

BusWindow::BusWindow(std::shared_ptr<bus::WindowCore> core) : m_core(std::move(core)) {}

BusWindow::BusWindow(BusWindow&& other) noexcept = default;

BusWindow& BusWindow::operator=(BusWindow&& other) noexcept {
    if (this != &other) {
        Destroy();
        m_core = std::move(other.m_core);
    }
    return *this;
}

BusWindow::~BusWindow() { Destroy(); }

HWND BusWindow::Handle() const { return m_core && !m_core->Destroyed() ? m_core->Handle() : nullptr; }

int BusWindow::PollDescriptor() const { return m_core && !m_core->Destroyed() ? m_core->PollDescriptor() : -1; }

bool BusWindow::TakeMessage(MSG& message) { return m_core && m_core->TakeMessage(message); }

LRESULT BusWindow::Dispatch(const MSG& message) {
    return m_core ? m_core->Call(message.message, message.wParam, message.lParam) : 0;
}

bool BusWindow::WaitForMessage(std::chrono::milliseconds timeout, std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const int fd = PollDescriptor();
        if (fd < 0 || stop.stop_requested()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto slice = std::clamp(left, std::chrono::milliseconds(0), kStopSlice);
        pollfd item{fd, POLLIN, 0};
        const int ready = ::poll(&item, 1, static_cast<int>(slice.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        if (left <= std::chrono::milliseconds(0)) return false;
    }
}

BusWindow::PumpResult BusWindow::PumpMessages(std::chrono::milliseconds timeout, std::stop_token stop) {
    PumpResult result;
    if (!WaitForMessage(timeout, stop)) return result;
    MSG message;
    while (!stop.stop_requested() && TakeMessage(message)) {
        if (message.message == WM_QUIT) {
            result.quit = true;
            result.exitCode = message.wParam;
            break;
        }
        Dispatch(message);
        ++result.dispatched;
    }
    return result;
}

bool BusWindow::SetTitle(std::string_view title) { return m_core && m_core->SetTitle(title); }

void BusWindow::Destroy() {
    if (!m_core) return;
    m_core->Destroy();
    m_core.reset();
}

}  // namespace platform
