#include "platform/ui/PropertySheet.h"

#include <algorithm>
#include <cstdio>

#include "platform/resources/ResourceLookup.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/WinApp.h"

using platform::ui::ControlClass;
using platform::ui::MessageLoop;
using platform::ui::NodeRole;
using platform::ui::NodeState;
using platform::ui::WindowNode;

namespace {

// Layout of the frame in dialog units around pages of the largest size.
constexpr int kMargin = 4;
constexpr int kTabHeader = 14;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 4;

}  // namespace

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId, nullptr) {
    if (captionId != 0) {
        m_strCaption = AfxLoadString(captionId);
        m_psp.dwFlags |= PSP_USETITLE;
        m_psp.pszTitle = m_strCaption;
    }
}

CPropertyPage::~CPropertyPage() {
    if (m_sheet != nullptr) m_sheet->RemovePage(this);
}

BOOL CPropertyPage::OnSetActive() { return TRUE; }

BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset() { OnCancel(); }

BOOL CPropertyPage::OnQueryCancel() { return TRUE; }

LRESULT CPropertyPage::OnWizardBack() { return 0; }

LRESULT CPropertyPage::OnWizardNext() { return 0; }

BOOL CPropertyPage::OnWizardFinish() { return TRUE; }

// A page's OK and Cancel are the sheet's notifications, not its own buttons.
void CPropertyPage::OnOK() { m_modified = false; }
void CPropertyPage::OnCancel() {}

void CPropertyPage::SetModified(BOOL changed) {
    m_modified = changed != FALSE;
    if (m_sheet != nullptr) m_sheet->PageModified();
}

void CPropertyPage::CancelToClose() {
    if (m_sheet == nullptr) return;
    if (CWnd* cancel = m_sheet->GetDlgItem(IDCANCEL)) cancel->SetWindowText("Close");
    if (CWnd* ok = m_sheet->GetDlgItem(IDOK)) ok->ShowWindow(SW_HIDE);
}

BOOL CPropertyPage::PreTranslateMessage(MSG* /*message*/) {
    // Enter and Escape belong to the sheet, which sees the message next.
    return FALSE;
}

CPropertySheet::CPropertySheet(std::string_view caption, CWnd* parent, UINT selectPage)
    : m_caption(caption), m_pParentWnd(parent), m_startPage(static_cast<int>(selectPage)) {}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : CPropertySheet(AfxLoadString(captionId), parent, selectPage) {}

CPropertySheet::~CPropertySheet() {
    if (HasWindow()) CPropertySheet::DestroyWindow();
    for (CPropertyPage* page : m_pages) page->m_sheet = nullptr;
}

void CPropertySheet::AddPage(CPropertyPage* page) {
    if (page == nullptr || GetPageIndex(page) >= 0) return;
    page->m_sheet = this;
    m_pages.push_back(page);
    if (m_tab) {
        m_tab->InsertItem(static_cast<int>(m_pages.size()) - 1, page->m_strCaption);
        if (m_active < 0) Activate(0);
    }
}

void CPropertySheet::RemovePage(CPropertyPage* page) {
    const int index = GetPageIndex(page);
    if (index >= 0) RemovePage(index);
}

void CPropertySheet::RemovePage(int index) {
    if (index < 0 || index >= GetPageCount()) return;
    CPropertyPage* page = m_pages[static_cast<std::size_t>(index)];
    const bool wasActive = index == m_active;
    if (page->HasWindow()) page->DestroyWindow();
    page->m_sheet = nullptr;
    m_pages.erase(m_pages.begin() + index);
    if (m_tab) m_tab->DeleteItem(index);
    if (index < m_active) {
        --m_active;
    } else if (wasActive) {
        m_active = -1;
        if (HasWindow() && !m_pages.empty()) Activate(std::min(index, GetPageCount() - 1));
    }
    if (m_startPage >= GetPageCount()) m_startPage = std::max(0, GetPageCount() - 1);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const {
    const auto found = std::find(m_pages.begin(), m_pages.end(), page);
    return found == m_pages.end() ? -1 : static_cast<int>(found - m_pages.begin());
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    return HasWindow() ? GetPage(m_active) : GetPage(m_startPage);
}

int CPropertySheet::GetActiveIndex() const { return HasWindow() ? m_active : m_startPage; }

BOOL CPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount()) return FALSE;
    if (!HasWindow()) {
        m_startPage = index;
        return TRUE;
    }
    return SwitchTo(index) ? TRUE : FALSE;
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

void CPropertySheet::SetTitle(std::string_view title) {
    m_caption = title;
    if (HasWindow()) SetWindowText(title);
}

void CPropertySheet::SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }

void CPropertySheet::SetWizardButtons(DWORD flags) {
    m_wizardButtons = flags;
    m_finishText.clear();
    UpdateButtons();
}

void CPropertySheet::SetFinishText(std::string_view text) {
    // Finish alone, with this text; Back and Next go.
    m_finishText = text;
    if (CWnd* finish = GetDlgItem(ID_WIZFINISH)) finish->SetWindowText(text);
    UpdateButtons();
}

BOOL CPropertySheet::PressButton(int button) {
    static constexpr int kIds[] = {static_cast<int>(ID_WIZBACK), static_cast<int>(ID_WIZNEXT), static_cast<int>(ID_WIZFINISH),
                                   IDOK, static_cast<int>(ID_APPLY_NOW), IDCANCEL, IDHELP};
    if (button < 0 || button > PSBTN_HELP || !HasWindow()) return FALSE;
    return PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(kIds[button]), BN_CLICKED), 0);
}

CTabCtrl* CPropertySheet::GetTabControl() const { return m_tab.get(); }

void CPropertySheet::AddButton(int id, std::string_view text, bool visible) {
    auto button = std::make_shared<WindowNode>(NodeRole::Control, ControlClass::Button, id);
    button->Update([&](NodeState& state) {
        state.text = text;
        state.visible = visible;
    });
    auto wrapper = std::make_unique<CButton>();
    wrapper->Attach(button);
    m_node->AddChild(button);
    m_buttons.push_back(std::move(wrapper));
}

bool CPropertySheet::Build(bool embedded, const std::shared_ptr<WindowNode>& parentNode) {
    m_embedded = embedded;
    // The frame fits the largest page.
    int width = 0, height = 0;
    for (CPropertyPage* page : m_pages) {
        if (const auto dialog = platform::resources::FindDialog(AfxGetResourceHandle(), page->TemplateId())) {
            width = std::max(width, dialog->width);
            height = std::max(height, dialog->height);
        } else {
            std::fprintf(stderr, "CPropertySheet::Build - ERROR: no dialog template %u\n", page->TemplateId());
            return false;
        }
    }
    const bool wizard = IsWizard() && !embedded;
    auto node = std::make_shared<WindowNode>(embedded ? NodeRole::Sheet : NodeRole::TopLevel, ControlClass::Static, 0);
    RECT pageArea{};
    int frameWidth, frameHeight;
    if (wizard) {
        pageArea = RECT{kMargin, kMargin, kMargin + width, kMargin + height};
        frameWidth = width + 2 * kMargin;
        frameHeight = height + 3 * kMargin + kButtonHeight + kButtonGap;
    } else {
        pageArea = RECT{2 * kMargin, kMargin + kTabHeader + kMargin, 2 * kMargin + width, kMargin + kTabHeader + kMargin + height};
        frameWidth = width + 4 * kMargin;
        frameHeight = pageArea.bottom + kMargin + (embedded ? 0 : kButtonHeight + 2 * kMargin);
    }
    node->Update([&](NodeState& state) {
        state.text = m_caption;
        state.units = RECT{0, 0, frameWidth, frameHeight};
        state.visible = embedded;
        state.style = embedded ? platform::resources::DialogStyle::Child
                               : platform::resources::DialogStyle::Caption | platform::resources::DialogStyle::SystemMenu |
                                     platform::resources::DialogStyle::Center;
    });
    Attach(node);
    if (parentNode) parentNode->AddChild(node);
    m_buttons.clear();

    if (!wizard) {
        auto tab = std::make_shared<WindowNode>(NodeRole::Control, ControlClass::Tab, static_cast<int>(AFX_IDC_TAB_CONTROL));
        tab->Update([&](NodeState& state) {
            state.units = RECT{kMargin, kMargin, frameWidth - kMargin, pageArea.bottom + kMargin / 2};
        });
        m_tab = std::make_unique<CTabCtrl>();
        m_tab->Attach(tab);
        node->AddChild(tab);
        for (std::size_t i = 0; i < m_pages.size(); ++i) {
            std::string caption = m_pages[i]->m_strCaption;
            if (caption.empty()) {
                if (const auto dialog = platform::resources::FindDialog(AfxGetResourceHandle(), m_pages[i]->TemplateId())) {
                    caption = dialog->caption;
                }
            }
            m_pages[i]->m_strCaption = caption;
            m_tab->InsertItem(static_cast<int>(i), caption);
        }
    }
    if (!embedded) {
        struct ButtonSpec {
            int id;
            const char* text;
            bool shown;
        };
        std::vector<ButtonSpec> specs;
        if (wizard) {
            specs = {{static_cast<int>(ID_WIZBACK), "< &Back", true}, {static_cast<int>(ID_WIZNEXT), "&Next >", true},
                     {static_cast<int>(ID_WIZFINISH), "Finish", false}, {IDCANCEL, "Cancel", true},
                     {IDHELP, "&Help", (m_psh.dwFlags & PSH_HASHELP) != 0}};
        } else {
            specs = {{IDOK, "OK", true}, {IDCANCEL, "Cancel", true},
                     {static_cast<int>(ID_APPLY_NOW), "&Apply", (m_psh.dwFlags & PSH_NOAPPLYNOW) == 0},
                     {IDHELP, "&Help", (m_psh.dwFlags & PSH_HASHELP) != 0}};
        }
        // Right-aligned; Next and Finish share a place.
        int right = frameWidth - kMargin;
        const int top = frameHeight - kMargin - kButtonHeight;
        for (auto it = specs.rbegin(); it != specs.rend(); ++it) {
            if (!it->shown && it->id != static_cast<int>(ID_WIZFINISH)) continue;
            AddButton(it->id, it->text, it->shown);
            m_buttons.back()->Node()->Update([&](NodeState& state) {
                state.units = RECT{right - kButtonWidth, top, right, top + kButtonHeight};
            });
            if (it->id != static_cast<int>(ID_WIZFINISH)) right -= kButtonWidth + kButtonGap;
        }
        // The Finish button sits where Next is.
        if (CWnd* next = GetDlgItem(ID_WIZNEXT); next != nullptr && GetDlgItem(ID_WIZFINISH) != nullptr) {
            const RECT place = next->Node()->Read([](const NodeState& state) { return state.units; });
            GetDlgItem(ID_WIZFINISH)->Node()->Update([&](NodeState& state) { state.units = place; });
        }
        if (CWnd* apply = GetDlgItem(ID_APPLY_NOW)) apply->EnableWindow(FALSE);
    }
    for (CPropertyPage* page : m_pages) page->m_sheet = this;
    m_pageArea = pageArea;
    return true;
}

bool CPropertySheet::Activate(int index) {
    CPropertyPage* page = GetPage(index);
    if (page == nullptr) return false;
    if (!page->HasWindow()) {
        if (!page->BuildFromTemplate(NodeRole::Page, m_node)) return false;
        const RECT area = m_pageArea;
        page->Node()->Update([&](NodeState& state) {
            state.units = RECT{area.left, area.top, area.left + state.units.Width(), area.top + state.units.Height()};
            state.visible = false;
        });
        if (auto* renderer = platform::ui::CurrentRenderer()) renderer->ChildrenAdded(*m_node);
        page->OnInitDialog();
    }
    const int previous = m_active;
    m_active = index;
    if (!page->OnSetActive()) {
        m_active = previous;
        return false;
    }
    for (CPropertyPage* other : m_pages) {
        if (other != page && other->HasWindow()) other->ShowWindow(SW_HIDE);
    }
    page->ShowWindow(SW_SHOW);
    if (m_tab) m_tab->SetCurSel(index);
    if (IsWizard() && !m_embedded) {
        const std::string title = (page->m_psp.dwFlags & PSP_USETITLE) != 0 && !page->m_psp.pszTitle.empty()
                                      ? page->m_psp.pszTitle
                                      : m_caption;
        SetWindowText(title);
    }
    UpdateButtons();
    return true;
}

bool CPropertySheet::SwitchTo(int index) {
    if (index == m_active) return true;
    if (CPropertyPage* current = GetPage(m_active); current != nullptr && current->HasWindow()) {
        if (!current->OnKillActive()) return false;
    }
    if (Activate(index)) return true;
    // The new page refused: the old one comes back.
    if (GetPage(m_active) != nullptr) Activate(m_active);
    return false;
}

void CPropertySheet::PageModified() {
    if (CWnd* apply = GetDlgItem(ID_APPLY_NOW)) {
        const bool any = std::any_of(m_pages.begin(), m_pages.end(), [](CPropertyPage* page) { return page->IsModified(); });
        apply->EnableWindow(any ? TRUE : FALSE);
    }
}

void CPropertySheet::UpdateButtons() {
    if (!HasWindow() || !IsWizard() || m_embedded) return;
    CWnd* back = GetDlgItem(ID_WIZBACK);
    CWnd* next = GetDlgItem(ID_WIZNEXT);
    CWnd* finish = GetDlgItem(ID_WIZFINISH);
    if (back == nullptr || next == nullptr || finish == nullptr) return;
    const bool finishShown = !m_finishText.empty() || (m_wizardButtons & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    back->ShowWindow(m_finishText.empty() ? SW_SHOW : SW_HIDE);
    back->EnableWindow((m_wizardButtons & PSWIZB_BACK) != 0 ? TRUE : FALSE);
    next->ShowWindow(finishShown ? SW_HIDE : SW_SHOW);
    next->EnableWindow((m_wizardButtons & PSWIZB_NEXT) != 0 ? TRUE : FALSE);
    finish->ShowWindow(finishShown ? SW_SHOW : SW_HIDE);
    finish->EnableWindow(!m_finishText.empty() || (m_wizardButtons & PSWIZB_FINISH) != 0 ? TRUE : FALSE);
}

INT_PTR CPropertySheet::DoModal() {
    auto& loop = MessageLoop::Instance();
    if (!loop.IsUiThread() || HasWindow() || m_pages.empty()) return -1;
    if (!Build(false, nullptr)) return -1;
    m_ending = false;
    m_applied = false;
    m_result = -1;
    m_node->Update([](NodeState& state) { state.modal = true; });
    JoinBus("#32770");
    if (auto* renderer = platform::ui::CurrentRenderer()) renderer->Created(*m_node);

    // Without a parent the owner is the window in front: the innermost
    // modal one, else the main window.
    CWnd* owner = m_pParentWnd != nullptr ? m_pParentWnd->GetTopLevelParent() : platform::ui::ActiveModalWindow();
    if (owner == nullptr) owner = AfxGetMainWnd();
    if (owner == this || (owner != nullptr && !owner->HasWindow())) owner = nullptr;
    const bool ownerWasEnabled = owner != nullptr && owner->IsWindowEnabled();
    if (ownerWasEnabled) owner->EnableWindow(FALSE);

    m_active = -1;
    const int start = std::clamp(m_startPage, 0, GetPageCount() - 1);
    if (!Activate(start)) {
        // A start page that refuses: the first that accepts, as the sheet does.
        for (int i = 0; i < GetPageCount() && m_active < 0; ++i) {
            if (i != start) Activate(i);
        }
    }
    auto node = m_node;
    if (!m_ending) {
        ShowWindow(SW_SHOW);
        if (auto* renderer = platform::ui::CurrentRenderer()) renderer->ModalStarted(*node);
        platform::ui::PushModal(this);
        loop.RunUntil([this, node] { return m_ending || !node->Alive(); });
        platform::ui::PopModal(this);
        if (auto* renderer = platform::ui::CurrentRenderer()) renderer->ModalEnded(*node);
    }
    if (HasWindow()) DestroyWindow();
    if (ownerWasEnabled && owner->HasWindow()) owner->EnableWindow(TRUE);
    return m_result;
}

BOOL CPropertySheet::Create(CWnd* parent) {
    if (!MessageLoop::Instance().IsUiThread() || HasWindow() || parent == nullptr || !parent->Node()) return FALSE;
    m_pParentWnd = parent;
    if (!Build(true, parent->Node())) return FALSE;
    if (auto* renderer = platform::ui::CurrentRenderer()) renderer->ChildrenAdded(*parent->Node());
    m_active = -1;
    if (!m_pages.empty()) Activate(std::clamp(m_startPage, 0, GetPageCount() - 1));
    return TRUE;
}

void CPropertySheet::EndDialog(int result) {
    m_result = result;
    m_ending = true;
    MessageLoop::Instance().Post([] {});
}

BOOL CPropertySheet::DestroyWindow() {
    if (!HasWindow()) return FALSE;
    // Pages first, while the sheet is still there for them to ask.
    for (CPropertyPage* page : m_pages) {
        if (page->HasWindow()) page->DestroyWindow();
    }
    const BOOL destroyed = CWnd::DestroyWindow();
    m_tab.reset();
    m_buttons.clear();
    m_active = -1;
    return destroyed;
}

bool CPropertySheet::ApplyAll() {
    if (CPropertyPage* current = GetPage(m_active); current != nullptr && !current->OnKillActive()) return false;
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* page = m_pages[static_cast<std::size_t>(i)];
        if (!page->HasWindow()) continue;
        if (!page->OnApply()) {
            SwitchTo(i);
            return false;
        }
        page->m_modified = false;
    }
    m_applied = true;
    PageModified();
    return true;
}

void CPropertySheet::OnOkButton() {
    if (ApplyAll()) EndDialog(IDOK);
}

void CPropertySheet::OnApplyButton() { (void)ApplyAll(); }

void CPropertySheet::OnCancelButton() {
    if (CPropertyPage* current = GetPage(m_active); current != nullptr && !current->OnQueryCancel()) return;
    for (CPropertyPage* page : m_pages) {
        if (page->HasWindow()) page->OnReset();
    }
    EndDialog(m_applied && !IsWizard() ? IDOK : IDCANCEL);
}

int CPropertySheet::IndexOfTemplate(LRESULT templateId) const {
    for (int i = 0; i < GetPageCount(); ++i) {
        if (static_cast<LRESULT>(m_pages[static_cast<std::size_t>(i)]->TemplateId()) == templateId) return i;
    }
    return -1;
}

void CPropertySheet::OnWizardMove(bool forward) {
    CPropertyPage* current = GetPage(m_active);
    if (current == nullptr) return;
    const int from = m_active;
    const LRESULT answer = forward ? current->OnWizardNext() : current->OnWizardBack();
    // The page may have moved the sheet itself and answered "stay".
    if (answer == -1 || !HasWindow() || m_active != from) return;
    const int target = answer == 0 ? from + (forward ? 1 : -1) : IndexOfTemplate(answer);
    if (target < 0 || target >= GetPageCount()) return;
    SwitchTo(target);
}

void CPropertySheet::OnFinishButton() {
    CPropertyPage* current = GetPage(m_active);
    if (current != nullptr && !current->OnWizardFinish()) return;
    EndDialog(static_cast<int>(ID_WIZFINISH));
}

void CPropertySheet::OnHelpButton() {
    CPropertyPage* current = GetPage(m_active);
    if (current != nullptr) current->WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0);
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    if (HIWORD(wParam) != BN_CLICKED || m_embedded) return FALSE;
    const UINT id = LOWORD(wParam);
    if (CWnd* button = GetDlgItem(static_cast<int>(id)); button != nullptr && !button->IsWindowEnabled()) return TRUE;
    switch (id) {
        case IDOK: OnOkButton(); return TRUE;
        case IDCANCEL: OnCancelButton(); return TRUE;
        case ID_APPLY_NOW: OnApplyButton(); return TRUE;
        case ID_WIZBACK: OnWizardMove(false); return TRUE;
        case ID_WIZNEXT: OnWizardMove(true); return TRUE;
        case ID_WIZFINISH: OnFinishButton(); return TRUE;
        case IDHELP: OnHelpButton(); return TRUE;
        default: return FALSE;
    }
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PSM_SETWIZBUTTONS) {
        SetWizardButtons(static_cast<DWORD>(lParam));
        return 0;
    }
    if (message == PSM_PRESSBUTTON) return PressButton(static_cast<int>(wParam));
    if (message == WM_NOTIFY && m_tab) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header != nullptr && header->idFrom == AFX_IDC_TAB_CONTROL) {
            if (header->code == TCN_SELCHANGING) {
                CPropertyPage* current = GetPage(m_active);
                return current != nullptr && current->HasWindow() && !current->OnKillActive() ? TRUE : FALSE;
            }
            if (header->code == TCN_SELCHANGE) {
                const int wanted = m_tab->GetCurSel();
                if (!Activate(wanted) && m_active >= 0) Activate(m_active);
                return 0;
            }
        }
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CPropertySheet::PreTranslateMessage(MSG* message) {
    if (message == nullptr || m_embedded || message->message != WM_KEYDOWN) return FALSE;
    if (message->wParam == VK_ESCAPE) {
        WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return TRUE;
    }
    if (message->wParam == VK_RETURN) {
        if (CWnd* focus = GetFocusWindow(); focus != nullptr && focus->Node() &&
            focus->Node()->Read([](const NodeState& state) { return (state.style & platform::resources::ControlStyle::Multiline) != 0; })) {
            return FALSE;
        }
        int target = IDOK;
        if (IsWizard()) {
            CWnd* finish = GetDlgItem(ID_WIZFINISH);
            target = finish != nullptr && finish->IsWindowVisible() ? static_cast<int>(ID_WIZFINISH) : static_cast<int>(ID_WIZNEXT);
        }
        WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(target), BN_CLICKED), 0);
        return TRUE;
    }
    if (message->wParam == VK_F1) {
        OnHelpButton();
        return TRUE;
    }
    return FALSE;
}

void CPropertySheet::OnClose() { WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }
