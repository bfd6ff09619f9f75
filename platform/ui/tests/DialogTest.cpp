// Dialogs: templates, data exchange, modal runs and nesting, keys, the
// filter chain, command routing and timers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Dialog.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace platform::ui::testing {
namespace {

std::vector<std::string> g_log;

class NestedDialog : public CDialog {
public:
    NestedDialog() : CDialog(IDD_NESTED) {}
    void DoDataExchange(CDataExchange* exchange) override { DDX_Text(exchange, 2001, m_text); }
    std::string m_text;
};

class FormDialog : public CDialog {
public:
    explicit FormDialog(CWnd* parent = nullptr) : CDialog(IDD_FORM, parent) {
        MapCommand(1008, [this] {
            NestedDialog nested;
            nested.m_text = "inner";
            m_nestedResult = static_cast<int>(nested.DoModal());
            m_nestedText = nested.m_text;
        });
        MapControl(1001, EN_CHANGE, [this] { ++m_changes; });
        MapCommand(9001, [] { g_log.push_back("dialog 9001"); });
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        m_list.AddString("alpha");
        m_list.AddString("beta");
        m_list.SetItemData(1, 77);
        return TRUE;
    }
    void DoDataExchange(CDataExchange* exchange) override {
        DDX_Control(exchange, 1007, m_list);
        DDX_Text(exchange, 1001, m_name);
        DDV_MaxChars(exchange, m_name, 8);
        DDX_Text(exchange, 1002, m_number);
        DDX_Check(exchange, 1003, m_enabled);
        DDX_Radio(exchange, 1004, m_choice);
    }
    BOOL PreTranslateMessage(MSG* message) override {
        if (message->message == WM_USER + 1) g_log.push_back("dialog filter");
        return CDialog::PreTranslateMessage(message);
    }

    CListBox m_list;
    std::string m_name = "start";
    int m_number = 5;
    int m_enabled = 0;
    int m_choice = 1;
    int m_changes = 0;
    int m_nestedResult = 0;
    std::string m_nestedText;
};

using UiDialog = UiTest;

TEST_F(UiDialog, ExchangesDataBothWaysAndEndsWithOk) {
    FormDialog dialog;
    m_host->OnModal([this](CWnd& window) {
        EXPECT_EQ(window.GetWindowText(), "Form");
        // Loaded from the members.
        EXPECT_EQ(window.GetDlgItem(1001)->GetWindowText(), "start");
        EXPECT_EQ(window.GetDlgItem(1002)->GetWindowText(), "5");
        EXPECT_EQ(window.IsDlgButtonChecked(1005), static_cast<UINT>(BST_CHECKED));
        EXPECT_TRUE(m_host->Type(window, 1001, "typed"));
        EXPECT_TRUE(m_host->Type(window, 1002, "42"));
        EXPECT_TRUE(m_host->Click(window, 1003));
        EXPECT_TRUE(m_host->Click(window, 1006));
        EXPECT_EQ(window.IsDlgButtonChecked(1005), static_cast<UINT>(BST_UNCHECKED));
        EXPECT_FALSE(m_host->Click(window, 1012)) << "a hidden control takes no clicks";
        EXPECT_TRUE(m_host->Click(window, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_name, "typed");
    EXPECT_EQ(dialog.m_number, 42);
    EXPECT_EQ(dialog.m_enabled, 1);
    EXPECT_EQ(dialog.m_choice, 2);
    EXPECT_EQ(dialog.m_changes, 2) << "one EN_CHANGE for the load, one for the typing";
    EXPECT_FALSE(dialog.HasWindow());
    EXPECT_FALSE(dialog.m_list.HasWindow()) << "the member control went with its dialog";
}

TEST_F(UiDialog, FailedValidationKeepsTheDialogOpen) {
    FormDialog dialog;
    m_host->OnModal([this](CWnd& window) {
        m_host->Type(window, 1002, "not a number");
        m_host->Click(window, IDOK);
        EXPECT_TRUE(window.HasWindow()) << "still open after the refused OK";
        m_host->Type(window, 1002, "7");
        m_host->Type(window, 1001, "typed too long");
        EXPECT_EQ(window.GetDlgItem(1001)->GetWindowText(), "typed to") << "typing stops at the limit";
        // A program's own text is not limited; the exchange refuses it.
        window.GetDlgItem(1001)->SetWindowText("too long a name");
        m_host->Click(window, IDOK);
        EXPECT_TRUE(window.HasWindow());
        m_host->Type(window, 1001, "short");
        m_host->Click(window, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const auto boxes = m_host->MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Please enter an integer.");
    EXPECT_EQ(boxes[1].text, "Please enter no more than 8 characters.");
    EXPECT_EQ(dialog.m_number, 7);
    EXPECT_EQ(dialog.m_name, "short");
}

TEST_F(UiDialog, ModalDialogsNestAndDisableTheirOwner) {
    FormDialog dialog;
    m_host->OnModal([this](CWnd& window) { m_host->Click(window, 1008); });
    m_host->OnModal([this, &dialog](CWnd& inner) {
        EXPECT_FALSE(dialog.IsWindowEnabled()) << "the owner is disabled while the nested one runs";
        EXPECT_EQ(inner.GetDlgItem(2001)->GetWindowText(), "inner");
        m_host->Type(inner, 2001, "changed");
        m_host->Click(inner, IDOK);
        // Back in the outer loop once the inner one ended.
        MessageLoop::Instance().Post([this, &dialog] {
            EXPECT_TRUE(dialog.IsWindowEnabled());
            m_host->Click(dialog, IDCANCEL);
        });
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.m_nestedResult, IDOK);
    EXPECT_EQ(dialog.m_nestedText, "changed");
    EXPECT_EQ(m_host->ModalTitles(), (std::vector<std::string>{"Form", "Nested"}));
}

TEST_F(UiDialog, EnterPressesTheDefaultButtonAndEscapeCancels) {
    struct Case {
        const char* name;
        UINT key;
        int result;
    };
    const Case cases[] = {{"Enter", VK_RETURN, IDOK}, {"Escape", VK_ESCAPE, IDCANCEL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormDialog dialog;
        m_host->OnModal([this, &c](CWnd& window) { EXPECT_TRUE(m_host->Key(window, c.key, 1001)); });
        EXPECT_EQ(dialog.DoModal(), c.result);
    }
}

TEST_F(UiDialog, CloseBoxIsCancel) {
    FormDialog dialog;
    m_host->OnModal([this](CWnd& window) { m_host->Close(window); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(UiDialog, MissingTemplateAndWrongThreadAnswerMinusOne) {
    CDialog missing(999);
    EXPECT_EQ(missing.DoModal(), -1);
    FormDialog dialog;
    INT_PTR fromWorker = 0;
    std::thread worker([&] { fromWorker = dialog.DoModal(); });
    worker.join();
    EXPECT_EQ(fromWorker, -1);
}

TEST_F(UiDialog, ControlsKeepTheirTemplateStateAndSpinFollowsItsBuddy) {
    FormDialog dialog;
    m_host->OnModal([this](CWnd& window) {
        EXPECT_FALSE(window.GetDlgItem(1012)->IsWindowVisible());
        auto* icon = static_cast<CStatic*>(window.GetDlgItem(1013));
        ASSERT_NE(icon->GetIcon(), nullptr);
        EXPECT_EQ(icon->GetIcon()->id, IDI_TEST);
        auto* spin = static_cast<CSpinButtonCtrl*>(window.GetDlgItem(1010));
        spin->SetRange32(0, 10);
        spin->SetPos(12);
        EXPECT_EQ(window.GetDlgItem(1009)->GetWindowText(), "10") << "clamped, written into the buddy";
        m_host->Type(window, 1009, "3");
        EXPECT_EQ(spin->GetPos(), 3) << "read back from the buddy";
        auto* list = static_cast<CListBox*>(window.GetDlgItem(1007));
        EXPECT_EQ(list->GetItemData(1), 77u);
        EXPECT_EQ(list->FindStringExact(-1, "BETA"), 1);
        SYSTEMTIME bad;
        bad.wMonth = 13;
        EXPECT_FALSE(static_cast<CDateTimeCtrl*>(window.GetDlgItem(1011))->SetTime(&bad));
        m_host->Click(window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

class MainWindow : public CDialog {
public:
    MainWindow() : CDialog(IDD_MAIN) {
        MapCommand(9001, [] { g_log.push_back("main 9001"); });
        MapCommand(9002, [] { g_log.push_back("main 9002"); });
    }
    BOOL PreTranslateMessage(MSG* message) override {
        if (message->message == WM_USER + 1) {
            g_log.push_back("main filter");
            if (message->wParam == 1) return TRUE;
        }
        return CDialog::PreTranslateMessage(message);
    }
    void OnTimer(UINT_PTR id) override { g_log.push_back("timer " + std::to_string(id)); }
};

class TestApp : public CWinApp {
public:
    BOOL PreTranslateMessage(MSG* message) override {
        if (message->message == WM_USER + 1) g_log.push_back("app filter");
        return FALSE;
    }
};

TEST_F(UiDialog, PostedMessagesPassTheFilterChainFromTargetToApplication) {
    g_log.clear();
    TestApp app;
    MainWindow main;
    ASSERT_TRUE(main.Create(IDD_MAIN));
    main.PostMessage(WM_USER + 1, 0, 0);
    main.PostMessage(WM_USER + 1, 1, 0);  // taken by the main window's filter
    m_host->PumpUntilIdle();
    EXPECT_EQ(g_log, (std::vector<std::string>{"main filter", "app filter", "main filter"}));
    main.DestroyWindow();
}

TEST_F(UiDialog, TimersFireOnTheLoopsClockUntilKilled) {
    g_log.clear();
    MainWindow main;
    ASSERT_TRUE(main.Create(IDD_MAIN));
    main.SetTimer(1, 100);
    main.SetTimer(2, 250);
    m_host->PumpUntilIdle();
    EXPECT_TRUE(g_log.empty());
    m_clock.Advance(std::chrono::milliseconds(100));
    m_host->PumpUntilIdle();
    m_clock.Advance(std::chrono::milliseconds(150));
    m_host->PumpUntilIdle();
    main.SetTimer(1, 1000);  // a new period replaces the old
    m_clock.Advance(std::chrono::milliseconds(250));
    m_host->PumpUntilIdle();
    main.KillTimer(2);
    m_clock.Advance(std::chrono::milliseconds(750));
    m_host->PumpUntilIdle();
    EXPECT_EQ(g_log, (std::vector<std::string>{"timer 1", "timer 1", "timer 2", "timer 2", "timer 1"}));
    main.DestroyWindow();
    m_clock.Advance(std::chrono::milliseconds(5000));
    m_host->PumpUntilIdle();
    EXPECT_EQ(g_log.size(), 5u) << "no timer outlives its window";
}

TEST_F(UiDialog, PostToAGoneWindowIsDropped) {
    auto main = std::make_unique<MainWindow>();
    ASSERT_TRUE(main->Create(IDD_MAIN));
    CWnd* item = main->GetDlgItem(3201);
    ASSERT_NE(item, nullptr);
    main->DestroyWindow();
    EXPECT_FALSE(item->PostMessage(WM_USER));
    main.reset();
    m_host->PumpUntilIdle();
}

}  // namespace
}  // namespace platform::ui::testing
