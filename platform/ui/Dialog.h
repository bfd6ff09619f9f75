#pragma once
// Dialogs from the language bundle's templates: modal (DoModal, nested as
// deep as needed) and modeless (Create), with data exchange between member
// variables and controls. A template's controls become nodes with the
// template's ids; their wrappers are what GetDlgItem answers, and a member
// control bound with DDX_Control takes over its node.
//
// UI thread only (DoModal refuses elsewhere, answering -1).

#include <memory>
#include <string>
#include <vector>

#include "platform/resources/ResourceBundle.h"
#include "platform/resources/ResourceTemplates.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Wnd.h"

class CDataExchange {
public:
    // Thrown by Fail and caught by UpdateData, which then answers FALSE.
    struct Failure {};

    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    // The control being exchanged, for the focus after a failure.
    void PrepareCtrl(int controlId) { m_lastControl = controlId; }
    int LastControl() const { return m_lastControl; }
    [[noreturn]] void Fail();

    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;

private:
    int m_lastControl = 0;
};

void DDX_Text(CDataExchange* exchange, int controlId, std::string& value);
void DDX_Text(CDataExchange* exchange, int controlId, int& value);
void DDX_Text(CDataExchange* exchange, int controlId, UINT& value);
void DDX_Check(CDataExchange* exchange, int controlId, int& value);
// The index of the checked button in the group that starts at `firstId`
// (the radios that follow it in the template up to the next group); -1
// when none is checked.
void DDX_Radio(CDataExchange* exchange, int firstId, int& value);
void DDX_Control(CDataExchange* exchange, int controlId, CWnd& control);
void DDX_DateTimeCtrl(CDataExchange* exchange, int controlId, SYSTEMTIME& value);
void DDX_LBIndex(CDataExchange* exchange, int controlId, int& index);
// Load: sets the edit's limit. Save: a longer text shows the class
// library's message and fails the exchange.
void DDV_MaxChars(CDataExchange* exchange, const std::string& value, int maximum);
void DDV_MinMaxInt(CDataExchange* exchange, int value, int minimum, int maximum);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // IDOK, IDCANCEL, the EndDialog value; -1 when the template is
    // missing, the call is not on the UI thread, or the loop was quit.
    virtual INT_PTR DoModal();
    // Modeless: builds, initialises and shows the window.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    UINT TemplateId() const { return m_templateId; }
    bool InModalLoop() const { return m_inModal; }
    // The bundle that holds the template, for code with bundles of its own
    // (the port monitor's); nullptr, the default, is the current resource
    // module. Set before DoModal or Create.
    void SetTemplateModule(HINSTANCE module) { m_templateModule = module; }

    BOOL PreTranslateMessage(MSG* message) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;
    BOOL DestroyWindow() override;

protected:
    // Builds this object's node tree from template `templateId` of the
    // template module (normally the current resource module), below `parentNode` (nullptr: a top-level
    // window). False (logged) when the bundle has no such template.
    bool BuildFromTemplate(platform::ui::NodeRole role, const std::shared_ptr<platform::ui::WindowNode>& parentNode);
    // The top-level window's part of creation: the bus and the renderer.
    void CreateTopLevel();
    // Enter and Escape as a dialog treats them; true when taken.
    bool HandleDialogKey(const MSG& message);

    UINT m_templateId;
    HINSTANCE m_templateModule = nullptr;
    CWnd* m_pParentWnd;
    int m_modalResult = -1;
    bool m_ending = false;
    bool m_inModal = false;
    std::vector<std::unique_ptr<CWnd>> m_wrappers;  // the template's control objects
};

namespace platform::ui {
// The tree of a template: a node for the dialog and one per control, each
// control with its wrapper (kept in `wrappers`).
std::shared_ptr<WindowNode> BuildTemplateNodes(const platform::resources::DialogTemplate& dialog, NodeRole role,
                                               std::vector<std::unique_ptr<CWnd>>& wrappers);
}  // namespace platform::ui
