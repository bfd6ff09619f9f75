// The monitor's dialogs run through the UI desktop on the test's thread
// (the UI thread), each driven as a person would by the scripted host.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "monitor/AddPortDlg.h"
#include "monitor/ContinueDlg.h"
#include "monitor/LPRPortDlg.h"
#include "monitor/LanguageHelp.h"
#include "monitor/MonitorHelp.h"
#include "monitor/MonitorStrings.h"
#include "monitor/RAWPortDlg.h"
#include "monitor/RAWPortInterface.h"
#include "monitor/SocketHandler.h"
#include "monitor/WimpPrinterDlg.h"
#include "monitor/tests/DialogTestSupport.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ScriptedHost.h"

namespace velkmon {
namespace {

using platform::ui::ScriptedHost;
using testing::GetRegDword;
using testing::GetRegString;
using testing::kMonitorRootNarrow;
using testing::SetRegDword;
using testing::SetRegString;

constexpr UINT kMessageStyle = MB_ICONINFORMATION | MB_SETFOREGROUND;

class MonitorDialogs : public testing::DialogTest {
protected:
    // The message boxes shown so far: these texts with the monitor's
    // caption and style, each owned by the dialog titled string `titleId`.
    void ExpectMessages(const std::vector<UINT>& ids, UINT titleId) {
        const auto boxes = m_host->MessageBoxes();
        ASSERT_EQ(boxes.size(), ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(boxes[i].text, Text(ids[i]));
            EXPECT_EQ(boxes[i].caption, Text(strings::kCaption));
            EXPECT_EQ(boxes[i].type, kMessageStyle);
            EXPECT_EQ(boxes[i].ownerTitle, Text(titleId));
        }
    }
    std::size_t Boxes() const { return m_host->MessageBoxes().size(); }
};

// The message boxes shown since the first `from`.
std::vector<ScriptedHost::MessageBoxRecord> Since(const ScriptedHost& host, std::size_t from) {
    auto boxes = host.MessageBoxes();
    return {boxes.begin() + static_cast<std::ptrdiff_t>(std::min(from, boxes.size())), boxes.end()};
}

// Dialog 106 through ConfigurePortW's path: the RAW transport's Configure.
TEST_F(MonitorDialogs, PortSettingsSaveOnlyValidTimeOuts) {
    struct Case {
        const char* name;
        bool untick;          // the box starts ticked
        const char* timeOut;  // put into edit 1007
        int button;
        bool refused;         // message 4, still open, then cancelled
        std::string popUp;    // "PortPopUp" afterwards
        DWORD savedTimeOut;   // "PortTimeOut" afterwards (77 before)
    };
    const Case cases[] = {
        {"19 is below the range", false, "19", IDOK, true, "true", 77},
        {"1000 is above the range", false, "1000", IDOK, true, "true", 77},
        {"no number counts as 0", false, "2x", IDOK, true, "true", 77},
        {"20 is saved", false, "20", IDOK, false, "true", 20},
        {"999 is saved", false, "999", IDOK, false, "true", 999},
        {"leading blanks are read", false, " 300", IDOK, false, "true", 300},
        {"box cleared: off, time-out left", true, "5", IDOK, false, "false", 77},
        {"Cancel saves nothing", true, "500", IDCANCEL, false, "true", 77},
    };
    auto monitor = MakeMonitor();
    ASSERT_TRUE(monitor->AddNewPort([] {
        auto raw = std::make_unique<RAWPortInterface>();
        raw->SetPortName(u"h_9100");
        return raw;
    }(), false).Added());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetRegString(kMonitorRootNarrow, "PortPopUp", "true");
        SetRegDword(kMonitorRootNarrow, "PortTimeOut", 77);
        const std::size_t before = Boxes();
        bool ran = false;
        m_host->OnModal([&](CWnd& window) {
            ran = true;
            EXPECT_EQ(window.GetWindowText(), Text(IDS_MON_CONFIG_TITLE));
            EXPECT_EQ(Control(window, IDC_MON_POPUP).check, BST_CHECKED);
            EXPECT_EQ(Control(window, IDC_MON_TIMEOUT).text, "77");
            EXPECT_EQ(Control(window, IDC_MON_TIMEOUT).limitText, 3);
            EXPECT_EQ(Control(window, IDC_MON_TIMEOUT_SPIN).lower, 20);
            EXPECT_EQ(Control(window, IDC_MON_TIMEOUT_SPIN).upper, 999);
            if (c.untick) {
                EXPECT_TRUE(m_host->Click(window, IDC_MON_POPUP));
            }
            SetText(window, IDC_MON_TIMEOUT, c.timeOut);
            EXPECT_TRUE(m_host->Click(window, c.button));
            if (c.refused) {
                EXPECT_TRUE(window.IsWindowVisible());
                EXPECT_EQ(GetRegDword(kMonitorRootNarrow, "PortTimeOut"), 77u);
                EXPECT_TRUE(m_host->Click(window, IDCANCEL));
            }
            EXPECT_FALSE(window.IsWindowVisible());
        });
        EXPECT_TRUE(monitor->PConfigurePort(nullptr, nullptr, u"h_9100"));
        EXPECT_TRUE(ran);
        const auto boxes = Since(*m_host, before);
        ASSERT_EQ(boxes.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(boxes[0].text, Text(strings::kTimeOutRange));
            EXPECT_EQ(boxes[0].caption, Text(strings::kCaption));
            EXPECT_EQ(boxes[0].type, kMessageStyle);
            EXPECT_EQ(boxes[0].ownerTitle, Text(IDS_MON_CONFIG_TITLE));
        }
        EXPECT_EQ(GetRegString(kMonitorRootNarrow, "PortPopUp"), c.popUp);
        EXPECT_EQ(GetRegDword(kMonitorRootNarrow, "PortTimeOut"), c.savedTimeOut);
    }
}

// Typing stops at the edit's limit; the up-down control cannot leave its
// range; the extra button shows the port information; help names the
// transport's topic in the help window ">(main2)".
TEST_F(MonitorDialogs, PortSettingsShowInformationAndHelp) {
    auto monitor = MakeMonitor();
    auto raw = std::make_unique<RAWPortInterface>();
    raw->SetPortName(u"h_9100");
    ASSERT_TRUE(monitor->AddNewPort(std::move(raw), false).Added());
    SetRegString(kMonitorRootNarrow, "PortPopUp", "false");
    m_host->OnModal([&](CWnd& window) {
        EXPECT_EQ(Control(window, IDC_MON_POPUP).check, BST_UNCHECKED);
        EXPECT_TRUE(m_host->Type(window, IDC_MON_TIMEOUT, "4567"));
        EXPECT_EQ(Control(window, IDC_MON_TIMEOUT).text, "456");
        auto* spin = dynamic_cast<CSpinButtonCtrl*>(window.GetDlgItem(IDC_MON_TIMEOUT_SPIN));
        ASSERT_NE(spin, nullptr);
        spin->SetPos(5000);
        EXPECT_EQ(Control(window, IDC_MON_TIMEOUT).text, "999");
        EXPECT_TRUE(m_host->Click(window, IDC_MON_EXTRA));
        EXPECT_TRUE(m_host->Click(window, IDC_MON_HELP));
        EXPECT_TRUE(window.IsWindowVisible());
        EXPECT_TRUE(m_host->Click(window, IDOK));
    });
    m_host->OnModal([&](CWnd& information) {
        EXPECT_EQ(information.GetWindowText(), Text(IDS_MON_INFO_TITLE));
        EXPECT_EQ(Control(information, IDC_MON_INFO_NAME).text, "VELK Port");
        EXPECT_EQ(Control(information, IDC_MON_INFO_VERSION).text,
                  Text(IDS_MON_INFO_VERSION_LABEL) + " " + Text(IDS_MON_VERSION));
        EXPECT_EQ(Control(information, IDC_MON_INFO_DESCRIPTION).text, Text(IDS_MON_DESCRIPTION));
        // Modal to the settings, which wait behind it.
        ASSERT_NE(m_host->FindTopLevel(Text(IDS_MON_CONFIG_TITLE)), nullptr);
        EXPECT_FALSE(m_host->FindTopLevel(Text(IDS_MON_CONFIG_TITLE))->IsWindowEnabled());
        EXPECT_TRUE(m_host->Click(information, IDOK));
    });
    EXPECT_TRUE(monitor->PConfigurePort(nullptr, nullptr, u"h_9100"));
    EXPECT_EQ(m_host->ModalTitles(),
              (std::vector<std::string>{Text(IDS_MON_CONFIG_TITLE), Text(IDS_MON_INFO_TITLE)}));
    const auto help = HelpRequests();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].path, MonitorHelp::Instance().PathFor(u">(main2)").Narrow());
    EXPECT_EQ(help[0].command, HELP_CONTEXT);
    EXPECT_EQ(help[0].context, kRawSettingsHelp);
    // The box stayed cleared: the time-out was not saved.
    EXPECT_EQ(GetRegString(kMonitorRootNarrow, "PortPopUp"), "false");
    EXPECT_EQ(GetRegDword(kMonitorRootNarrow, "PortTimeOut"), PortMonitor::kDefaultTimeOut);
}

// Dialog 108: a TCP port is decimal digits naming 1 to 65535.
TEST_F(MonitorDialogs, RawPortFieldsAreCheckedOnOk) {
    struct Case {
        const char* name;
        const char* host;
        const char* tcpPort;
        std::optional<UINT> message;  // refused with it
        const char* portAfter;        // edit 1014 after the refusal
    };
    const Case cases[] = {
        {"9100", "printer1", "9100", std::nullopt, ""},
        {"1 and a host name with dots", "ps.example.test", "1", std::nullopt, ""},
        {"65535", "h", "65535", std::nullopt, ""},
        {"letters", "printer1", "91a0", strings::kRawPortNotNumber, ""},
        {"0 never connects", "printer1", "0", strings::kRawPortNotNumber, ""},
        {"00000 is 0", "printer1", "00000", strings::kRawPortNotNumber, ""},
        {"65536 would be port 0", "printer1", "65536", strings::kRawPortNotNumber, ""},
        {"99999 would be port 34463", "printer1", "99999", strings::kRawPortNotNumber, ""},
        {"a sign", "printer1", "+9100", strings::kRawPortNotNumber, ""},
        {"no host", "", "9100", strings::kRawFieldsMissing, "9100"},
        {"no port", "printer1", "", strings::kRawFieldsMissing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Boxes();
        RAWPortDlg dialog(nullptr);
        m_host->OnModal([&](CWnd& window) {
            EXPECT_EQ(window.GetWindowText(), Text(IDS_MON_RAW_TITLE));
            EXPECT_EQ(Control(window, IDC_MON_HOST).text, "");
            EXPECT_EQ(Control(window, IDC_MON_HOST).limitText, 100);
            EXPECT_EQ(Control(window, IDC_MON_TCP_PORT).text, "9100");
            EXPECT_EQ(Control(window, IDC_MON_TCP_PORT).limitText, 5);
            EXPECT_TRUE(m_host->Type(window, IDC_MON_HOST, c.host));
            EXPECT_TRUE(m_host->Type(window, IDC_MON_TCP_PORT, c.tcpPort));
            EXPECT_TRUE(m_host->Click(window, IDOK));
            if (!c.message) return;
            EXPECT_TRUE(window.IsWindowVisible());
            EXPECT_EQ(Control(window, IDC_MON_TCP_PORT).text, c.portAfter);
            EXPECT_EQ(dialog.TcpPort().Narrow(), c.portAfter);
            EXPECT_TRUE(m_host->Click(window, IDCANCEL));
        });
        EXPECT_TRUE(dialog.DoModal());
        const auto boxes = Since(*m_host, before);
        ASSERT_EQ(boxes.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(boxes[0].text, Text(*c.message));
            EXPECT_EQ(boxes[0].type, kMessageStyle);
            EXPECT_EQ(boxes[0].ownerTitle, Text(IDS_MON_RAW_TITLE));
            // Cancelled afterwards: nothing to make a port of.
            EXPECT_TRUE(dialog.Host().IsEmpty());
            EXPECT_TRUE(dialog.TcpPort().IsEmpty());
        } else {
            EXPECT_EQ(dialog.Host().Narrow(), c.host);
            EXPECT_EQ(dialog.TcpPort().Narrow(), c.tcpPort);
        }
    }
}

// Dialog 105: the queue starts as the bundle's default queue.
TEST_F(MonitorDialogs, LprPortNeedsHostAndQueue) {
    struct Case {
        const char* name;
        const char* host;
        std::optional<const char*> queue;  // typed over the default
        int button;
        bool refused;
        const char* hostAfter;
        const char* queueAfter;
    };
    const Case cases[] = {
        {"default queue", "ps1", std::nullopt, IDOK, false, "ps1", "lp"},
        {"own queue", "ps1", "raw2", IDOK, false, "ps1", "raw2"},
        {"no host", "", std::nullopt, IDOK, true, "", ""},
        {"queue cleared", "ps1", "", IDOK, true, "", ""},
        {"Cancel", "ps1", "raw2", IDCANCEL, false, "", ""},
    };
    EXPECT_EQ(Text(strings::kDefaultQueue), "lp");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Boxes();
        LPRPortDlg dialog(nullptr);
        m_host->OnModal([&](CWnd& window) {
            EXPECT_EQ(window.GetWindowText(), Text(IDS_MON_LPR_TITLE));
            EXPECT_EQ(Control(window, IDC_MON_QUEUE).text, Text(strings::kDefaultQueue));
            EXPECT_EQ(Control(window, IDC_MON_HOST).limitText, 100);
            EXPECT_EQ(Control(window, IDC_MON_QUEUE).limitText, 100);
            EXPECT_TRUE(m_host->Type(window, IDC_MON_HOST, c.host));
            if (c.queue) {
                EXPECT_TRUE(m_host->Type(window, IDC_MON_QUEUE, *c.queue));
            }
            EXPECT_TRUE(m_host->Click(window, c.button));
            if (!c.refused) return;
            EXPECT_TRUE(window.IsWindowVisible());
            EXPECT_TRUE(m_host->Click(window, IDCANCEL));
        });
        EXPECT_TRUE(dialog.DoModal());
        const auto boxes = Since(*m_host, before);
        ASSERT_EQ(boxes.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(boxes[0].text, Text(strings::kLprFieldsMissing));
            EXPECT_EQ(boxes[0].ownerTitle, Text(IDS_MON_LPR_TITLE));
        }
        EXPECT_EQ(dialog.Host().Narrow(), c.hostAfter);
        EXPECT_EQ(dialog.Queue().Narrow(), c.queueAfter);
    }
}

// Dialog 102 from AddPortW without a hand-off: the transports in
// registration order; OK needs a choice and an available transport, whose
// own dialog then gives the port.
TEST_F(MonitorDialogs, AddPortChoosesATransportAndAddsItsPort) {
    auto script = std::make_shared<testing::FakeScript>();
    auto monitor = MakeMonitor(platform::DefaultClock(), script);
    m_host->OnModal([&](CWnd& window) {
        EXPECT_EQ(window.GetWindowText(), Text(IDS_MON_ADD_TITLE));
        std::vector<std::string> offered;
        for (const auto& item : Control(window, IDC_MON_INTERFACES).items) offered.push_back(item.text);
        EXPECT_EQ(offered, (std::vector<std::string>{"RAW (TCP/IP)", "Fake (test)"}));
        EXPECT_TRUE(m_host->Click(window, IDOK));
        ExpectMessages({strings::kChooseInterface}, IDS_MON_ADD_TITLE);
        EXPECT_TRUE(m_host->Click(window, IDC_MON_HELP));

        // Without sockets the RAW transport says so itself, and the choice
        // stays open.
        SocketHandler::CleanUp();
        SocketHandler::StartUp(SocketStartupReport{true, 1, 1, 65507, false});
        EXPECT_TRUE(Select(window, IDC_MON_INTERFACES, 0));
        EXPECT_TRUE(m_host->Click(window, IDOK));
        SocketHandler::CleanUp();
        SocketHandler::StartUp();
        const auto boxes = m_host->MessageBoxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, Text(strings::kRawNotAvailable));
        EXPECT_TRUE(window.IsWindowVisible());
        EXPECT_TRUE(monitor->PortNames().empty());

        EXPECT_TRUE(m_host->Click(window, IDOK));  // now available: dialog 108
        EXPECT_FALSE(window.IsWindowVisible());
    });
    m_host->OnModal([&](CWnd& raw) {
        EXPECT_EQ(raw.GetWindowText(), Text(IDS_MON_RAW_TITLE));
        EXPECT_TRUE(m_host->Type(raw, IDC_MON_HOST, "10.1.2.3"));
        EXPECT_TRUE(m_host->Type(raw, IDC_MON_TCP_PORT, "9101"));
        EXPECT_TRUE(m_host->Click(raw, IDOK));
    });
    EXPECT_TRUE(monitor->PAddPort(nullptr, nullptr));
    EXPECT_EQ(monitor->PortNames(), std::vector<WString>{u"10.1.2.3_9101"});
    const std::string key = std::string(kMonitorRootNarrow) + "\\10.1.2.3_9101";
    EXPECT_EQ(GetRegString(key, "Interface"), "RAW (TCP/IP)");
    EXPECT_EQ(GetRegString(key, "IP Number"), "10.1.2.3");
    EXPECT_EQ(GetRegString(key, "Port Name"), "9101");
    const auto help = HelpRequests();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].context, AddPortDlg::kHelpContext);
}

// The choice is kept when the transport's dialog is cancelled, but no port
// is made; Cancel forgets the choice; a port that exists is not added twice.
TEST_F(MonitorDialogs, AddPortCancelledAnywhereAddsNothing) {
    auto monitor = MakeMonitor();
    {
        AddPortDlg dialog(nullptr, *monitor);
        m_host->OnModal([&](CWnd& window) {
            EXPECT_TRUE(Select(window, IDC_MON_INTERFACES, 0));
            EXPECT_TRUE(m_host->Click(window, IDOK));
        });
        m_host->OnModal([&](CWnd& raw) { EXPECT_TRUE(m_host->Click(raw, IDCANCEL)); });
        EXPECT_TRUE(dialog.DoModal());
        EXPECT_EQ(dialog.ChosenName().Narrow(), "RAW (TCP/IP)");
        EXPECT_TRUE(monitor->PortNames().empty());
    }
    {
        AddPortDlg dialog(nullptr, *monitor);
        m_host->OnModal([&](CWnd& window) {
            EXPECT_TRUE(Select(window, IDC_MON_INTERFACES, 0));
            EXPECT_TRUE(m_host->Close(window));
        });
        EXPECT_TRUE(dialog.DoModal());
        EXPECT_TRUE(dialog.ChosenName().IsEmpty());
    }
    auto existing = std::make_unique<RAWPortInterface>();
    existing->SetPortName(u"h_9100");
    ASSERT_TRUE(monitor->AddNewPort(std::move(existing), false).Added());
    m_host->OnModal([&](CWnd& window) {
        EXPECT_TRUE(Select(window, IDC_MON_INTERFACES, 0));
        EXPECT_TRUE(m_host->Click(window, IDOK));
    });
    m_host->OnModal([&](CWnd& raw) {
        EXPECT_TRUE(m_host->Type(raw, IDC_MON_HOST, "H"));
        EXPECT_TRUE(m_host->Click(raw, IDOK));
    });
    const std::size_t before = Boxes();
    EXPECT_TRUE(monitor->PAddPort(nullptr, nullptr));
    EXPECT_EQ(monitor->PortNames(), std::vector<WString>{u"h_9100"});
    EXPECT_EQ(Boxes(), before);
}

// Dialog 103.
TEST_F(MonitorDialogs, NetBiosPrinterIsChosenFromTheNamesHeard) {
    const std::vector<WString> heard = {u"PS-SALES", u"PS-ACCOUNTS", u"ps-lab"};
    struct Case {
        const char* name;
        int select;  // -1: none
        int button;
        const char* chosen;
    };
    const Case cases[] = {
        {"second name", 1, IDOK, "PS-ACCOUNTS"},
        {"nothing selected, then Cancel", -1, IDOK, ""},
        {"Cancel forgets the selection", 2, IDCANCEL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Boxes();
        WimpPrinterDlg dialog(nullptr, heard);
        m_host->OnModal([&](CWnd& window) {
            EXPECT_EQ(window.GetWindowText(), Text(IDS_MON_WIMP_TITLE));
            std::vector<std::string> shown;
            for (const auto& item : Control(window, IDC_MON_PRINTERS).items) shown.push_back(item.text);
            EXPECT_EQ(shown, (std::vector<std::string>{"PS-SALES", "PS-ACCOUNTS", "ps-lab"}));
            if (c.select >= 0) {
                EXPECT_TRUE(Select(window, IDC_MON_PRINTERS, c.select));
            }
            EXPECT_TRUE(m_host->Click(window, c.button));
            if (window.IsWindowVisible()) {
                EXPECT_TRUE(m_host->Click(window, IDC_MON_HELP));
                EXPECT_TRUE(m_host->Click(window, IDCANCEL));
            }
        });
        EXPECT_TRUE(dialog.DoModal());
        EXPECT_EQ(dialog.ChosenName().Narrow(), c.chosen);
        const auto boxes = Since(*m_host, before);
        ASSERT_EQ(boxes.size(), c.select < 0 ? 1u : 0u);
        if (c.select < 0) {
            EXPECT_EQ(boxes[0].text, Text(strings::kChoosePrinter));
            EXPECT_EQ(HelpRequests().back().context, WimpPrinterDlg::kHelpContext);
        }
    }
}

// Dialog 109 on the UI thread: OK cancels the job and cannot switch the
// pop-up off; Cancel, Escape and the close box keep the job and take the
// check box.
TEST_F(MonitorDialogs, JobProblemAnswers) {
    enum class Action { Ok, Cancel, Escape, Close };
    struct Case {
        const char* name;
        bool untick;
        Action action;
        bool cancel;
        bool showAgain;
    };
    const Case cases[] = {
        {"OK", true, Action::Ok, true, true},
        {"Cancel, box cleared", true, Action::Cancel, false, false},
        {"Cancel, box kept", false, Action::Cancel, false, true},
        {"Escape", true, Action::Escape, false, false},
        {"close box", true, Action::Close, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContinueDlg dialog(nullptr, u"Report", u"P1", LanguageHelp::Text(4132));
        m_host->OnModal([&](CWnd& window) {
            EXPECT_EQ(window.GetWindowText(), Text(IDS_MON_CONTINUE_TITLE));
            EXPECT_EQ(Control(window, IDC_MON_CONTINUE_TEXT).text,
                      "The document Report could not be printed on P1.\nThe printer is offline.\n"
                      "Do you want to cancel the print job?");
            EXPECT_EQ(Control(window, IDC_MON_SHOW_AGAIN).check, BST_CHECKED);
            if (c.untick) {
                EXPECT_TRUE(m_host->Click(window, IDC_MON_SHOW_AGAIN));
            }
            switch (c.action) {
                case Action::Ok: EXPECT_TRUE(m_host->Click(window, IDOK)); break;
                case Action::Cancel: EXPECT_TRUE(m_host->Click(window, IDCANCEL)); break;
                case Action::Escape: EXPECT_TRUE(m_host->Key(window, VK_ESCAPE)); break;
                case Action::Close: EXPECT_TRUE(m_host->Close(window)); break;
            }
            EXPECT_FALSE(window.IsWindowVisible());
        });
        EXPECT_TRUE(dialog.DoModal());
        EXPECT_EQ(dialog.Cancel(), c.cancel);
        EXPECT_EQ(dialog.ShowAgain(), c.showAgain);
    }
}

// The text is put together in every language in the same order.
TEST_F(MonitorDialogs, JobProblemTextFollowsTheBundle) {
    SetRegString(testing::kSuiteKey, "Program Language", "German");
    ASSERT_TRUE(LanguageHelp::LoadLanguageAtStartup());
    ContinueDlg dialog(nullptr, u"Bericht", u"P2", LanguageHelp::Text(4133));
    EXPECT_EQ(dialog.Text().Narrow(), Text(7) + "Bericht " + Text(8) + " P2.\n" + Text(4133) + "\n" + Text(6));
    EXPECT_EQ(Text(7), "Das Dokument ");
    m_host->OnModal([&](CWnd& window) {
        EXPECT_EQ(Control(window, IDC_MON_CONTINUE_TEXT).text, dialog.Text().Narrow());
        EXPECT_TRUE(m_host->Click(window, IDOK));
    });
    EXPECT_TRUE(dialog.DoModal());
}

// A dialog whose template the bundle lacks is not shown: DoModal returns
// at once, nothing of the dialog runs, and callers see "cancelled".
class UnknownDialog final : public MonitorDialog {
public:
    UnknownDialog() : MonitorDialog(999, nullptr) {}
    BOOL OnInitDialog() override {
        initialised = true;
        return TRUE;
    }
    bool initialised = false;
};

TEST_F(MonitorDialogs, AMissingTemplateIsNotShown) {
    UnknownDialog unknown;
    EXPECT_FALSE(unknown.DoModal());
    EXPECT_FALSE(unknown.initialised);
    EXPECT_NE(LogText().find("MonitorDialog::DoModal - no template for dialog 999"), std::string::npos);

    // Without the monitor's bundle no template is there at all.
    LanguageHelp::Unload();
    RAWPortInterface raw;
    EXPECT_FALSE(raw.AddPortDialog(nullptr));
    ContinueDlg question(nullptr, u"Report", u"P1", u"");
    EXPECT_FALSE(question.DoModal());
    EXPECT_FALSE(question.Cancel());
    EXPECT_TRUE(question.ShowAgain());
    EXPECT_TRUE(m_host->ModalTitles().empty());
}

// The spooler daemon's desktop: no window, whatever the process has.
TEST_F(MonitorDialogs, TheHeadlessDesktopRefusesEveryDialog) {
    SetDesktop(nullptr);
    auto monitor = MakeMonitor();
    EXPECT_TRUE(monitor->PAddPort(nullptr, nullptr));
    EXPECT_TRUE(monitor->PortNames().empty());
    RAWPortDlg dialog(nullptr);
    EXPECT_FALSE(dialog.DoModal());
    EXPECT_TRUE(dialog.TcpPort().IsEmpty());
    EXPECT_TRUE(m_host->ModalTitles().empty());
    EXPECT_NE(LogText().find("MonitorDialog::DoModal - no desktop for dialog 102"), std::string::npos);
}

}  // namespace
}  // namespace velkmon
