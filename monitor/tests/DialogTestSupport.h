#pragma once
// The dialogs' tests: a monitor test whose desktop is the UI desktop over
// a scripted host bound to the test's thread (the UI thread), with the
// monitor's bundles loaded and help requests recorded.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/tests/MonitorTestSupport.h"
#include "monitor/ui/UiDesktop.h"
#include "platform/ui/ScriptedHost.h"

namespace velkmon::testing {

struct HelpRequest {
    std::string path;
    UINT command = 0;
    ULONG_PTR context = 0;
};

class DialogTest : public MonitorTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A text of the monitor's bundle.
    static std::string Text(UINT id);
    // The state of control `id` of `window`.
    platform::ui::NodeState Control(const CWnd& window, int id) const;
    // Sets an edit's text as a program would (not limited like typing).
    void SetText(const CWnd& window, int id, const std::string& text) const;
    bool Select(const CWnd& window, int id, int index) const;
    // Pumps until a window with this title is visible; nullptr after 10 s.
    CWnd* WaitForWindow(const std::string& title);
    std::vector<HelpRequest> HelpRequests();

    std::unique_ptr<platform::ui::ScriptedHost> m_host;

private:
    std::mutex m_helpMutex;  // guards m_help: the dialogs' threads record, the test reads
    std::vector<HelpRequest> m_help;

protected:
    ui::UiDesktop m_ui{[this](const WString& path, UINT command, ULONG_PTR context) {
        std::lock_guard lock(m_helpMutex);
        m_help.push_back({path.Narrow(), command, context});
    }};
};

}  // namespace velkmon::testing
