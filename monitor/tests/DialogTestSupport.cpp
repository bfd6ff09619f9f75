/*
 * Gives each dialog test a scripted UI host and its own desktop, plus helpers that find windows by
 * title and controls by id. Control, Select and WaitForWindow go through m_host, so they need a
 * finished SetUp and a host the test has not reset.
 */
#include "monitor/tests/DialogTestSupport.h"

#include "monitor/LanguageHelp.h"
#include "platform/ui/UserInput.h"
#include "platform/ui/Wnd.h"

namespace velkmon::testing {

void DialogTest::SetUp() {
    MonitorTest::SetUp();
    InstallMonitorLanguage();
    ASSERT_TRUE(LanguageHelp::LoadLanguageAtStartup());
    m_host = std::make_unique<platform::ui::ScriptedHost>();
    SetDesktop(&m_ui);
}

void DialogTest::TearDown() {
    // Null when a test ended the host itself or the assertion in SetUp stopped it early.
    if (m_host) {
        EXPECT_TRUE(m_host->UnscriptedModals().empty());
    }
    // m_ui dies with the fixture, so the pointer to it must not stay installed.
    SetDesktop(nullptr);
    m_host.reset();
    MonitorTest::TearDown();
}

std::string DialogTest::Text(UINT id) { return LanguageHelp::Text(id).Narrow(); }

platform::ui::NodeState DialogTest::Control(const CWnd& window, int id) const {
    auto node = m_host->Control(window, id);
    if (!node) {
        // Not fatal: the caller goes on with a default state.
        ADD_FAILURE() << "no control " << id;
        return {};
    }
    return node->Read([](const platform::ui::NodeState& state) { return state; });
}

void DialogTest::SetText(const CWnd& window, int id, const std::string& text) const {
    CWnd* control = window.GetDlgItem(id);
    // Leaves only this helper; the calling test continues.
    ASSERT_NE(control, nullptr) << id;
    control->SetWindowText(text);
}

bool DialogTest::Select(const CWnd& window, int id, int index) const {
    return platform::ui::input::SelectItem(m_host->Control(window, id), index);
}

CWnd* DialogTest::WaitForWindow(const std::string& title) {
    CWnd* found = nullptr;
    m_host->PumpUntil([&] {
        found = m_host->FindTopLevel(title);
        return found != nullptr && found->IsWindowVisible();
    });
    // Checked again because the pump can time out with the window found but still hidden.
    return found != nullptr && found->IsWindowVisible() ? found : nullptr;
}

std::vector<HelpRequest> DialogTest::HelpRequests() {
    // Held until the returned copy is made.
    std::lock_guard lock(m_helpMutex);
    return m_help;
}

}  // namespace velkmon::testing
