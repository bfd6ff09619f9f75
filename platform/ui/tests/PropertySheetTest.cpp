// Property sheets: lazy pages, the order of activation and apply, Apply,
// Cancel, wizards with a page history, page removal, embedding and
// command routing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/MessageLoop.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/UserInput.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace platform::ui::testing {
namespace {

class LoggingPage : public CPropertyPage {
public:
    LoggingPage(std::vector<std::string>& log, UINT templateId, std::string name)
        : CPropertyPage(templateId), m_log(log), m_name(std::move(name)) {}
    BOOL OnInitDialog() override {
        m_log.push_back(m_name + " init");
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        m_log.push_back(m_name + " setactive");
        return m_acceptActivation;
    }
    BOOL OnKillActive() override {
        m_log.push_back(m_name + " killactive");
        return m_allowLeave && CPropertyPage::OnKillActive();
    }
    BOOL OnApply() override {
        m_log.push_back(m_name + " apply");
        return m_acceptApply;
    }
    void OnReset() override { m_log.push_back(m_name + " reset"); }
    BOOL OnQueryCancel() override {
        m_log.push_back(m_name + " querycancel");
        return m_allowCancel;
    }

    std::vector<std::string>& m_log;
    std::string m_name;
    BOOL m_acceptActivation = TRUE;
    BOOL m_allowLeave = TRUE;
    BOOL m_acceptApply = TRUE;
    BOOL m_allowCancel = TRUE;
};

class UiPropertySheet : public UiTest {
protected:
    std::vector<std::string> m_log;
    CTabCtrl* Tabs(CPropertySheet& sheet) { return sheet.GetTabControl(); }
    bool SelectTab(CPropertySheet& sheet, int index) { return input::SelectTab(sheet.GetTabControl()->Node(), index); }
};

TEST_F(UiPropertySheet, PagesAreBuiltOnFirstActivationAndOkAppliesEveryBuiltPageInOrder) {
    LoggingPage a(m_log, IDD_PAGE_A, "A"), b(m_log, IDD_PAGE_B, "B"), c(m_log, IDD_PAGE_C, "C");
    CPropertySheet sheet("Settings");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
    sheet.SetActivePage(1);
    m_host->OnModal([&](CWnd& window) {
        EXPECT_EQ(window.GetWindowText(), "Settings");
        EXPECT_FALSE(a.IsCreated());
        EXPECT_FALSE(c.IsCreated());
        EXPECT_TRUE(SelectTab(sheet, 0));
        EXPECT_EQ(sheet.GetActivePage(), &a);
        m_host->Click(window, IDOK);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(m_log, (std::vector<std::string>{"B init", "B setactive", "B killactive", "A init", "A setactive",
                                               "A killactive", "A apply", "B apply"}));
    EXPECT_FALSE(c.IsCreated()) << "a page never opened is never built, nor applied";
}

TEST_F(UiPropertySheet, RefusalsKeepTheSheetWhereItWas) {
    LoggingPage a(m_log, IDD_PAGE_A, "A"), b(m_log, IDD_PAGE_B, "B");
    CPropertySheet sheet("Settings");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    m_host->OnModal([&](CWnd& window) {
        a.m_allowLeave = FALSE;
        EXPECT_FALSE(SelectTab(sheet, 1)) << "OnKillActive refused the switch";
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        EXPECT_EQ(Tabs(sheet)->GetCurSel(), 0);
        a.m_allowLeave = TRUE;
        EXPECT_TRUE(SelectTab(sheet, 1));
        b.m_acceptApply = FALSE;
        m_host->Click(window, IDOK);
        EXPECT_TRUE(window.HasWindow()) << "an apply that fails keeps the sheet open";
        b.m_allowCancel = FALSE;
        m_host->Click(window, IDCANCEL);
        EXPECT_TRUE(window.HasWindow());
        b.m_allowCancel = TRUE;
        m_host->Click(window, IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "A reset"), 1);
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "B reset"), 1);
}

TEST_F(UiPropertySheet, ApplyIsEnabledByModificationAndMakesALaterCancelAnswerOk) {
    LoggingPage a(m_log, IDD_PAGE_A, "A");
    CPropertySheet sheet("Settings");
    sheet.AddPage(&a);
    m_host->OnModal([&](CWnd& window) {
        EXPECT_FALSE(window.GetDlgItem(ID_APPLY_NOW)->IsWindowEnabled());
        a.SetModified(TRUE);
        EXPECT_TRUE(window.GetDlgItem(ID_APPLY_NOW)->IsWindowEnabled());
        EXPECT_TRUE(m_host->Click(window, ID_APPLY_NOW));
        EXPECT_TRUE(window.HasWindow());
        EXPECT_FALSE(window.GetDlgItem(ID_APPLY_NOW)->IsWindowEnabled());
        m_host->Click(window, IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "A apply"), 1);
}

TEST_F(UiPropertySheet, NoApplyNowAndHelpFlagsShapeTheButtons) {
    LoggingPage a(m_log, IDD_PAGE_A, "A");
    CPropertySheet sheet("Settings");
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    sheet.AddPage(&a);
    m_host->OnModal([&](CWnd& window) {
        EXPECT_EQ(window.GetDlgItem(ID_APPLY_NOW), nullptr);
        EXPECT_EQ(window.GetDlgItem(IDHELP), nullptr);
        // Hiding OK and giving Cancel its caption, as a one-button sheet does.
        window.GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
        window.GetDlgItem(IDCANCEL)->SetWindowText(window.GetDlgItem(IDOK)->GetWindowText());
        EXPECT_FALSE(m_host->Click(window, IDOK));
        m_host->Click(window, IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
}

// Wizard pages that keep the visited pages and walk back through them, as
// the set-up wizard's pages do: Next names the target itself and answers
// "stay"; Back pops the history.
class HistoryPage : public CPropertyPage {
public:
    HistoryPage(std::vector<CPropertyPage*>& history, std::vector<std::string>& log, UINT templateId, std::string name)
        : CPropertyPage(templateId), m_history(history), m_log(log), m_name(std::move(name)) {}
    BOOL OnSetActive() override {
        m_log.push_back(m_name);
        GetSheet()->PostMessage(PSM_SETWIZBUTTONS, 0, m_next != nullptr ? (PSWIZB_BACK | PSWIZB_NEXT) : (PSWIZB_BACK | PSWIZB_FINISH));
        return TRUE;
    }
    LRESULT OnWizardNext() override {
        if (m_next == nullptr) return 0;
        if (std::find(m_history.begin(), m_history.end(), this) == m_history.end()) m_history.push_back(this);
        GetSheet()->SetActivePage(m_next);
        return -1;
    }
    LRESULT OnWizardBack() override {
        std::erase(m_history, this);
        if (m_history.empty()) return 0;
        CPropertyPage* previous = m_history.back();
        m_history.pop_back();
        GetSheet()->SetActivePage(previous);
        return -1;
    }
    CPropertyPage* m_next = nullptr;

private:
    std::vector<CPropertyPage*>& m_history;
    std::vector<std::string>& m_log;
    std::string m_name;
};

TEST_F(UiPropertySheet, WizardBackWalksTheVisitedPagesNotThePageOrder) {
    std::vector<CPropertyPage*> history;
    HistoryPage a(history, m_log, IDD_PAGE_A, "A"), b(history, m_log, IDD_PAGE_B, "B"), c(history, m_log, IDD_PAGE_C, "C"),
        d(history, m_log, IDD_PAGE_D, "D");
    a.m_next = &c;  // A skips B
    c.m_next = &d;
    CPropertySheet wizard("Set-up");
    for (CPropertyPage* page : {static_cast<CPropertyPage*>(&a), static_cast<CPropertyPage*>(&b), static_cast<CPropertyPage*>(&c),
                                static_cast<CPropertyPage*>(&d)}) {
        wizard.AddPage(page);
    }
    wizard.SetWizardMode();
    m_host->OnModal([&](CWnd& window) {
        m_host->PumpUntilIdle();
        EXPECT_TRUE(m_host->Click(window, ID_WIZNEXT));
        m_host->PumpUntilIdle();
        EXPECT_TRUE(m_host->Click(window, ID_WIZNEXT));
        m_host->PumpUntilIdle();
        EXPECT_EQ(wizard.GetActivePage(), &d);
        EXPECT_FALSE(window.GetDlgItem(ID_WIZNEXT)->IsWindowVisible()) << "Finish replaces Next";
        EXPECT_TRUE(window.GetDlgItem(ID_WIZFINISH)->IsWindowEnabled());
        EXPECT_TRUE(m_host->Click(window, ID_WIZBACK));
        EXPECT_EQ(wizard.GetActivePage(), &c);
        EXPECT_TRUE(m_host->Click(window, ID_WIZBACK));
        EXPECT_EQ(wizard.GetActivePage(), &a) << "back to A, not to B";
        EXPECT_FALSE(b.IsCreated());
        m_host->Click(window, IDCANCEL);
    });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);
    EXPECT_EQ(m_log, (std::vector<std::string>{"A", "C", "D", "C", "A"}));
}

class FinishPage : public CPropertyPage {
public:
    explicit FinishPage(UINT templateId) : CPropertyPage(templateId) {}
    LRESULT OnWizardNext() override { return m_nextTarget; }
    BOOL OnWizardFinish() override { return ++m_finishTries >= 2; }
    LRESULT m_nextTarget = 0;
    int m_finishTries = 0;
};

TEST_F(UiPropertySheet, WizardNextByTemplateIdAndAFinishThatRefusesOnce) {
    FinishPage a(IDD_PAGE_A), b(IDD_PAGE_B), c(IDD_PAGE_C);
    a.m_nextTarget = IDD_PAGE_C;
    CPropertySheet wizard("Set-up");
    wizard.AddPage(&a);
    wizard.AddPage(&b);
    wizard.AddPage(&c);
    wizard.SetWizardMode();
    m_host->OnModal([&](CWnd& window) {
        m_host->Click(window, ID_WIZNEXT);
        EXPECT_EQ(wizard.GetActivePage(), &c);
        wizard.SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        m_host->Click(window, ID_WIZFINISH);
        EXPECT_TRUE(window.HasWindow());
        m_host->Click(window, ID_WIZFINISH);
    });
    EXPECT_EQ(wizard.DoModal(), static_cast<INT_PTR>(ID_WIZFINISH));
    EXPECT_EQ(c.m_finishTries, 2);
}

TEST_F(UiPropertySheet, RemovingTheActivePageActivatesANeighbour) {
    LoggingPage a(m_log, IDD_PAGE_A, "A"), b(m_log, IDD_PAGE_B, "B"), c(m_log, IDD_PAGE_C, "C");
    CPropertySheet sheet("Settings");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
    sheet.SetActivePage(1);
    m_host->OnModal([&](CWnd& window) {
        sheet.RemovePage(&b);
        EXPECT_FALSE(b.IsCreated());
        EXPECT_EQ(sheet.GetPageCount(), 2);
        EXPECT_EQ(sheet.GetActivePage(), &c);
        EXPECT_EQ(Tabs(sheet)->GetItemCount(), 2);
        m_host->Click(window, IDOK);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "B apply"), 0);
}

class RoutingPage : public CPropertyPage {
public:
    RoutingPage(std::vector<std::string>& log) : CPropertyPage(IDD_PAGE_A) {
        MapCommand(9001, [&log] { log.push_back("page 9001"); });
    }
};

class RoutingSheet : public CPropertySheet {
public:
    explicit RoutingSheet(std::vector<std::string>& log) {
        MapCommand(9002, [&log] { log.push_back("sheet 9002"); });
    }
};

class HostWindow : public CDialog {
public:
    explicit HostWindow(std::vector<std::string>& log) : CDialog(IDD_MAIN) {
        MapCommand(9001, [&log] { log.push_back("window 9001"); });
        MapCommand(9002, [&log] { log.push_back("window 9002"); });
        MapCommand(9003, [&log] { log.push_back("window 9003"); });
    }
};

TEST_F(UiPropertySheet, EmbeddedSheetRoutesCommandsFromPageToSheetToWindow) {
    HostWindow window(m_log);
    ASSERT_TRUE(window.Create(IDD_MAIN));
    RoutingPage first(m_log);
    LoggingPage second(m_log, IDD_PAGE_B, "B");
    RoutingSheet sheet(m_log);
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    ASSERT_TRUE(sheet.Create(&window));
    ASSERT_NE(sheet.GetTabControl(), nullptr);
    EXPECT_EQ(sheet.GetTabControl()->GetItemCount(), 2);
    EXPECT_EQ(sheet.GetTabControl()->GetItemText(0), "Page A") << "tab text from the page template";
    EXPECT_EQ(window.GetDlgItem(IDOK), nullptr) << "an embedded sheet has no buttons";
    for (const UINT id : {9001u, 9002u, 9003u}) first.PostMessage(WM_COMMAND, id, 0);
    m_host->PumpUntilIdle();
    EXPECT_EQ(m_log, (std::vector<std::string>{"page 9001", "sheet 9002", "window 9003"}));
    m_log.clear();
    EXPECT_TRUE(SelectTab(sheet, 1));
    EXPECT_EQ(m_log, (std::vector<std::string>{"B init", "B setactive"}));
    EXPECT_NE(window.GetDlgItem(2201), nullptr) << "the window reaches its pages' controls";
    window.DestroyWindow();
    EXPECT_FALSE(first.IsCreated());
    EXPECT_FALSE(second.IsCreated());
}

}  // namespace
}  // namespace platform::ui::testing
