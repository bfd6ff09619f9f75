// Message boxes: through the application, from the UI thread and from
// workers, which wait until the UI thread's box is answered.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/MessageLoop.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace platform::ui::testing {
namespace {

class CaptionApp : public CWinApp {
public:
    CaptionApp() : CWinApp("Caption app") {}
    int DoMessageBox(std::string_view prompt, UINT type, UINT helpId) override {
        ++calls;
        return CWinApp::DoMessageBox(prompt, type | MB_SETFOREGROUND, helpId);
    }
    int calls = 0;
};

using UiMessageBox = UiTest;

TEST_F(UiMessageBox, WorkerBoxesAreShownOnTheUiThreadAndBlockTheWorkerUntilAnswered) {
    CaptionApp app;
    std::atomic<int> answer{0};
    std::atomic<bool> returned{false};
    m_host->QueueMessageBoxAnswer(IDCANCEL);
    std::jthread worker([&] {
        answer = AfxMessageBox("From a worker", MB_OKCANCEL | MB_ICONWARNING);
        returned = true;
    });
    // The answer can only come from the UI thread's loop.
    ASSERT_TRUE(m_host->PumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(answer.load(), IDCANCEL);

    m_host->SetMessageBoxResponder([](const ScriptedHost::MessageBoxRecord& box) {
        return box.text == "Second" ? IDCANCEL : IDOK;
    });
    std::jthread second([&] { answer = AfxMessageBox("Second", MB_OKCANCEL); });
    ASSERT_TRUE(m_host->PumpUntil([&] { return m_host->MessageBoxes().size() == 2; }));
    second.join();
    EXPECT_EQ(answer.load(), IDCANCEL);

    const auto boxes = m_host->MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Caption app");
    EXPECT_EQ(boxes[0].type, MB_OKCANCEL | MB_ICONWARNING | MB_SETFOREGROUND);
    for (const auto& thread : m_host->MessageBoxThreads()) EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(app.calls, 2);
}

TEST_F(UiMessageBox, QueuedAnswersComeFirstAndBundlePromptsAreLoaded) {
    CaptionApp app;
    m_host->QueueMessageBoxAnswer(IDCANCEL);
    EXPECT_EQ(AfxMessageBox(IDS_TEST_PROMPT, MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(AfxMessageBox("next"), IDOK);
    EXPECT_EQ(m_host->MessageBoxes()[0].text, "Prompt from the bundle");
}

TEST_F(UiMessageBox, AWaitOnTheUiThreadKeepsAnsweringWorkers) {
    CaptionApp app;
    std::atomic<bool> finished{false};
    std::jthread worker([&] {
        AfxMessageBox("while the UI thread waits");
        finished = true;
    });
    // A UI-thread wait for a worker that needs the UI thread: it must pump.
    EXPECT_TRUE(WaitPumping([&] { return finished.load(); }, 10000));
}

TEST_F(UiMessageBox, AWorkerStopsWaitingWhenTheUserInterfaceEnds) {
    std::atomic<int> answer{-1};
    std::jthread worker([&] { answer = AfxShowMessageBox(nullptr, "late", "", MB_OK); });
    ASSERT_TRUE(WaitPumping([] { return false; }, 50) == false);
    m_host.reset();  // the loop goes away with the box unanswered or answered
    worker.join();
    EXPECT_TRUE(answer.load() == 0 || answer.load() == IDOK);
}

}  // namespace
}  // namespace platform::ui::testing
