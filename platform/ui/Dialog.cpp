#include "platform/ui/Dialog.h"

#include <cstdio>

#include "platform/resources/ResourceLookup.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/WinApp.h"

using platform::ui::MessageLoop;
using platform::ui::NodeRole;
using platform::ui::NodeState;
using platform::ui::WindowNode;
namespace ControlStyle = platform::resources::ControlStyle;

namespace platform::ui {

std::shared_ptr<WindowNode> BuildTemplateNodes(const platform::resources::DialogTemplate& dialog, NodeRole role,
                                               std::vector<std::unique_ptr<CWnd>>& wrappers) {
    auto root = std::make_shared<WindowNode>(role, ControlClass::Static, static_cast<int>(dialog.id));
    root->Update([&](NodeState& state) {
        state.text = dialog.caption;
        state.units = RECT{dialog.x, dialog.y, dialog.x + dialog.width, dialog.y + dialog.height};
        state.style = dialog.style;
        state.visible = role != NodeRole::TopLevel && role != NodeRole::Page;
    });
    int previousId = 0;
    for (const auto& control : dialog.controls) {
        auto child = std::make_shared<WindowNode>(NodeRole::Control, control.controlClass, control.id);
        child->Update([&](NodeState& state) {
            state.text = control.text;
            state.units = RECT{control.x, control.y, control.x + control.width, control.y + control.height};
            state.style = control.style;
            state.visible = (control.style & ControlStyle::Hidden) == 0;
            state.enabled = (control.style & ControlStyle::Disabled) == 0;
            if (control.controlClass == ControlClass::Icon && control.imageId != 0) {
                state.icon = ::LoadIcon(nullptr, control.imageId);
            }
            if (control.controlClass == ControlClass::Spin && (control.style & ControlStyle::AutoBuddy) != 0) {
                state.buddyId = previousId;
            }
        });
        auto wrapper = MakeControlWrapper(control.controlClass);
        wrapper->Attach(child);
        wrappers.push_back(std::move(wrapper));
        root->AddChild(child);
        previousId = control.id;
    }
    return root;
}

}  // namespace platform::ui

void CDataExchange::Fail() {
    if (m_pDlgWnd != nullptr && m_lastControl != 0) {
        if (CWnd* control = m_pDlgWnd->GetDlgItem(m_lastControl)) control->SetFocus();
    }
    throw Failure{};
}

namespace {

CWnd* Control(CDataExchange* exchange, int controlId) {
    exchange->PrepareCtrl(controlId);
    return exchange->m_pDlgWnd != nullptr ? exchange->m_pDlgWnd->GetDlgItem(controlId) : nullptr;
}

void FailWith(CDataExchange* exchange, const std::string& text) {
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    exchange->Fail();
}

}  // namespace

void DDX_Text(CDataExchange* exchange, int controlId, std::string& value) {
    CWnd* control = Control(exchange, controlId);
    if (control == nullptr) return;
    if (exchange->m_bSaveAndValidate) value = control->GetWindowText();
    else control->SetWindowText(value);
}

void DDX_Text(CDataExchange* exchange, int controlId, int& value) {
    if (Control(exchange, controlId) == nullptr) return;
    if (exchange->m_bSaveAndValidate) {
        BOOL ok = FALSE;
        const int read = static_cast<int>(exchange->m_pDlgWnd->GetDlgItemInt(controlId, &ok, TRUE));
        if (!ok) FailWith(exchange, "Please enter an integer.");
        value = read;
    } else {
        exchange->m_pDlgWnd->SetDlgItemInt(controlId, static_cast<UINT>(value), TRUE);
    }
}

void DDX_Text(CDataExchange* exchange, int controlId, UINT& value) {
    if (Control(exchange, controlId) == nullptr) return;
    if (exchange->m_bSaveAndValidate) {
        BOOL ok = FALSE;
        const UINT read = exchange->m_pDlgWnd->GetDlgItemInt(controlId, &ok, FALSE);
        if (!ok) FailWith(exchange, "Please enter a positive integer.");
        value = read;
    } else {
        exchange->m_pDlgWnd->SetDlgItemInt(controlId, value, FALSE);
    }
}

void DDX_Check(CDataExchange* exchange, int controlId, int& value) {
    if (Control(exchange, controlId) == nullptr) return;
    if (exchange->m_bSaveAndValidate) value = static_cast<int>(exchange->m_pDlgWnd->IsDlgButtonChecked(controlId));
    else exchange->m_pDlgWnd->CheckDlgButton(controlId, static_cast<UINT>(value));
}

void DDX_Radio(CDataExchange* exchange, int firstId, int& value) {
    CWnd* first = Control(exchange, firstId);
    if (first == nullptr || !first->Node()) return;
    auto parent = first->Node()->Parent();
    if (!parent) return;
    std::vector<std::shared_ptr<WindowNode>> group;
    bool inGroup = false;
    for (const auto& child : parent->Children()) {
        if (child.get() == first->Node().get()) {
            inGroup = true;
        } else if (inGroup) {
            const bool startsGroup = child->Read([](const NodeState& state) { return (state.style & ControlStyle::Group) != 0; });
            if (startsGroup || child->controlClass != platform::ui::ControlClass::Radio) break;
        }
        if (inGroup) group.push_back(child);
    }
    if (exchange->m_bSaveAndValidate) {
        value = -1;
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (group[i]->Read([](const NodeState& state) { return state.check == BST_CHECKED; })) value = static_cast<int>(i);
        }
    } else {
        for (std::size_t i = 0; i < group.size(); ++i) {
            const int check = static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED;
            group[i]->Update([check](NodeState& state) { state.check = check; });
        }
    }
}

void DDX_Control(CDataExchange* exchange, int controlId, CWnd& control) {
    if (control.HasWindow()) return;  // bound once, as subclassing happens once
    CWnd* item = Control(exchange, controlId);
    if (item == nullptr || !item->Node()) return;
    control.Attach(item->Node());
}

void DDX_DateTimeCtrl(CDataExchange* exchange, int controlId, SYSTEMTIME& value) {
    auto* control = static_cast<CDateTimeCtrl*>(Control(exchange, controlId));
    if (control == nullptr || control->Node()->controlClass != platform::ui::ControlClass::DateTime) return;
    if (exchange->m_bSaveAndValidate) control->GetTime(&value);
    else control->SetTime(&value);
}

void DDX_LBIndex(CDataExchange* exchange, int controlId, int& index) {
    auto* control = static_cast<CListBox*>(Control(exchange, controlId));
    if (control == nullptr) return;
    if (exchange->m_bSaveAndValidate) index = control->GetCurSel();
    else control->SetCurSel(index);
}

void DDV_MaxChars(CDataExchange* exchange, const std::string& value, int maximum) {
    if (exchange->m_bSaveAndValidate) {
        if (static_cast<int>(value.size()) > maximum) {
            FailWith(exchange, "Please enter no more than " + std::to_string(maximum) + " characters.");
        }
        return;
    }
    // Applies to the control exchanged just before, as in the class library.
    if (exchange->m_pDlgWnd == nullptr) return;
    if (auto* edit = dynamic_cast<CEdit*>(exchange->m_pDlgWnd->GetDlgItem(exchange->LastControl()))) {
        edit->SetLimitText(static_cast<UINT>(maximum));
    }
}

void DDV_MinMaxInt(CDataExchange* exchange, int value, int minimum, int maximum) {
    if (exchange->m_bSaveAndValidate && (value < minimum || value > maximum)) {
        FailWith(exchange, "Please enter an integer between " + std::to_string(minimum) + " and " + std::to_string(maximum) + ".");
    }
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {
    MapCommand(IDOK, [this] { OnOK(); });
    MapCommand(IDCANCEL, [this] { OnCancel(); });
}

CDialog::~CDialog() {
    if (HasWindow()) CDialog::DestroyWindow();
}

bool CDialog::BuildFromTemplate(NodeRole role, const std::shared_ptr<WindowNode>& parentNode) {
    const auto dialog = platform::resources::FindDialog(m_templateModule != nullptr ? m_templateModule : AfxGetResourceHandle(), m_templateId);
    if (!dialog) {
        std::fprintf(stderr, "CDialog::BuildFromTemplate - ERROR: no dialog template %u\n", m_templateId);
        return false;
    }
    m_wrappers.clear();
    auto node = platform::ui::BuildTemplateNodes(*dialog, role, m_wrappers);
    Attach(node);
    if (parentNode) parentNode->AddChild(node);
    return true;
}

void CDialog::CreateTopLevel() {
    JoinBus("#32770");
    if (auto* renderer = platform::ui::CurrentRenderer()) renderer->Created(*m_node);
}

INT_PTR CDialog::DoModal() {
    auto& loop = MessageLoop::Instance();
    if (!loop.IsUiThread()) {
        std::fprintf(stderr, "CDialog::DoModal - ERROR: called off the user-interface thread\n");
        return -1;
    }
    if (HasWindow() || !BuildFromTemplate(NodeRole::TopLevel, nullptr)) return -1;
    m_modalResult = -1;
    m_ending = false;
    m_node->Update([](NodeState& state) { state.modal = true; });
    CreateTopLevel();

    // The owner is disabled while the dialog runs, as a modal loop does.
    // Without a parent the owner is the window in front: the innermost
    // modal one, else the main window.
    CWnd* owner = m_pParentWnd != nullptr ? m_pParentWnd->GetTopLevelParent() : platform::ui::ActiveModalWindow();
    if (owner == nullptr) owner = AfxGetMainWnd();
    if (owner == this || (owner != nullptr && !owner->HasWindow())) owner = nullptr;
    const bool ownerWasEnabled = owner != nullptr && owner->IsWindowEnabled();
    if (ownerWasEnabled) owner->EnableWindow(FALSE);

    auto node = m_node;
    if (OnInitDialog() && HasWindow()) {
        // Focus as the class library gives it: the first control that takes it.
    }
    if (HasWindow() && !m_ending) {
        ShowWindow(SW_SHOW);
        m_inModal = true;
        if (auto* renderer = platform::ui::CurrentRenderer()) renderer->ModalStarted(*node);
        platform::ui::PushModal(this);
        loop.RunUntil([this, node] { return m_ending || !node->Alive(); });
        platform::ui::PopModal(this);
        if (auto* renderer = platform::ui::CurrentRenderer()) renderer->ModalEnded(*node);
        m_inModal = false;
    }
    if (HasWindow()) DestroyWindow();
    if (ownerWasEnabled && owner->HasWindow()) owner->EnableWindow(TRUE);
    return m_modalResult;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    if (!MessageLoop::Instance().IsUiThread() || HasWindow()) return FALSE;
    m_templateId = templateId;
    m_pParentWnd = parent;
    if (!BuildFromTemplate(NodeRole::TopLevel, nullptr)) return FALSE;
    CreateTopLevel();
    OnInitDialog();
    if (!HasWindow()) return FALSE;
    ShowWindow(SW_SHOW);
    return TRUE;
}

void CDialog::EndDialog(int result) {
    m_modalResult = result;
    m_ending = true;
    // Wakes the modal loop, which checks m_ending after each round.
    MessageLoop::Instance().Post([] {});
    if (!m_inModal && HasWindow()) {
        // A modeless dialog just goes away.
        ShowWindow(SW_HIDE);
    }
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) { return CWnd::OnCommand(wParam, lParam); }

void CDialog::OnClose() {
    // The close box of a dialog is its Cancel, as the dialog manager has it.
    WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

BOOL CDialog::DestroyWindow() {
    const BOOL destroyed = CWnd::DestroyWindow();
    return destroyed;
}

bool CDialog::HandleDialogKey(const MSG& message) {
    if (message.message != WM_KEYDOWN || !m_node) return false;
    if (message.wParam == VK_ESCAPE) {
        CWnd* cancel = GetDlgItem(IDCANCEL);
        if (cancel != nullptr && !cancel->IsWindowEnabled()) return true;
        WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return true;
    }
    if (message.wParam == VK_RETURN) {
        // A multi-line edit keeps its Enter.
        if (CWnd* focus = GetFocusWindow(); focus != nullptr && focus->Node() &&
            focus->Node()->Read([](const NodeState& state) { return (state.style & ControlStyle::Multiline) != 0; })) {
            return false;
        }
        int target = IDOK;
        for (const auto& child : m_node->Children()) {
            if (child->controlClass == platform::ui::ControlClass::Button &&
                child->Read([](const NodeState& state) { return (state.style & ControlStyle::Default) != 0; })) {
                target = child->id;
            }
        }
        CWnd* button = GetDlgItem(target);
        if (button == nullptr || !button->IsWindowEnabled() || !button->IsWindowVisible()) return true;
        WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(target), BN_CLICKED), 0);
        return true;
    }
    return false;
}

BOOL CDialog::PreTranslateMessage(MSG* message) {
    if (message == nullptr || !m_node || m_node->role != NodeRole::TopLevel) return FALSE;
    return HandleDialogKey(*message) ? TRUE : FALSE;
}
