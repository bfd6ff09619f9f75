// The monitor's dialogs opened on threads other than the UI thread (the
// port's pop-up thread, the spooler's thread): the window lives on the UI
// thread, which the test pumps, while the dialog runs on its own thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

#include "monitor/ContinueDlg.h"
#include "monitor/Exports.h"
#include "monitor/LanguageHelp.h"
#include "monitor/MonitorStrings.h"
#include "monitor/PortMonitor.h"
#include "monitor/tests/DialogTestSupport.h"
#include "platform/ui/ScriptedHost.h"
#include "platform/ui/Wnd.h"

namespace velkmon {
namespace {

using namespace std::chrono_literals;
using testing::GetRegString;
using testing::kMonitorRoot;
using testing::kMonitorRootNarrow;

// Ends the user interface when a test leaves on a fatal failure, so a
// dialog's thread that still waits for it goes (within a second) instead
// of holding the test in its future's destructor. Declared after the
// future it frees.
struct UnbindOnExit {
    std::unique_ptr<platform::ui::ScriptedHost>& host;
    ~UnbindOnExit() {
        if (::testing::Test::HasFatalFailure()) host.reset();
    }
};

class DialogThreads : public testing::DialogTest {
protected:
    // Pumps the UI thread until `future` is ready.
    template <typename T>
    bool PumpUntilReady(std::future<T>& future) {
        return m_host->PumpUntil([&] { return future.wait_for(0ms) == std::future_status::ready; });
    }
};

TEST_F(DialogThreads, JobProblemOnThePopUpThreadIsAnsweredThere) {
    ContinueDlg dialog(nullptr, u"Report", u"P1", LanguageHelp::Text(4132));
    std::atomic<std::thread::id> ranOn{};
    auto shown = std::async(std::launch::async, [&] {
        ranOn = std::this_thread::get_id();
        return dialog.DoModal();
    });
    const UnbindOnExit unbind{m_host};
    CWnd* window = WaitForWindow(Text(IDS_MON_CONTINUE_TITLE));
    ASSERT_NE(window, nullptr);
    // Filled in by the dialog's thread before it was shown.
    EXPECT_EQ(Control(*window, IDC_MON_CONTINUE_TEXT).text, dialog.Text().Narrow());
    EXPECT_EQ(Control(*window, IDC_MON_SHOW_AGAIN).check, BST_CHECKED);
    EXPECT_TRUE(m_host->Click(*window, IDC_MON_SHOW_AGAIN));
    EXPECT_TRUE(m_host->Close(*window));
    ASSERT_TRUE(PumpUntilReady(shown));
    EXPECT_TRUE(shown.get());
    EXPECT_NE(ranOn.load(), std::this_thread::get_id());
    EXPECT_FALSE(dialog.Cancel());
    EXPECT_FALSE(dialog.ShowAgain());
    m_host->PumpUntil([&] { return m_host->FindTopLevel(Text(IDS_MON_CONTINUE_TITLE)) == nullptr; });
    EXPECT_EQ(m_host->FindTopLevel(Text(IDS_MON_CONTINUE_TITLE)), nullptr);
}

// The library unloads while the pop-up is open: the stop ends the pop-up
// thread at once, without an answer, and the window goes.
TEST_F(DialogThreads, AbandonedPopUpEndsWithoutAnAnswer) {
    ContinueDlg dialog(nullptr, u"Report", u"P1", LanguageHelp::Text(4132));
    std::stop_source stop;
    auto shown = std::async(std::launch::async, [&] { return dialog.DoModal(stop.get_token()); });
    const UnbindOnExit unbind{m_host};
    CWnd* window = WaitForWindow(Text(IDS_MON_CONTINUE_TITLE));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(m_host->Click(*window, IDC_MON_SHOW_AGAIN));
    stop.request_stop();
    // The dialog's thread does not need the UI thread to leave.
    ASSERT_EQ(shown.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(shown.get());
    EXPECT_FALSE(dialog.Cancel());
    EXPECT_TRUE(dialog.ShowAgain());
    m_host->PumpUntil([&] { return m_host->FindTopLevel(Text(IDS_MON_CONTINUE_TITLE)) == nullptr; });
    EXPECT_EQ(m_host->FindTopLevel(Text(IDS_MON_CONTINUE_TITLE)), nullptr);
}

// The monitor shuts down on the UI thread while a pop-up of its own is
// open: the pop-up thread is stopped and joined without the UI thread's help.
TEST_F(DialogThreads, ShutdownEndsAnOpenPopUp) {
    auto monitor = MakeMonitor();
    std::atomic<bool> answered{true};
    ASSERT_TRUE(monitor->StartPopUp([&](std::stop_token stop) {
        ContinueDlg dialog(nullptr, u"Report", u"P1", u"");
        answered = dialog.DoModal(stop);
    }));
    ASSERT_NE(WaitForWindow(Text(IDS_MON_CONTINUE_TITLE)), nullptr);
    monitor->Shutdown();
    EXPECT_FALSE(answered.load());
    m_host->PumpUntilIdle();
    EXPECT_EQ(m_host->FindTopLevel(Text(IDS_MON_CONTINUE_TITLE)), nullptr);
}

// The spooler's thread calls AddPortW while the UI thread shows the
// dialogs: the transport's choice, then the RAW port's fields, modal to the
// choice; the port is made from those fields.
TEST_F(DialogThreads, AddPortFromTheSpoolersThreadMakesTheRawPort) {
    ASSERT_NE(InitializePrintMonitor(const_cast<char16_t*>(kMonitorRoot)), nullptr);
    auto added = std::async(std::launch::async, [] { return AddPortW(nullptr, nullptr, nullptr); });
    const UnbindOnExit unbind{m_host};

    CWnd* choice = WaitForWindow(Text(IDS_MON_ADD_TITLE));
    ASSERT_NE(choice, nullptr);
    const auto offered = Control(*choice, IDC_MON_INTERFACES).items;
    const auto raw = std::find_if(offered.begin(), offered.end(), [](const auto& item) { return item.text == "RAW (TCP/IP)"; });
    ASSERT_NE(raw, offered.end());
    EXPECT_TRUE(m_host->Click(*choice, IDOK));
    ASSERT_TRUE(m_host->PumpUntil([&] { return !m_host->MessageBoxes().empty(); }));
    EXPECT_EQ(m_host->MessageBoxes()[0].text, Text(strings::kChooseInterface));
    EXPECT_EQ(m_host->MessageBoxes()[0].ownerTitle, Text(IDS_MON_ADD_TITLE));
    EXPECT_TRUE(Select(*choice, IDC_MON_INTERFACES, static_cast<int>(raw - offered.begin())));
    EXPECT_TRUE(m_host->Click(*choice, IDOK));

    CWnd* fields = WaitForWindow(Text(IDS_MON_RAW_TITLE));
    ASSERT_NE(fields, nullptr);
    EXPECT_FALSE(choice->IsWindowEnabled());
    EXPECT_EQ(Control(*fields, IDC_MON_TCP_PORT).text, "9100");
    EXPECT_TRUE(m_host->Type(*fields, IDC_MON_HOST, "127.0.0.1"));
    EXPECT_TRUE(m_host->Type(*fields, IDC_MON_TCP_PORT, "9109"));
    EXPECT_TRUE(m_host->Click(*fields, IDOK));

    ASSERT_TRUE(PumpUntilReady(added));
    EXPECT_EQ(added.get(), TRUE);
    EXPECT_EQ(PortMonitor::Instance().PortNames(), std::vector<WString>{u"127.0.0.1_9109"});
    const std::string key = std::string(kMonitorRootNarrow) + "\\127.0.0.1_9109";
    EXPECT_EQ(GetRegString(key, "Interface"), "RAW (TCP/IP)");
    EXPECT_EQ(GetRegString(key, "IP Number"), "127.0.0.1");
    EXPECT_EQ(GetRegString(key, "Port Name"), "9109");
    m_host->PumpUntil([&] { return m_host->TopLevelWindows().empty(); });
    EXPECT_TRUE(m_host->TopLevelWindows().empty());
    EXPECT_TRUE(DeletePortW(nullptr, nullptr, const_cast<char16_t*>(u"127.0.0.1_9109")));
}

// The user interface ends while a dialog of another thread is open: the
// dialog's thread goes without an answer, and the window is not taken down
// there (its destruction works on the UI thread's state of the loop) but
// when the desktop goes, on the thread that was the UI thread.
TEST_F(DialogThreads, AnOpenDialogOfAnotherThreadOutlivesTheUserInterfaceSafely) {
    auto desktop = std::make_unique<ui::UiDesktop>();
    SetDesktop(desktop.get());
    ContinueDlg dialog(nullptr, u"Report", u"P1", u"");
    auto shown = std::async(std::launch::async, [&] { return dialog.DoModal(); });
    const UnbindOnExit unbind{m_host};
    CWnd* window = WaitForWindow(Text(IDS_MON_CONTINUE_TITLE));
    ASSERT_NE(window, nullptr);
    const auto node = window->Node();
    m_host.reset();
    ASSERT_EQ(shown.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(shown.get());
    EXPECT_FALSE(dialog.Cancel());
    EXPECT_TRUE(dialog.ShowAgain());
    EXPECT_TRUE(node->Alive()) << "taken down on the dialog's thread";
    SetDesktop(&m_ui);
    desktop.reset();
    EXPECT_FALSE(node->Alive()) << "left standing when the desktop went";
}

}  // namespace
}  // namespace velkmon
