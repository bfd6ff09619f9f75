#pragma once
// Property sheets and their pages, as the class library runs them: modal
// with OK, Cancel, Apply and Help; embedded in another window with its tab
// control; or as a wizard with Back, Next, Finish and Cancel. Pages are
// built on their first activation.
//
// Order of the calls a page gets:
// - activation: (first time) OnInitDialog, then OnSetActive; a switch away
//   asks the current page's OnKillActive first, which can refuse;
// - OK: OnKillActive of the active page, then OnApply of every page built
//   so far, in page order (the base OnApply calls OnOK); one answering
//   FALSE keeps the sheet open on that page. Apply does the same and keeps
//   the sheet open; it is enabled by SetModified;
// - Cancel: OnQueryCancel of the active page (FALSE keeps it open), then
//   OnCancel (OnReset) of every built page. A sheet whose changes were
//   applied answers IDOK even when closed with Cancel;
// - wizard: Next asks OnWizardNext (0: the next page; -1: stay; a template
//   id: that page), Back OnWizardBack alike, Finish OnWizardFinish (FALSE
//   stays). DoModal answers ID_WIZFINISH or IDCANCEL.
// UI thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"

struct PROPSHEETHEADER {
    DWORD dwFlags = 0;
};

struct PROPSHEETPAGE {
    DWORD dwFlags = 0;
    std::string pszTitle;
};

class CPropertySheet;

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);
    ~CPropertyPage() override;

    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    virtual void OnReset();
    virtual BOOL OnQueryCancel();
    virtual LRESULT OnWizardBack();
    virtual LRESULT OnWizardNext();
    virtual BOOL OnWizardFinish();
    void OnOK() override;
    void OnCancel() override;

    // Marks the page changed (enables Apply) or unchanged.
    void SetModified(BOOL changed = TRUE);
    bool IsModified() const { return m_modified; }
    // Cancel becomes Close: the changes cannot be undone.
    void CancelToClose();

    // The sheet this page is in (nullptr when none).
    CPropertySheet* GetSheet() const { return m_sheet; }
    bool IsCreated() const { return HasWindow(); }

    BOOL PreTranslateMessage(MSG* message) override;

    PROPSHEETPAGE m_psp;
    std::string m_strCaption;

protected:
    bool RoutesCommandsToParent() const override { return true; }

private:
    friend class CPropertySheet;
    CPropertySheet* m_sheet = nullptr;
    bool m_modified = false;
};

class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(std::string_view caption = {}, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;

    void AddPage(CPropertyPage* page);
    void RemovePage(CPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(const CPropertyPage* page) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    // Before the run: the start page. During it: switches pages (asking
    // the current page's OnKillActive); FALSE when refused.
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);

    void SetTitle(std::string_view title);
    void SetWizardMode();
    bool IsWizard() const { return (m_psh.dwFlags & PSH_WIZARD) != 0; }
    void SetWizardButtons(DWORD flags);
    DWORD WizardButtons() const { return m_wizardButtons; }
    void SetFinishText(std::string_view text);
    BOOL PressButton(int button);
    CTabCtrl* GetTabControl() const;

    // Modal run: IDOK, IDCANCEL, ID_WIZFINISH; -1 when it cannot run.
    virtual INT_PTR DoModal();
    // Embedded as a child of `parent`, with its tab control and no
    // buttons; pages switch by tab.
    virtual BOOL Create(CWnd* parent);
    void EndDialog(int result);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* message) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;
    BOOL DestroyWindow() override;

    PROPSHEETHEADER m_psh;

protected:
    bool RoutesCommandsToParent() const override { return true; }

private:
    friend class CPropertyPage;
    bool Build(bool embedded, const std::shared_ptr<platform::ui::WindowNode>& parentNode);
    void AddButton(int id, std::string_view text, bool visible);
    // Activates `index`, building the page on first use; false when the
    // page refused in OnSetActive.
    bool Activate(int index);
    bool SwitchTo(int index);
    void PageModified();
    void UpdateButtons();
    void OnOkButton();
    bool ApplyAll();
    void OnCancelButton();
    void OnApplyButton();
    void OnWizardMove(bool forward);
    void OnFinishButton();
    void OnHelpButton();
    int IndexOfTemplate(LRESULT templateId) const;

    std::string m_caption;
    CWnd* m_pParentWnd;
    std::vector<CPropertyPage*> m_pages;
    int m_active = -1;
    int m_startPage = 0;
    DWORD m_wizardButtons = PSWIZB_BACK | PSWIZB_NEXT;
    std::string m_finishText;
    RECT m_pageArea{};  // where pages go, in dialog units of the frame
    bool m_embedded = false;
    bool m_applied = false;
    bool m_ending = false;
    int m_result = -1;
    std::unique_ptr<CTabCtrl> m_tab;
    std::vector<std::unique_ptr<CButton>> m_buttons;
};
