#include "platform/bus/tests/BusTestSupport.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/bus/BusFolder.h"
#include "platform/bus/BusLog.h"
#include "platform/testing/BuildTree.h"
#include "platform/win/MachineRoot.h"

namespace platform::bus::testing {

std::unique_ptr<ChildProcess> StartHelper(const std::vector<std::string>& arguments) {
    auto child = std::make_unique<ChildProcess>(platform::testing::BuildProgram("quillon_bus_helper"), arguments);
    if (!child->Started()) {
        ADD_FAILURE() << "cannot start the bus helper: " << child->StartError();
        return nullptr;
    }
    return child;
}

LogCapture::LogCapture() {
    SetBusLogSink([this](std::string_view line) {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(line);
    });
}

LogCapture::~LogCapture() { SetBusLogSink({}); }

bool LogCapture::Contains(std::string_view text) const { return Count(text) > 0; }

std::size_t LogCapture::Count(std::string_view text) const {
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto& line : m_lines) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

std::string LogCapture::All() const {
    std::lock_guard lock(m_mutex);
    std::string all;
    for (const auto& line : m_lines) all += line + "\n";
    return all;
}

HWND HandleFromText(std::string_view text) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(std::string(text).c_str(), nullptr, 16)));
}

std::string HandleText(HWND window) { return WindowIdText(WindowOfHandle(window)); }

std::filesystem::path BusFolderPath() { return FolderPath(Folder::Run) / "bus"; }

std::filesystem::path SocketPath(HWND window) {
    return BusFolderPath() / BusFolder::SocketName(WindowOfHandle(window));
}

bool Readable(const BusWindow& window, std::chrono::milliseconds timeout) {
    pollfd item{window.PollDescriptor(), POLLIN, 0};
    return ::poll(&item, 1, static_cast<int>(timeout.count())) > 0;
}

bool TakeWithin(BusWindow& window, MSG& message, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (window.TakeMessage(message)) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !window.WaitForMessage(left)) return false;
    }
}

std::future<SendOutcome> SendInBackground(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs,
                                          UINT flags) {
    return std::async(std::launch::async, [=] {
        SendOutcome outcome;
        SetLastError(0);
        outcome.returned = SendMessageTimeout(window, message, wParam, lParam, flags, timeoutMs, &outcome.result);
        outcome.error = GetLastError();
        return outcome;
    });
}

}  // namespace platform::bus::testing
