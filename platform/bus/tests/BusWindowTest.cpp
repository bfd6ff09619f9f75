#include "platform/bus/BusWindow.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "platform/bus/Bus.h"
#include "platform/bus/BusFolder.h"
#include "platform/bus/Datagram.h"
#include "platform/bus/tests/BusTestSupport.h"
#include "platform/testing/ScratchRoot.h"

namespace platform::bus {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::Readable;
using testing::TakeWithin;

class BusWindowTest : public platform::testing::MachineRootTest {
protected:
    static BusWindow MakeWindow(std::string_view title, BusWindow::WindowProc proc = {}, std::string_view className = "") {
        auto window = BusWindow::Create(className, title, std::move(proc));
        EXPECT_TRUE(window) << "error " << (window ? 0 : window.error());
        return window ? std::move(*window) : BusWindow();
    }
};

TEST_F(BusWindowTest, PostedMessagesArriveInOrderAndTheDescriptorSaysSo) {
    BusWindow window = MakeWindow("Ordered");
    ASSERT_NE(window.Handle(), nullptr);
    EXPECT_FALSE(Readable(window, 0ms));
    for (WPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessage(window.Handle(), WM_USER + 1, i, -static_cast<LPARAM>(i)));
    EXPECT_TRUE(Readable(window, 0ms));
    for (WPARAM i = 1; i <= 3; ++i) {
        MSG message;
        ASSERT_TRUE(window.TakeMessage(message));
        EXPECT_EQ(message.hwnd, window.Handle());
        EXPECT_EQ(message.message, WM_USER + 1);
        EXPECT_EQ(message.wParam, i);
        EXPECT_EQ(message.lParam, -static_cast<LPARAM>(i));
    }
    MSG none;
    EXPECT_FALSE(window.TakeMessage(none));
    EXPECT_FALSE(Readable(window, 0ms));
}

TEST_F(BusWindowTest, PumpDispatchesUpToQuitAndLeavesTheRest) {
    std::vector<UINT> seen;
    BusWindow window = MakeWindow("Pumped", [&](HWND, UINT message, WPARAM, LPARAM) {
        seen.push_back(message);
        return 0;
    });
    ASSERT_TRUE(PostMessage(window.Handle(), WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessage(window.Handle(), WM_USER + 2, 0, 0));
    ASSERT_TRUE(PostMessage(window.Handle(), WM_QUIT, 7, 0));
    ASSERT_TRUE(PostMessage(window.Handle(), WM_USER + 3, 0, 0));
    const auto pumped = window.PumpMessages(5s);
    EXPECT_EQ(pumped.dispatched, 2);
    EXPECT_TRUE(pumped.quit);
    EXPECT_EQ(pumped.exitCode, 7u);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    MSG rest;
    ASSERT_TRUE(window.TakeMessage(rest));
    EXPECT_EQ(rest.message, WM_USER + 3);
}

TEST_F(BusWindowTest, PumpEndsOnItsTimeOutOrAStop) {
    BusWindow window = MakeWindow("Idle");
    auto pumped = window.PumpMessages(20ms);
    EXPECT_EQ(pumped.dispatched, 0);
    EXPECT_FALSE(pumped.quit);

    std::stop_source stop;
    stop.request_stop();
    pumped = window.PumpMessages(std::chrono::hours(1), stop.get_token());
    EXPECT_EQ(pumped.dispatched, 0);
}

TEST_F(BusWindowTest, DestroyRemovesItsFilesAndItsHandleStopsWorking) {
    BusWindow window = MakeWindow("Short-lived", {}, "Frame");
    const HWND handle = window.Handle();
    const auto socket = testing::SocketPath(handle);
    ASSERT_TRUE(std::filesystem::exists(socket));
    struct stat info {};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(PostMessage(handle, WM_USER, 1, 2));
    EXPECT_EQ(FindWindow("frame", "SHORT-LIVED"), handle);
    EXPECT_TRUE(IsWindow(handle));

    window.Destroy();
    EXPECT_EQ(window.Handle(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_TRUE(std::filesystem::is_empty(testing::BusFolderPath())) << "info file left";
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(FindWindow(nullptr, "Short-lived"), nullptr);
    SetLastError(0);
    EXPECT_FALSE(PostMessage(handle, WM_USER, 1, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// Another user could replace the sockets in such a folder.
TEST_F(BusWindowTest, UnsafeBusFolderIsNotUsed) {
    const auto folder = testing::BusFolderPath();
    const auto elsewhere = Root() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_symlink(elsewhere, folder);
    for (const char* what : {"a link", "writable by all without the sticky bit"}) {
        SCOPED_TRACE(what);
        LogCapture log;
        const auto window = BusWindow::Create("", "Anywhere", {});
        ASSERT_FALSE(window);
        EXPECT_EQ(window.error(), ERROR_ACCESS_DENIED);
        SetLastError(0);
        EXPECT_EQ(RegisterWindowMessage("QuillonWakeup"), 0u);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        std::filesystem::remove(folder);
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::all);
    }
}

TEST_F(BusWindowTest, BadHandlesAreRefused) {
    const HWND handles[] = {nullptr, reinterpret_cast<HWND>(std::uintptr_t{0x1234}),
                            reinterpret_cast<HWND>((std::uintptr_t{0x7FFFFFF0} << 32) | 5)};
    for (const HWND handle : handles) {
        SCOPED_TRACE(testing::HandleText(handle));
        EXPECT_FALSE(IsWindow(handle));
        SetLastError(0);
        EXPECT_FALSE(PostMessage(handle, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        DWORD_PTR result = 99;
        SetLastError(0);
        EXPECT_EQ(SendMessageTimeout(handle, WM_USER, 0, 0, SMTO_NORMAL, 100, &result), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_EQ(result, 99u);
    }
    EXPECT_FALSE(IsWindow(HWND_BROADCAST));
}

TEST_F(BusWindowTest, FindWindowMatchesTitleAndClassWithoutCase) {
    BusWindow coralt = MakeWindow("VELK Quillon coralt", {}, "#32770");
    BusWindow tray = MakeWindow("Quillon tray", {}, "TrayFrame");
    EXPECT_EQ(FindWindow(nullptr, "velk quillon CORALT"), coralt.Handle());
    EXPECT_EQ(FindWindow("#32770", nullptr), coralt.Handle());
    EXPECT_EQ(FindWindow("trayframe", "QUILLON TRAY"), tray.Handle());
    EXPECT_EQ(FindWindow("TrayFrame", "VELK Quillon coralt"), nullptr);
    EXPECT_EQ(FindWindow(nullptr, "VELK Quillon"), nullptr) << "titles match whole";

    ASSERT_TRUE(tray.SetTitle("Renamed"));
    EXPECT_EQ(FindWindow(nullptr, "Quillon tray"), nullptr);
    EXPECT_EQ(FindWindow(nullptr, "renamed"), tray.Handle());
}

TEST_F(BusWindowTest, DamagedInfoFileHidesOnlyThatWindow) {
    BusWindow damaged = MakeWindow("Same title");
    BusWindow intact = MakeWindow("Same title");
    const auto info = testing::BusFolderPath() /
                      BusFolder::InfoName(WindowOfHandle(damaged.Handle()));
    const std::string bad[] = {"", "quillon-bus-window 1\nclass x\n", "quillon-bus-window 1\nclass %ZZ\ntitle Same title\n",
                               std::string(10000, 'x'), "quillon-bus-window 1\nclass \ntitle Same title"};
    for (const auto& text : bad) {
        std::ofstream(info, std::ios::trunc | std::ios::binary) << text;
        EXPECT_EQ(FindWindow(nullptr, "Same title"), intact.Handle());
    }
}

TEST_F(BusWindowTest, TitlesWithAnyBytesRoundTrip) {
    const std::string title = "100% \"odd\"\ttitle\nwith lines \xc3\xa9";
    BusWindow window = MakeWindow(title, {}, "class\r\n");
    EXPECT_EQ(FindWindow("CLASS\r\n", title.c_str()), window.Handle());
    EXPECT_FALSE(BusWindow::Create("", std::string(1025, 't'), {}));
}

TEST_F(BusWindowTest, SendToOwnThreadsWindowCallsItsProcedure) {
    BusWindow window = MakeWindow("Self", [](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
        return message == WM_USER ? static_cast<LRESULT>(wParam) * lParam : 0;
    });
    DWORD_PTR result = 0;
    ASSERT_NE(SendMessageTimeout(window.Handle(), WM_USER, 6, 7, SMTO_NORMAL, 0, &result), 0);
    EXPECT_EQ(result, 42u);
}

TEST_F(BusWindowTest, SendFromAnotherThreadIsAnsweredByThePump) {
    std::thread::id ranOn;  // written by the procedure, on this thread
    BusWindow window = MakeWindow("Answering", [&](HWND, UINT, WPARAM wParam, LPARAM lParam) {
        ranOn = std::this_thread::get_id();
        return static_cast<LRESULT>(wParam) + lParam;
    });
    const HWND handle = window.Handle();
    auto answer = testing::SendInBackground(handle, WM_USER, 40, 2, 30000);
    // The procedure runs here, on the owner thread, when it pumps.
    while (answer.wait_for(0ms) != std::future_status::ready) {
        MSG ignored;
        (void)TakeWithin(window, ignored, 100ms);
    }
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    const auto outcome = answer.get();
    EXPECT_NE(outcome.returned, 0);
    EXPECT_EQ(outcome.result, 42u);
}

TEST_F(BusWindowTest, SendTimesOutWhenTheOwnerDoesNotPump) {
    BusWindow window = MakeWindow("Busy");
    const auto outcome = testing::SendInBackground(window.Handle(), WM_USER, 1, 1, 200).get();
    EXPECT_EQ(outcome.returned, 0);
    EXPECT_EQ(outcome.error, ERROR_TIMEOUT);
    EXPECT_EQ(outcome.result, testing::kUntouched) << "result changed on failure";
}

TEST_F(BusWindowTest, SenderLearnsAtOnceWhenTheWindowIsDestroyed) {
    BusWindow window = MakeWindow("Doomed");
    auto attempt = testing::SendInBackground(window.Handle(), WM_USER, 1, 1, 60000);
    ASSERT_TRUE(Readable(window, 30s));  // the message is queued
    window.Destroy();
    ASSERT_EQ(attempt.wait_for(30s), std::future_status::ready) << "sender still waits for a destroyed window";
    const auto outcome = attempt.get();
    EXPECT_EQ(outcome.returned, 0);
    EXPECT_EQ(outcome.error, ERROR_INVALID_WINDOW_HANDLE);
}

// Two threads that send to each other's windows: each answers the other
// while it waits, as Windows does, unless it asked for SMTO_BLOCK.
TEST_F(BusWindowTest, ThreadsSendingToEachOtherDoNotWaitForTheirTimeOuts) {
    for (const UINT flags : {SMTO_NORMAL, SMTO_BLOCK}) {
        SCOPED_TRACE(flags == SMTO_BLOCK ? "SMTO_BLOCK" : "SMTO_NORMAL");
        BusWindow first = MakeWindow("First", [](HWND, UINT, WPARAM, LPARAM) { return 5; });
        const HWND firstHandle = first.Handle();
        std::promise<HWND> secondHandle;
        std::jthread second([&, flags](std::stop_token stop) {
            BusWindow window = MakeWindow("Second", [firstHandle, flags](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
                DWORD_PTR inner = 0;
                if (SendMessageTimeout(firstHandle, WM_USER, 0, 0, flags, 300, &inner) == 0) return -1;
                return static_cast<LRESULT>(inner) + 1;
            });
            secondHandle.set_value(window.Handle());
            while (!stop.stop_requested()) window.PumpMessages(100ms, stop);
        });
        const HWND target = secondHandle.get_future().get();
        DWORD_PTR result = 0;
        ASSERT_NE(SendMessageTimeout(target, WM_USER, 0, 0, flags, 30000, &result), 0);
        EXPECT_EQ(static_cast<LRESULT>(result), flags == SMTO_BLOCK ? -1 : 6);
    }
}

TEST_F(BusWindowTest, FullQueueRefusesPostsAndBroadcastLogsTheDrop) {
    BusWindow window = MakeWindow("Full");
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessage(window.Handle(), WM_USER, 0, 0)) << i;
    SetLastError(0);
    EXPECT_FALSE(PostMessage(window.Handle(), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    LogCapture log;
    EXPECT_TRUE(PostMessage(HWND_BROADCAST, WM_USER + 9, 0, 0));
    EXPECT_TRUE(log.Contains("dropped: its queue is full")) << log.All();
    MSG message;
    ASSERT_TRUE(window.TakeMessage(message));
    EXPECT_TRUE(PostMessage(window.Handle(), WM_USER, 0, 0)) << "room again";
}

// Datagrams written straight to the socket, as a faulty or hostile peer of
// the same user would.
TEST_F(BusWindowTest, MalformedDatagramsAreRefusedAndLogged) {
    BusWindow window = MakeWindow("Target");
    const auto valid = EncodeMessage({MessageKind::Post, WM_USER, 1, 2});
    auto patched = [&](std::size_t offset, std::byte value) {
        auto bytes = valid;
        bytes[offset] = value;
        return std::vector<std::byte>(bytes.begin(), bytes.end());
    };
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        bool withDescriptor;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"one byte short", std::vector<std::byte>(valid.begin(), valid.end() - 1), false},
        {"one byte long", [&] {
             std::vector<std::byte> bytes(valid.begin(), valid.end());
             bytes.push_back(std::byte{0});
             return bytes;
         }(), false},
        {"oversized", std::vector<std::byte>(4096, std::byte{0x51}), false},
        {"wrong magic", patched(0, std::byte{0}), false},
        {"wrong version", patched(4, std::byte{9}), false},
        {"unknown kind", patched(6, std::byte{3}), false},
        {"reserved field set", patched(12, std::byte{1}), false},
        {"post with a descriptor", std::vector<std::byte>(valid.begin(), valid.end()), true},
        {"send without a descriptor", patched(6, std::byte{2}), false},
    };
    UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    auto folder = BusFolder::Open(CreateFolder::No);
    ASSERT_TRUE(folder);
    const auto address = folder->AddressOf(BusFolder::SocketName(WindowOfHandle(window.Handle())));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        int error = 0;
        ASSERT_EQ(SendBytes(sender.Get(), &address, c.bytes, c.withDescriptor ? STDIN_FILENO : -1, error),
                  SendStatus::Sent)
            << std::strerror(error);
        ASSERT_TRUE(Readable(window, 5s));
        MSG message;
        EXPECT_FALSE(window.TakeMessage(message));
        EXPECT_TRUE(log.Contains("refused a")) << log.All();
    }
    // Still working.
    int error = 0;
    ASSERT_EQ(SendDatagram(sender.Get(), &address, {MessageKind::Post, WM_USER, 1, 2}, -1, error), SendStatus::Sent);
    MSG message;
    ASSERT_TRUE(TakeWithin(window, message, 5s));
    EXPECT_EQ(message.wParam, 1u);
}

}  // namespace
}  // namespace platform::bus
