// The bus between processes: the helper program plays the other programs
// of the suite in the same machine root.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "platform/bus/Bus.h"
#include "platform/bus/BusWindow.h"
#include "platform/bus/tests/BusTestSupport.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/MachineRoot.h"

namespace platform::bus {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::StartHelper;
using testing::HandleFromText;
using testing::LogCapture;
using testing::TakeWithin;

constexpr auto kLineTimeout = 30s;

class BusCrossProcessTest : public platform::testing::MachineRootTest {
protected:
    // A helper window; its handle goes to `handle`.
    static std::unique_ptr<ChildProcess> StartWindow(std::vector<std::string> arguments, HWND& handle) {
        arguments.insert(arguments.begin(), "window");
        auto child = StartHelper(arguments);
        if (!child) return nullptr;
        const auto ready = child->WaitForLine("ready ", kLineTimeout);
        EXPECT_TRUE(ready) << "helper window did not start";
        handle = ready ? HandleFromText(*ready) : nullptr;
        return child;
    }

    static std::string Got(UINT message, WPARAM wParam, LPARAM lParam) {
        return std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam);
    }

    // Runs a helper command to its end while this thread keeps `window`'s
    // messages flowing; gives its first line.
    static std::optional<std::string> RunPumping(const std::vector<std::string>& arguments, BusWindow& window) {
        auto child = StartHelper(arguments);
        if (!child) return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + kLineTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto line = child->ReadLine(20ms)) return line;
            window.PumpMessages(20ms);
        }
        return std::nullopt;
    }
};

TEST_F(BusCrossProcessTest, BroadcastReachesEveryProcessAndTheSendersOwnWindows) {
    const UINT message = RegisterWindowMessage("QuillonRemoveTaskbarIcon");
    ASSERT_NE(message, 0u);
    HWND firstHandle = nullptr;
    HWND secondHandle = nullptr;
    auto first = StartWindow({"Pennick"}, firstHandle);
    auto second = StartWindow({"Ostrel"}, secondHandle);
    ASSERT_TRUE(first && second);
    auto own = BusWindow::Create("", "Quillon", {});
    ASSERT_TRUE(own);

    ASSERT_TRUE(PostMessage(HWND_BROADCAST, message, 1, 2));
    EXPECT_TRUE(first->WaitForLine("got " + Got(message, 1, 2), kLineTimeout));
    EXPECT_TRUE(second->WaitForLine("got " + Got(message, 1, 2), kLineTimeout));
    MSG taken;
    ASSERT_TRUE(TakeWithin(*own, taken, 5s));
    EXPECT_EQ(taken.message, message);
    EXPECT_EQ(taken.hwnd, own->Handle());

    // And from another process: the helper's broadcast reaches this one,
    // the other helper, and the sender's own window.
    const UINT quit = RegisterWindowMessage("QuillonQuitCoralt");
    auto sender = StartHelper({"broadcast", "QUILLONQUITCORALT", "0", "0"});
    ASSERT_TRUE(sender);
    EXPECT_TRUE(sender->WaitForLine("done", kLineTimeout));
    EXPECT_TRUE(first->WaitForLine("got " + Got(quit, 0, 0), kLineTimeout));
    EXPECT_TRUE(second->WaitForLine("got " + Got(quit, 0, 0), kLineTimeout));
    ASSERT_TRUE(TakeWithin(*own, taken, kLineTimeout));
    EXPECT_EQ(taken.message, quit);
}

TEST_F(BusCrossProcessTest, WindowOfAKilledProcessIsSkippedAndCleanedUp) {
    const UINT message = RegisterWindowMessage("QuillonStopOstrel");
    HWND deadHandle = nullptr;
    HWND liveHandle = nullptr;
    auto dead = StartWindow({"Killed"}, deadHandle);
    auto live = StartWindow({"Alive"}, liveHandle);
    ASSERT_TRUE(dead && live);
    dead->Kill();
    ASSERT_TRUE(dead->Wait(kLineTimeout));
    const auto leftover = testing::SocketPath(deadHandle);
    ASSERT_TRUE(std::filesystem::exists(leftover)) << "a killed process cannot clean up";

    LogCapture log;
    EXPECT_TRUE(PostMessage(HWND_BROADCAST, message, 3, 4));
    EXPECT_TRUE(live->WaitForLine("got " + Got(message, 3, 4), kLineTimeout));
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_FALSE(std::filesystem::exists(leftover.parent_path() / (leftover.stem().string() + ".info")));
    EXPECT_TRUE(log.Contains("it is gone")) << log.All();

    EXPECT_FALSE(IsWindow(deadHandle));
    SetLastError(0);
    EXPECT_FALSE(PostMessage(deadHandle, message, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(FindWindow(nullptr, "Killed"), nullptr);
    EXPECT_TRUE(IsWindow(liveHandle));
}

TEST_F(BusCrossProcessTest, FindWindowLeavesOutAKilledProcessesWindow) {
    HWND deadHandle = nullptr;
    auto dead = StartWindow({"VELK Quillon coralt"}, deadHandle);
    ASSERT_TRUE(dead);
    EXPECT_EQ(FindWindow(nullptr, "VELK Quillon coralt"), deadHandle);
    dead->Kill();
    ASSERT_TRUE(dead->Wait(kLineTimeout));
    EXPECT_EQ(FindWindow(nullptr, "VELK Quillon coralt"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(testing::SocketPath(deadHandle)));
}

TEST_F(BusCrossProcessTest, ProcessExitRemovesTheWindowsItLeftOpen) {
    HWND handle = nullptr;
    auto helper = StartWindow({"--mute", "Left open"}, handle);
    ASSERT_TRUE(helper);
    ASSERT_TRUE(std::filesystem::exists(testing::SocketPath(handle)));
    helper->CloseInput();
    const auto status = helper->Wait(kLineTimeout);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(testing::BusFolderPath()));
}

TEST_F(BusCrossProcessTest, SenderNeverBlocksOnAReceiverThatDoesNotRead) {
    const UINT message = RegisterWindowMessage("QuillonCoraltNotification");
    HWND muteHandle = nullptr;
    HWND liveHandle = nullptr;
    auto mute = StartWindow({"--mute", "Mute"}, muteHandle);
    auto live = StartWindow({"Live"}, liveHandle);
    ASSERT_TRUE(mute && live);
    auto own = BusWindow::Create("", "Own", {});
    ASSERT_TRUE(own);

    LogCapture log;
    constexpr int kBurst = 300;  // far beyond a datagram queue
    auto burst = std::async(std::launch::async, [message] {
        for (int i = 0; i < kBurst; ++i) {
            if (!PostMessage(HWND_BROADCAST, message, static_cast<WPARAM>(i), 0)) return false;
        }
        return true;
    });
    ASSERT_EQ(burst.wait_for(60s), std::future_status::ready) << "the broadcaster blocked";
    EXPECT_TRUE(burst.get());
    EXPECT_TRUE(log.Contains("dropped: its queue is full")) << "no drop logged";

    SetLastError(0);
    EXPECT_FALSE(PostMessage(muteHandle, message, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);

    // The sender's own window is not bound by a datagram queue: all arrived, in order.
    for (int i = 0; i < kBurst; ++i) {
        MSG taken;
        ASSERT_TRUE(own->TakeMessage(taken)) << i;
        EXPECT_EQ(taken.wParam, static_cast<WPARAM>(i));
    }
    // A reading receiver keeps getting messages after the flood: while its
    // queue is full, each line it prints means it took one off.
    while (!PostMessage(liveHandle, message, 1000, 1)) {
        ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
        ASSERT_TRUE(live->WaitForLine("got ", kLineTimeout)) << "the live receiver stopped reading";
    }
    EXPECT_TRUE(live->WaitForLine("got " + Got(message, 1000, 1), kLineTimeout));
}

TEST_F(BusCrossProcessTest, FindWindowAndPostMessageAcrossProcesses) {
    const UINT message = RegisterWindowMessage("QuillonCoraltGetNotification");
    HWND handle = nullptr;
    auto coralt = StartWindow({"--class", "#32770", "VELK Quillon coralt"}, handle);
    ASSERT_TRUE(coralt);
    EXPECT_EQ(FindWindow(nullptr, "velk quillon CORALT"), handle);
    EXPECT_EQ(FindWindow("#32770", "VELK Quillon coralt"), handle);
    EXPECT_EQ(FindWindow("Other", "VELK Quillon coralt"), nullptr);
    EXPECT_TRUE(IsWindow(handle));
    ASSERT_TRUE(PostMessage(handle, message, 5, -6));
    EXPECT_TRUE(coralt->WaitForLine("got " + Got(message, 5, -6), kLineTimeout));
    ASSERT_TRUE(PostMessage(handle, WM_QUIT, 0, 0));
    EXPECT_TRUE(coralt->WaitForLine("quit", kLineTimeout));
    ASSERT_TRUE(coralt->Wait(kLineTimeout));

    // The other way: a helper finds this process's window by title.
    auto own = BusWindow::Create("", "VELK Quillon", {});
    ASSERT_TRUE(own);
    auto poster = StartHelper({"post", "velk quillon", "Launch Quillon Options Dlg", "9", "8"});
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->ReadLine(kLineTimeout), "posted");
    MSG taken;
    ASSERT_TRUE(TakeWithin(*own, taken, kLineTimeout));
    EXPECT_EQ(taken.message, RegisterWindowMessage("Launch Quillon Options Dlg"));
    EXPECT_EQ(taken.wParam, 9u);
    EXPECT_EQ(taken.lParam, 8);
}

TEST_F(BusCrossProcessTest, SendMessageTimeoutAcrossProcesses) {
    const UINT message = RegisterWindowMessage("QuillonTestQuery");
    HWND answering = nullptr;
    HWND mute = nullptr;
    auto answerer = StartWindow({"Answerer"}, answering);
    auto silent = StartWindow({"--mute", "Silent"}, mute);
    ASSERT_TRUE(answerer && silent);

    DWORD_PTR result = 0;
    ASSERT_NE(SendMessageTimeout(answering, message, 40, 2, SMTO_NORMAL, 30000, &result), 0) << GetLastError();
    EXPECT_EQ(result, 42u);

    const auto late = testing::SendInBackground(mute, message, 1, 1, 200).get();
    EXPECT_EQ(late.returned, 0);
    EXPECT_EQ(late.error, ERROR_TIMEOUT);
    EXPECT_EQ(late.result, testing::kUntouched);

    // A receiver that dies while the sender waits ends the wait.
    auto waiting = testing::SendInBackground(mute, message, 1, 1, 60000);
    silent->Kill();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    const auto gone = waiting.get();
    EXPECT_EQ(gone.returned, 0);
    EXPECT_EQ(gone.error, ERROR_INVALID_WINDOW_HANDLE);

    // A helper sends to this process's window and gets its procedure's answer.
    auto own = BusWindow::Create("", "Asked", [](HWND, UINT, WPARAM wParam, LPARAM lParam) {
        return static_cast<LRESULT>(wParam) * lParam;
    });
    ASSERT_TRUE(own);
    EXPECT_EQ(RunPumping({"send", "Asked", "QuillonTestQuery", "6", "7", "30000"}, *own), "result 42");
    // A broadcast send comes back once every window answered or the time ran out.
    EXPECT_NE(SendMessageTimeout(HWND_BROADCAST, message, 2, 3, SMTO_NORMAL, 500, nullptr), 0);
    EXPECT_TRUE(answerer->WaitForLine("got " + Got(message, 2, 3), kLineTimeout));
}

// Roots deeper than a socket path allows are reached through the folder's
// descriptor.
TEST_F(BusCrossProcessTest, LongMachineRootWorks) {
    std::filesystem::path deep = Root();
    while (deep.string().size() < 140) deep /= "a-rather-long-folder-name";
    platform::SetMachineRoot(deep);
    ::setenv("QUILLON_ROOT", deep.c_str(), 1);
    std::error_code error;
    ASSERT_TRUE(EnsureMachineFolders(error)) << error.message();
    ASSERT_GT(testing::SocketPath(reinterpret_cast<HWND>(std::uintptr_t{1} << 32)).string().size(), 108u);

    const UINT message = RegisterWindowMessage("QuillonWakeup");
    HWND handle = nullptr;
    auto helper = StartWindow({"Deep"}, handle);
    ASSERT_TRUE(helper);
    EXPECT_TRUE(std::filesystem::exists(testing::SocketPath(handle)));
    EXPECT_EQ(FindWindow(nullptr, "Deep"), handle);
    ASSERT_TRUE(PostMessage(handle, message, 1, 1));
    EXPECT_TRUE(helper->WaitForLine("got " + Got(message, 1, 1), kLineTimeout));
    ASSERT_TRUE(PostMessage(HWND_BROADCAST, message, 2, 2));
    EXPECT_TRUE(helper->WaitForLine("got " + Got(message, 2, 2), kLineTimeout));
    helper->CloseInput();
    ASSERT_TRUE(helper->Wait(kLineTimeout));
    EXPECT_FALSE(std::filesystem::exists(testing::SocketPath(handle))) << "the helper's exit removes its window";
}

}  // namespace
}  // namespace platform::bus
