// Top-level windows on the bus: found by title, registered messages posted
// from outside through the filter chain, window requests across processes
// and the instance channel.

#include <gtest/gtest.h>

#include "platform/testing/BuildTree.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/WindowBus.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace platform::ui::testing {
namespace {

class BusDialog : public CDialog {
public:
    BusDialog() : CDialog(IDD_MAIN) {
        m_ping = RegisterWindowMessage("UiTestPing");
        MapMessage(m_ping, [this](WPARAM wParam, LPARAM) {
            received.push_back(static_cast<int>(wParam));
            return 0;
        });
    }
    BOOL PreTranslateMessage(MSG* message) override {
        if (message->message == m_ping) filtered.push_back(static_cast<int>(message->wParam));
        return CDialog::PreTranslateMessage(message);
    }
    UINT m_ping;
    std::vector<int> received;
    std::vector<int> filtered;
};

using UiWindowBus = UiTest;

TEST_F(UiWindowBus, BroadcastsAndPostsReachTheWindowThroughItsFilter) {
    BusDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_MAIN));
    HWND found = FindWindow(nullptr, "Test application");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, dialog.GetSafeHwnd());
    ASSERT_TRUE(PostMessage(found, dialog.m_ping, 1, 0));
    ASSERT_TRUE(PostMessage(HWND_BROADCAST, dialog.m_ping, 2, 0));
    ASSERT_TRUE(m_host->PumpUntil([&] { return dialog.received.size() == 2; }));
    EXPECT_EQ(dialog.received, (std::vector<int>{1, 2}));
    EXPECT_EQ(dialog.filtered, dialog.received);
    dialog.SetWindowText("Renamed");
    EXPECT_EQ(FindWindow(nullptr, "Renamed"), dialog.GetSafeHwnd());
    dialog.DestroyWindow();
    EXPECT_EQ(FindWindow(nullptr, "Renamed"), nullptr);
}

TEST_F(UiWindowBus, WindowRequestsWorkOnALocalWindow) {
    CWinApp app;
    BusDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_MAIN));
    app.m_pMainWnd = &dialog;
    auto channel = InstanceChannel::Open("Local channel");
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(InstanceChannel::Find("Local channel"), channel->Handle());
    EXPECT_EQ(InstanceChannel::Find("Test application"), nullptr) << "a plain window is no channel";
    dialog.ShowWindow(SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(channel->Handle()));
    WINDOWPLACEMENT placement;
    ASSERT_TRUE(GetWindowPlacement(channel->Handle(), &placement));
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
    placement.showCmd = SW_RESTORE;
    ASSERT_TRUE(SetWindowPlacement(channel->Handle(), &placement));
    EXPECT_FALSE(dialog.IsIconic());
    EXPECT_TRUE(SetForegroundWindow(channel->Handle()));
    channel.reset();
    dialog.DestroyWindow();
}

TEST_F(UiWindowBus, AnotherProcessIsRestoredAndQuitThroughItsChannel) {
    platform::testing::ChildProcess helper(platform::testing::BuildProgram("quillon_ui_test_helper"),
                                           {"window", "Helper channel", QUILLON_UI_TEST_BUNDLE});
    ASSERT_TRUE(helper.Started()) << helper.StartError();
    ASSERT_EQ(helper.ReadLine(std::chrono::seconds(20)), "ready");
    const HWND channel = InstanceChannel::Find("Helper channel");
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(IsIconic(channel));
    EXPECT_TRUE(ShowWindow(channel, SW_RESTORE));
    EXPECT_FALSE(IsIconic(channel));
    ASSERT_TRUE(PostMessage(channel, WM_QUIT, 0, 0));
    EXPECT_EQ(helper.Wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(InstanceChannel::Find("Helper channel"), nullptr);
}

TEST_F(UiWindowBus, TrayIconClicksArePostedToItsWindow) {
    BusDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_MAIN));
    NOTIFYICONDATA data;
    data.hWnd = dialog.GetSafeHwnd();
    data.uID = 7;
    data.uFlags = NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = dialog.m_ping;
    data.szTip = std::string(200, 'x');
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data)) << "one icon per window and id";
    ASSERT_EQ(TrayIcons().size(), 1u);
    EXPECT_EQ(TrayIcons()[0]->tip.size(), 127u);
    data.uFlags = NIF_TIP;
    data.szTip = "tip";
    ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &data));
    EXPECT_EQ(TrayIcons()[0]->tip, "tip");
    TrayIconClicked(*TrayIcons()[0], WM_RBUTTONUP);
    ASSERT_TRUE(m_host->PumpUntil([&] { return !dialog.received.empty(); }));
    EXPECT_EQ(dialog.received, (std::vector<int>{7}));
    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    EXPECT_TRUE(TrayIcons().empty());
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &data));
    EXPECT_EQ(m_host->TrayChanges(), 3);
    dialog.DestroyWindow();
}

}  // namespace
}  // namespace platform::ui::testing
