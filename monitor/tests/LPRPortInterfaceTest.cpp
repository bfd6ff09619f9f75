// The LPR transport against the scriptable LPD peer on loopback: the bytes
// of a job exactly, each acknowledgement failing in turn, the retry on a
// new connection, an idle connection the daemon dropped, a cancelled retry,
// the spool file, and the pseudo-port of Windows 95.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "monitor/LPRPortDlg.h"
#include "monitor/LPRPortInterface.h"
#include "monitor/LanguageHelp.h"
#include "monitor/MonitorHelp.h"
#include "monitor/MonitorStrings.h"
#include "monitor/PortConfigDlg.h"
#include "monitor/tests/MonitorTestSupport.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/LastError.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/OsInfo.h"
#include "tools/simulator-lpr/LpdPeer.h"

namespace velkmon {
namespace {

using namespace std::chrono_literals;
using testing::WaitDone;
using simulator::lpr::AckPoint;
using simulator::lpr::Answer;
using simulator::lpr::LpdOptions;
using simulator::lpr::LpdPeer;

std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return data;
}

// Document information of level 1 as the spooler hands it over.
struct Document {
    explicit Document(std::u16string documentName) : name(std::move(documentName)) { info.pDocName = name.data(); }
    const BYTE* Info() const { return reinterpret_cast<const BYTE*>(&info); }
    std::u16string name;
    DOC_INFO_1W info{};
};

const std::string kStx(1, '\x02');
const std::string kEtx(1, '\x03');
const std::string kZero(1, '\0');

// What a client sends for one job, in RFC 1179's order.
std::string JobCommand(const std::string& queue) { return kStx + queue + "\n"; }
std::string ControlPart(const std::string& controlFile, const std::string& controlName) {
    return kStx + std::to_string(controlFile.size()) + " " + controlName + "\n" + controlFile + kZero;
}
std::string DataPart(const std::string& data, const std::string& dataName) {
    return kEtx + std::to_string(data.size()) + " " + dataName + "\n" + data + kZero;
}

// Records what the transport shows, help pages included.
class LprDesktop final : public Desktop {
public:
    int MessageBox(HWND, const WString& text, const WString&, UINT style) override {
        std::lock_guard lock(m_mutex);
        m_messages.push_back({text.Narrow(), style});
        return IDOK;
    }
    bool RunDialog(MonitorDialog&, std::stop_token) override { return false; }
    void ShowHelp(HWND, const WString& path, UINT command, ULONG_PTR data) override {
        std::lock_guard lock(m_mutex);
        m_help.push_back({path.Narrow(), command, data});
    }
    struct Message {
        std::string text;
        UINT style;
    };
    struct Help {
        std::string path;
        UINT command;
        ULONG_PTR data;
    };
    std::vector<Message> Messages() {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::vector<Help> HelpShown() {
        std::lock_guard lock(m_mutex);
        return m_help;
    }

private:
    std::mutex m_mutex;  // guards both lists, for the workers and the test
    std::vector<Message> m_messages;
    std::vector<Help> m_help;
};

TEST(LPRPortInterface, NamesPortsAfterQueueAndHost) {
    struct Case {
        const char* name;
        std::u16string portName;
        std::u16string queue, host;
    };
    const Case cases[] = {
        {"queue and host", u"lp1@ps1", u"lp1", u"ps1"},
        {"dotted address", u"lp1@10.0.0.7", u"lp1", u"10.0.0.7"},
        {"the pseudo-port", u"Printers@TCP/IP", u"Printers", u"TCP/IP"},
        {"no separator", u"lp1", u"lp1", u""},
        {"cut at the first", u"lp1@host@x", u"lp1", u"host@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LPRPortInterface lpr;
        lpr.SetPortName(c.portName);
        EXPECT_EQ(lpr.GetQueueOrPort().Text(), c.queue);
        EXPECT_EQ(lpr.GetHost().Text(), c.host);
        if (!c.host.empty()) {
            EXPECT_EQ(lpr.GetPortName().Text(), c.portName);
        }
    }
    LPRPortInterface lpr;
    EXPECT_EQ(lpr.CompleteFromHandOff(u"ps1", u"lp1", u"0000AA112233").Text(), u"lp1@ps1");
    EXPECT_EQ(lpr.GetSerialNumber().Text(), u"0000AA112233");
    EXPECT_EQ(lpr.GetInterfaceName().Text(), u"LPR (TCP/IP)");
    EXPECT_EQ(lpr.GetInterfaceType(), 1);
    const auto clone = lpr.Clone();
    EXPECT_EQ(clone->GetPortName().Text(), u"lp1@ps1");
    EXPECT_EQ(clone->GetSerialNumber().Text(), u"0000AA112233");
    EXPECT_TRUE(clone->IsDone());
}

TEST(LPRPortInterface, RefusesFieldsTheWireOrTheNameCannotCarry) {
    struct Case {
        const char* name;
        std::u16string host, queue;
        bool valid;
    };
    const Case cases[] = {
        {"plain", u"ps1", u"lp1", true},
        {"the pseudo-port", u"TCP/IP", u"Printers", true},
        {"empty queue", u"ps1", u"", false},
        {"empty host", u"", u"lp1", false},
        // A blank or line end would end the queue's name at the daemon.
        {"blank in the queue", u"ps1", u"lp 1", false},
        {"line feed in the queue", u"ps1", u"lp1\nx", false},
        {"tab in the queue", u"ps1", u"lp\t1", false},
        {"DEL in the queue", u"ps1", u"lp\x7f", false},
        {"separator in the queue", u"ps1", u"lp@1", false},
        {"backslash in the queue", u"ps1", u"lp\\1", false},
        {"comma in the host", u"a,b", u"lp1", false},
        {"blank in the host", u"a b", u"lp1", false},
        {"host too long", std::u16string(254, u'h'), u"lp1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LPRPortInterface lpr;
        lpr.CompleteFromHandOff(c.host, c.queue, u"");
        EXPECT_EQ(lpr.HasValidFields(), c.valid);
    }
}

TEST(LPRNetwork, WritesJobNumbersAndJobNames) {
    struct Case {
        DWORD jobId;
        const char* number;
    };
    for (const Case c : {Case{7, "007"}, Case{999, "999"}, Case{1000, "000"}, Case{1234, "234"}, Case{0, "000"},
                         Case{4294967295u, "295"}}) {
        EXPECT_EQ(LPRNetwork::JobNumber(c.jobId), c.number) << c.jobId;
    }
    // The name is cut from the document information, then its control
    // bytes become blanks.
    const Document longName(u"A document name that is longer than twenty-nine");
    EXPECT_EQ(LPRPortInterface::JobName(1, longName.Info()).Text(), u"A document name that is longe");
    EXPECT_TRUE(LPRPortInterface::JobName(3, longName.Info()).IsEmpty());
    EXPECT_TRUE(LPRPortInterface::JobName(1, nullptr).IsEmpty());
    DOC_INFO_2W levelTwo{};
    levelTwo.pDocName = const_cast<char16_t*>(u"Report");
    EXPECT_EQ(LPRPortInterface::JobName(2, reinterpret_cast<const BYTE*>(&levelTwo)).Text(), u"Report");
    levelTwo.pDocName = nullptr;
    EXPECT_TRUE(LPRPortInterface::JobName(2, reinterpret_cast<const BYTE*>(&levelTwo)).IsEmpty());
    // Counts past 32 bits: a document of 5 GiB.
    EXPECT_EQ(LPRNetwork::DataFileCommand(5ull << 30, 7, "pc"), "\x03" "5368709120 dfA007pc\n");
    EXPECT_EQ(LPRNetwork::ControlFileCommand(26, 1234, "pc"), "\x02" "26 cfA234pc\n");
    EXPECT_EQ(LPRNetwork::JobNameText(u"a\nb\rc\x01\x1f\x7f" u"d"), "a b c   d");
    EXPECT_EQ(LPRNetwork::JobNameText(u"Gr\u00f6\u00dfe \u20ac \u4e2d"), "Gr\xf6\xdf" "e \x80 ?");
}

class LPRTransportTest : public testing::MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        // Scaled time: the second before the close passes in 20 ms.
        platform::SetDefaultClock(&m_fast);
        LPRNetwork::SetLocalHostNameForTesting("pc");
        SocketHandler::SetResolverForTesting([](const std::string& host, in_addr& address) {
            if (host != "ps1") return false;
            address.s_addr = htonl(INADDR_LOOPBACK);
            return true;
        });
        StartPeer(LpdOptions{});
        m_lpr.CompleteFromHandOff(u"ps1", u"lp1", u"");
    }
    void TearDown() override {
        m_lpr.Abort();
        platform::SetDefaultClock(nullptr);
        LPRNetwork::SetLocalHostNameForTesting(std::nullopt);
        LPRNetwork::SetPortForTesting(0);
        SocketHandler::SetResolverForTesting(nullptr);
        platform::SetOsTypeForTesting(std::nullopt);
        MonitorTest::TearDown();
    }
    void StartPeer(LpdOptions options) {
        m_lpr.Abort();
        m_peer = std::make_unique<LpdPeer>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_peer->Start(error)) << error;
        LPRNetwork::SetPortForTesting(m_peer->Port());
    }
    bool Run(bool started) { return started && WaitDone(m_lpr) && m_lpr.Succeeded(); }
    bool StartDoc(DWORD jobId, const Document& document) {
        return Run(m_lpr.StartDoc(u"P1", jobId, 1, document.Info()));
    }
    bool WriteAll(const std::string& data) {
        DWORD written = 0;
        const bool ok = Run(m_lpr.Write(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()),
                                        &written));
        return ok && written == data.size();
    }
    // EndDoc's close waits a second of the clock: on a fake clock the test
    // moves it on.
    bool EndDoc(platform::FakeClock* clock = nullptr) {
        if (!m_lpr.EndDoc()) return false;
        if (clock != nullptr) {
            if (WaitDone(m_lpr, 300ms)) return m_lpr.Succeeded();
            if (!clock->WaitForSleepers(1, testing::kWait)) return false;
            clock->Advance(1s);
        }
        return WaitDone(m_lpr) && m_lpr.Succeeded();
    }
    bool PrintJob(DWORD jobId, const Document& document, const std::string& data) {
        return StartDoc(jobId, document) && WriteAll(data) && EndDoc();
    }

    platform::ScaledClock m_fast{50.0};
    std::unique_ptr<LpdPeer> m_peer;
    LPRPortInterface m_lpr;
};

TEST_F(LPRTransportTest, SendsEachJobByteForByte) {
    struct Case {
        const char* name;
        DWORD jobId;
        std::u16string documentName;
        std::string localHost;
        std::string controlFile, controlName, dataName;
    };
    const std::string host40(40, 'h');
    const std::string host31(31, 'h');
    const Case cases[] = {
        {"the example", 7, u"Report", "pc", "Hpc\nJReport\nPpc\nldfA007pc\n", "cfA007pc", "dfA007pc"},
        {"job 999", 999, u"Report", "pc", "Hpc\nJReport\nPpc\nldfA999pc\n", "cfA999pc", "dfA999pc"},
        {"job 1000", 1000, u"Report", "pc", "Hpc\nJReport\nPpc\nldfA000pc\n", "cfA000pc", "dfA000pc"},
        {"job 1234", 1234, u"Report", "pc", "Hpc\nJReport\nPpc\nldfA234pc\n", "cfA234pc", "dfA234pc"},
        {"name cut to 29", 7, u"0123456789012345678901234567890123456789", "pc",
         "Hpc\nJ01234567890123456789012345678\nPpc\nldfA007pc\n", "cfA007pc", "dfA007pc"},
        {"empty name", 7, u"", "pc", "Hpc\nJ\nPpc\nldfA007pc\n", "cfA007pc", "dfA007pc"},
        {"long local host", 7, u"Report", host40,
         "H" + host31 + "\nJReport\nP" + host31 + "\nldfA007" + host31 + "\n", "cfA007" + host31, "dfA007" + host31},
        // A line end in the name must not add a line, such as an unlink.
        {"line feed in the name", 7, u"Re\nUdfA123x\n", "pc", "Hpc\nJRe UdfA123x \nPpc\nldfA007pc\n", "cfA007pc",
         "dfA007pc"},
        {"text beyond ASCII", 7, u"Gr\u00f6\u00dfe \u20ac", "pc", "Hpc\nJGr\xf6\xdf" "e \x80\nPpc\nldfA007pc\n",
         "cfA007pc", "dfA007pc"},
    };
    std::size_t connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LPRNetwork::SetLocalHostNameForTesting(c.localHost);
        const std::string data = "%!PS " + std::string(c.name);
        ASSERT_TRUE(PrintJob(c.jobId, Document(c.documentName), data));
        ASSERT_TRUE(m_peer->WaitForEndings(connection + 1, testing::kWait));
        const auto sent = m_peer->Connections();
        ASSERT_EQ(sent.size(), connection + 1);
        EXPECT_EQ(sent[connection], JobCommand("lp1") + ControlPart(c.controlFile, c.controlName) +
                                        DataPart(data, c.dataName));
        EXPECT_EQ(m_peer->Endings()[connection], "end of stream");
        ++connection;
    }
    // The first row spelled out once.
    EXPECT_EQ(m_peer->Connections()[0],
              std::string("\x02lp1\n\x02" "26 cfA007pc\nHpc\nJReport\nPpc\nldfA007pc\n") + kZero +
                  "\x03" "16 dfA007pc\n%!PS the example" + kZero);
    EXPECT_EQ(m_peer->Jobs().size(), std::size(cases));
}

TEST_F(LPRTransportTest, SendsTheSpooledDataExactly) {
    const std::size_t chunk = static_cast<std::size_t>(SocketHandler::SendChunkSize());
    LpdOptions options;
    options.limits.keepConnectionBytes = 8u << 20;
    StartPeer(options);
    const std::string start = JobCommand("lp1") + ControlPart("Hpc\nJsizes\nPpc\nldfA042pc\n", "cfA042pc");
    std::size_t connections = 0;
    std::size_t jobs = 0;
    for (const std::size_t size : {std::size_t{1}, std::size_t{0}, chunk, std::size_t{4096},
                                   3 * std::size_t{4096} + 17, std::size_t{3u << 20}}) {
        SCOPED_TRACE(size);
        const std::string data = Pattern(size);
        ASSERT_TRUE(StartDoc(42, Document(u"sizes")));
        // In pieces as the spooler writes them, an empty one among them.
        for (std::size_t at = 0; at < size; at += 10000) ASSERT_TRUE(WriteAll(data.substr(at, 10000)));
        ASSERT_TRUE(WriteAll(""));
        ASSERT_TRUE(EndDoc());
        ASSERT_TRUE(m_peer->WaitForEndings(++connections, testing::kWait));
        const std::string sent = m_peer->Connections().back();
        if (size == 0) {
            // Nothing to print: the job is withdrawn, with no data file a
            // daemon could take for one of unknown length.
            EXPECT_EQ(sent, start + "\x01\n");
            EXPECT_EQ(m_peer->Endings().back(), "end of stream");
            EXPECT_EQ(m_peer->Jobs().size(), jobs);
            continue;
        }
        EXPECT_TRUE(sent == start + DataPart(data, "dfA042pc"));
        const auto received = m_peer->Jobs();
        ASSERT_EQ(received.size(), ++jobs);
        EXPECT_EQ(received.back().dataBytes, size);
        EXPECT_TRUE(received.back().data == data);
    }
}

TEST_F(LPRTransportTest, ReportsWhatItCannotDo) {
    BYTE buffer[8];
    DWORD read = 5;
    SetLastError(0);
    EXPECT_FALSE(m_lpr.Read(buffer, sizeof(buffer), &read));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(read, 0u);
    DWORD returned = 5;
    SetLastError(0);
    EXPECT_FALSE(m_lpr.GetPrinterData(0, u"x", nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_TRUE(m_lpr.MayDelete(nullptr));
    {
        // The dialog works on the monitor being configured. Without one it
        // would make the library's own on this test's clock, and that
        // monitor's add-port thread would go on using the clock after it.
        PortMonitor monitor;
        ConfiguringMonitor configuring(monitor);
        EXPECT_TRUE(m_lpr.Configure(nullptr));
    }
    EXPECT_EQ(m_desktop.Dialogs(), std::vector<UINT>{kPortConfigDialog});

    SocketHandler::CleanUp();
    SocketHandler::StartUp(SocketStartupReport{true, 1, 1, 65507, false});
    EXPECT_FALSE(m_lpr.IsProtocolAvailable(false));
    EXPECT_TRUE(m_desktop.Messages().empty());
    EXPECT_FALSE(m_lpr.IsProtocolAvailable(true));
    EXPECT_FALSE(m_lpr.OnPrinterCreated());
    ASSERT_EQ(m_desktop.Messages().size(), 2u);
    EXPECT_EQ(m_desktop.Messages()[0].style, MB_SETFOREGROUND | MB_TASKMODAL | MB_ICONINFORMATION);
    SocketHandler::CleanUp();
    SocketHandler::StartUp();
}

TEST_F(LPRTransportTest, TakesItsFieldsFromTheAddPortDialog) {
    // Without a desktop that shows it, the dialog counts as cancelled.
    LPRPortInterface cancelled;
    EXPECT_FALSE(cancelled.AddPortDialog(nullptr));
    m_desktop.OnDialog([](MonitorDialog& dialog, std::stop_token) {
        if (auto* lprDialog = dynamic_cast<LPRPortDlg*>(&dialog)) lprDialog->SetFields(u"ps2", u"lp9");
        return true;
    });
    LPRPortInterface added;
    ASSERT_TRUE(added.AddPortDialog(nullptr));
    EXPECT_EQ(added.GetPortName().Text(), u"lp9@ps2");
    EXPECT_EQ(m_desktop.Dialogs(), (std::vector<UINT>{kLprPortDialog, kLprPortDialog}));
}

// The answer at one point other than the byte 0. At the job command or the
// control file the start fails, the connection is reset at once, and the
// start is made again after 3 seconds on a new connection; at the data
// file the document fails, and after a refused data-file subcommand no
// byte more is sent (a daemon waiting for data would take it as data).
TEST_F(LPRTransportTest, FailsTheStepWhoseAcknowledgementIsNotZero) {
    struct Case {
        const char* name;
        AckPoint point;
        Answer answer;
        bool duringStart;
        std::string sentBeforeFailure;  // on the first connection
        const char* ending;             // of the first connection
    };
    const std::string data = "%!PS data";
    const std::string control = "Hpc\nJReport\nPpc\nldfA007pc\n";
    const std::string start = JobCommand("lp1");
    const std::string controlLine = kStx + "26 cfA007pc\n";
    const std::string withControl = start + ControlPart(control, "cfA007pc");
    const std::string dataLine = kEtx + "9 dfA007pc\n";
    const Case cases[] = {
        {"job command refused", AckPoint::JobCommand, Answer::Byte(1), true, start, "refused job"},
        {"job command closed", AckPoint::JobCommand, Answer::Close(), true, start, "closed at job"},
        {"control subcommand refused", AckPoint::ControlSubcommand, Answer::Byte(2), true, start + controlLine,
         "receive failed in subcommand"},
        {"control subcommand closed", AckPoint::ControlSubcommand, Answer::Close(), true, start + controlLine,
         "closed at control-subcommand"},
        {"control file refused", AckPoint::ControlFile, Answer::Byte(1), true, withControl,
         "receive failed in subcommand"},
        {"control file closed", AckPoint::ControlFile, Answer::Close(), true, withControl, "closed at control-file"},
        {"data subcommand refused", AckPoint::DataSubcommand, Answer::Byte(1), false, withControl + dataLine,
         "receive failed in subcommand"},
        {"data subcommand closed", AckPoint::DataSubcommand, Answer::Close(), false, withControl + dataLine,
         "closed at data-subcommand"},
        {"data file refused", AckPoint::DataFile, Answer::Byte(1), false,
         withControl + DataPart(data, "dfA007pc"), "receive failed in subcommand"},
        {"data file closed", AckPoint::DataFile, Answer::Close(), false, withControl + DataPart(data, "dfA007pc"),
         "closed at data-file"},
    };
    platform::FakeClock clock;
    platform::SetDefaultClock(&clock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartPeer(LpdOptions{});
        m_peer->Script(c.point, {c.answer});
        if (c.duringStart) {
            ASSERT_TRUE(m_lpr.StartDoc(u"P1", 7, 1, Document(u"Report").Info()));
            // Reset at once, not held open through the pause.
            ASSERT_TRUE(m_peer->WaitForEndings(1, testing::kWait));
            EXPECT_EQ(m_peer->Endings()[0], c.ending);
            EXPECT_EQ(m_peer->Connections()[0], c.sentBeforeFailure);
            ASSERT_TRUE(clock.WaitForSleepers(1, testing::kWait));
            EXPECT_FALSE(m_lpr.IsDone());
            EXPECT_FALSE(m_peer->WaitForConnections(2, 100ms));
            clock.Advance(3s);
            ASSERT_TRUE(WaitDone(m_lpr));
            ASSERT_TRUE(m_lpr.Succeeded());
            ASSERT_TRUE(WriteAll(data));
            ASSERT_TRUE(EndDoc(&clock));
            ASSERT_TRUE(m_peer->WaitForJobs(1, testing::kWait));
            EXPECT_EQ(m_peer->Connections().size(), 2u);
            EXPECT_EQ(m_peer->Connections()[1], withControl + DataPart(data, "dfA007pc"));
            EXPECT_EQ(m_peer->Jobs().size(), 1u);
        } else {
            ASSERT_TRUE(StartDoc(7, Document(u"Report")));
            ASSERT_TRUE(WriteAll(data));
            ASSERT_TRUE(m_lpr.EndDoc());
            ASSERT_TRUE(WaitDone(m_lpr));
            EXPECT_FALSE(m_lpr.Succeeded());
            ASSERT_TRUE(m_peer->WaitForEndings(1, testing::kWait));
            EXPECT_EQ(m_peer->Connections()[0], c.sentBeforeFailure);
            EXPECT_EQ(m_peer->Endings()[0], c.ending);
            EXPECT_TRUE(m_peer->Jobs().empty());
            // The next job starts afresh.
            ASSERT_TRUE(m_lpr.StartDoc(u"P1", 8, 1, Document(u"Next").Info()));
            ASSERT_TRUE(WaitDone(m_lpr));
            ASSERT_TRUE(m_lpr.Succeeded());
            ASSERT_TRUE(WriteAll(data));
            ASSERT_TRUE(EndDoc(&clock));
            ASSERT_TRUE(m_peer->WaitForJobs(1, testing::kWait));
            EXPECT_EQ(m_peer->Jobs()[0].dataFileName, "dfA008pc");
        }
    }
}

TEST_F(LPRTransportTest, RetriesARefusedQueueUntilTheJobIsCancelled) {
    platform::FakeClock clock;
    platform::SetDefaultClock(&clock);
    LpdOptions options;
    options.queues = {"other"};
    StartPeer(options);
    ASSERT_TRUE(m_lpr.StartDoc(u"P1", 7, 1, Document(u"Report").Info()));
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(m_peer->WaitForEndings(attempt, testing::kWait));
        ASSERT_TRUE(clock.WaitForSleepers(1, testing::kWait));
        EXPECT_EQ(m_peer->Connections().size(), attempt);
        clock.Advance(3s);
    }
    ASSERT_TRUE(m_peer->WaitForConnections(4, testing::kWait));
    m_lpr.Abort();
    EXPECT_TRUE(m_lpr.IsDone());
    EXPECT_FALSE(m_lpr.Succeeded());
    for (const auto& ending : m_peer->Endings()) {
        if (!ending.empty()) {
            EXPECT_EQ(ending, "unknown queue");
        }
    }
    // A queue the wire cannot carry is refused here, with no connection.
    StartPeer(LpdOptions{});
    m_lpr.SetPortName(u"lp 1@ps1");
    ASSERT_TRUE(m_lpr.StartDoc(u"P1", 7, 1, Document(u"Report").Info()));
    ASSERT_TRUE(clock.WaitForSleepers(1, testing::kWait));
    clock.Advance(3s);
    ASSERT_TRUE(clock.WaitForSleepers(1, testing::kWait));
    m_lpr.Abort();
    EXPECT_TRUE(m_peer->Connections().empty());
    EXPECT_NE(LogText().find("LPRPortInterface::StartDocThread - refused queue name: lp 1"), std::string::npos);
}

TEST_F(LPRTransportTest, AbortEndsAWaitForAnAcknowledgement) {
    m_peer->Script(AckPoint::ControlFile, {Answer::Silence()});
    ASSERT_TRUE(m_lpr.StartDoc(u"P1", 7, 1, Document(u"Report").Info()));
    EXPECT_FALSE(WaitDone(m_lpr, 300ms));
    const auto abortedAt = std::chrono::steady_clock::now();
    m_lpr.Abort();
    EXPECT_LT(std::chrono::steady_clock::now() - abortedAt, 1s);
    EXPECT_TRUE(m_lpr.IsDone());
    EXPECT_FALSE(m_lpr.Succeeded());
    ASSERT_TRUE(m_peer->WaitForEndings(1, testing::kWait));
    EXPECT_TRUE(m_peer->Jobs().empty());
}

TEST_F(LPRTransportTest, SendsTheJobAgainWhenTheIdleConnectionWasDropped) {
    LpdOptions options;
    options.idleDrop = 200ms;
    StartPeer(options);
    ASSERT_TRUE(StartDoc(7, Document(u"Report")));
    const std::string data = Pattern(50000);
    ASSERT_TRUE(WriteAll(data.substr(0, 20000)));
    // The spooler takes its time with the rest; the daemon hangs up.
    ASSERT_TRUE(m_peer->WaitForEndings(1, testing::kWait));
    EXPECT_EQ(m_peer->Endings()[0], "idle drop");
    ASSERT_TRUE(WriteAll(data.substr(20000)));
    ASSERT_TRUE(EndDoc());
    ASSERT_TRUE(m_peer->WaitForJobs(1, testing::kWait));
    const auto jobs = m_peer->Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].connection, 1u);
    EXPECT_TRUE(jobs[0].data == data);
    EXPECT_EQ(jobs[0].controlFileName, "cfA007pc");
    EXPECT_EQ(m_peer->Connections().size(), 2u);
}

TEST_F(LPRTransportTest, CancelDuringTheRetryPauseLeavesNoSecondConnection) {
    platform::FakeClock clock;
    platform::SetDefaultClock(&clock);
    m_peer->Script(AckPoint::JobCommand, {Answer::Byte(1)});
    ASSERT_TRUE(m_lpr.StartDoc(u"P1", 7, 1, Document(u"Lost").Info()));
    ASSERT_TRUE(clock.WaitForSleepers(1, testing::kWait));  // refused, now in its 3-second pause
    m_lpr.Abort();
    EXPECT_TRUE(m_lpr.IsDone());
    EXPECT_FALSE(m_lpr.Succeeded());

    ASSERT_TRUE(m_lpr.StartDoc(u"P1", 8, 1, Document(u"Next").Info()));
    ASSERT_TRUE(WaitDone(m_lpr));
    ASSERT_TRUE(m_lpr.Succeeded());
    ASSERT_TRUE(WriteAll("job"));
    ASSERT_TRUE(EndDoc(&clock));
    clock.Advance(10s);  // a worker left asleep would wake and connect now
    ASSERT_TRUE(m_peer->WaitForJobs(1, testing::kWait));
    EXPECT_FALSE(m_peer->WaitForConnections(3, 500ms));
    EXPECT_EQ(m_peer->Connections().size(), 2u);
    EXPECT_EQ(m_peer->Jobs().size(), 1u);
    EXPECT_EQ(m_peer->Jobs()[0].controlFileName, "cfA008pc");
}

TEST_F(LPRTransportTest, SendsNothingUntilTheSpoolFileCanBeMade) {
    platform::FakeClock clock;
    platform::SetDefaultClock(&clock);
    const std::filesystem::path spool = platform::FolderPath(platform::Folder::Spool);
    std::filesystem::remove_all(spool);
    std::ofstream(spool) << "not a folder";
    const auto attempts = [&] {
        const std::string log = LogText();
        std::size_t count = 0;
        for (auto at = log.find("could not create the spool file"); at != std::string::npos;
             at = log.find("could not create the spool file", at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_TRUE(m_lpr.StartDoc(u"P1", 7, 1, Document(u"Report").Info()));
    ASSERT_TRUE(clock.WaitForSleepers(1, testing::kWait));
    clock.Advance(3s);
    for (int i = 0; i < 400 && attempts() < 2; ++i) platform::SteadyClock().SleepFor(10ms);
    ASSERT_EQ(attempts(), 2u);
    ASSERT_TRUE(clock.WaitForSleepers(1, testing::kWait));
    EXPECT_TRUE(m_peer->Connections().empty());

    std::filesystem::remove(spool);
    clock.Advance(3s);
    ASSERT_TRUE(WaitDone(m_lpr));
    ASSERT_TRUE(m_lpr.Succeeded());
    ASSERT_TRUE(WriteAll("job"));
    ASSERT_TRUE(EndDoc(&clock));
    ASSERT_TRUE(m_peer->WaitForJobs(1, testing::kWait));
    EXPECT_EQ(m_peer->Connections().size(), 1u);
    // The spool file had no name: nothing is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(spool));
}

// A cancelled document gets no EndDoc: its spool file goes with the Abort,
// not only with the port's next job.
TEST_F(LPRTransportTest, DropsTheSpoolFileOfACancelledDocument) {
    const std::string spool = std::filesystem::canonical(platform::FolderPath(platform::Folder::Spool)).string();
    const auto openSpoolFiles = [&] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const auto target = std::filesystem::read_symlink(entry.path(), error);
            if (!error && target.string().rfind(spool + "/", 0) == 0) ++count;
        }
        return count;
    };
    ASSERT_TRUE(StartDoc(7, Document(u"Cancelled")));
    ASSERT_TRUE(WriteAll(Pattern(100000)));
    EXPECT_EQ(openSpoolFiles(), 1u);
    m_lpr.Abort();
    EXPECT_EQ(openSpoolFiles(), 0u);
    ASSERT_TRUE(PrintJob(8, Document(u"Next"), "job"));
    EXPECT_EQ(openSpoolFiles(), 0u);
    ASSERT_TRUE(m_peer->WaitForJobs(1, testing::kWait));
    EXPECT_EQ(m_peer->Jobs()[0].controlFileName, "cfA008pc");
}

// Through the port that owns it: the daemon away marks the port not
// available at each attempt; the data file sets it printing.
TEST_F(LPRTransportTest, ReportsToItsPort) {
    platform::FakeClock clock;
    PortMonitor monitor(clock);
    monitor.RegisterInterface(std::make_unique<LPRPortInterface>(), false);
    monitor.Initialize(testing::kMonitorRoot);
    auto transport = std::make_unique<LPRPortInterface>();
    transport->CompleteFromHandOff(u"ps1", u"lp1", u"");
    ASSERT_TRUE(monitor.AddNewPort(std::move(transport), false).Added());
    HANDLE handle = nullptr;
    ASSERT_TRUE(monitor.POpenPort(u"lp1@ps1", &handle));
    const auto port = monitor.PortFromHandle(handle);
    ASSERT_NE(port, nullptr);
    PortInterface& lpr = port->Transport();

    m_peer->Stop();
    ASSERT_TRUE(lpr.StartDoc(u"P1", 7, 1, Document(u"Report").Info()));
    ASSERT_TRUE(clock.WaitForSleepers(1, testing::kWait));
    EXPECT_EQ(port->GetStatus(), PRINTER_STATUS_NOT_AVAILABLE);
    std::string error;
    ASSERT_TRUE(m_peer->Start(error)) << error;
    clock.Advance(3s);
    ASSERT_TRUE(WaitDone(lpr));
    ASSERT_TRUE(lpr.Succeeded());
    const std::string data = Pattern(3 * 4096 + 17);
    DWORD written = 0;
    ASSERT_TRUE(lpr.Write(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), &written));
    ASSERT_TRUE(WaitDone(lpr) && lpr.Succeeded());
    ASSERT_TRUE(lpr.EndDoc());
    ASSERT_TRUE(clock.WaitForSleepers(1, testing::kWait));  // the second before the close
    EXPECT_EQ(port->GetStatus(), PRINTER_STATUS_PRINTING);
    clock.Advance(1s);
    ASSERT_TRUE(WaitDone(lpr));
    EXPECT_TRUE(lpr.Succeeded());
    ASSERT_TRUE(m_peer->WaitForJobs(1, testing::kWait));
    EXPECT_TRUE(m_peer->Jobs()[0].data == data);
    EXPECT_TRUE(monitor.PClosePort(handle));
    monitor.Shutdown();
}

// A spool file that cannot grow (here: past the file-size limit) fails the
// write with the message and the system's reason.
TEST_F(LPRTransportTest, ShowsWhyTheSpoolFileCouldNotBeWritten) {
    testing::InstallMonitorLanguage();
    ASSERT_TRUE(LanguageHelp::LoadLanguageAtStartup());
    ASSERT_TRUE(StartDoc(7, Document(u"Report")));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string data = Pattern(100000);
    DWORD written = 0;
    const bool started =
        m_lpr.Write(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), &written);
    const bool done = WaitDone(m_lpr);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(started && done);
    EXPECT_FALSE(m_lpr.Succeeded());
    EXPECT_EQ(written, data.size());
    const auto messages = m_desktop.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, LanguageHelp::Text(strings::kSpoolWriteError).Narrow() + "\n" +
                                    std::system_category().message(EFBIG));
    EXPECT_EQ(messages[0].style, MB_SETFOREGROUND | MB_ICONERROR);
}

TEST_F(LPRTransportTest, APortNotStartedFailsItsWriteAndEnd) {
    // Without a started document there is no spool file and no connection.
    DWORD written = 0;
    ASSERT_TRUE(m_lpr.Write(reinterpret_cast<const BYTE*>("abc"), 3, &written));
    EXPECT_EQ(written, 3u);
    ASSERT_TRUE(WaitDone(m_lpr));
    EXPECT_FALSE(m_lpr.Succeeded());
    ASSERT_TRUE(m_lpr.EndDoc());
    ASSERT_TRUE(WaitDone(m_lpr));
    EXPECT_FALSE(m_lpr.Succeeded());
    EXPECT_TRUE(m_peer->Connections().empty());
}

TEST_F(LPRTransportTest, ThePseudoPortPrintsNothingAndExplainsItself) {
    testing::InstallMonitorLanguage();
    ASSERT_TRUE(LanguageHelp::LoadLanguageAtStartup());
    LprDesktop desktop;
    SetDesktop(&desktop);
    LPRPortInterface pseudo;
    pseudo.SetPortName(WString(LPRPortInterface::kPseudoPortName));
    EXPECT_TRUE(pseudo.HasValidFields());

    EXPECT_TRUE(pseudo.OnPrinterCreated());
    ASSERT_TRUE(pseudo.StartDoc(u"P1", 7, 1, Document(u"Report").Info()));
    EXPECT_TRUE(pseudo.IsDone());
    EXPECT_TRUE(pseudo.Succeeded());
    DWORD written = 0;
    ASSERT_TRUE(pseudo.Write(reinterpret_cast<const BYTE*>("abc"), 3, &written));
    EXPECT_TRUE(pseudo.IsDone() && pseudo.Succeeded());
    EXPECT_EQ(written, 3u);
    ASSERT_TRUE(pseudo.EndDoc());
    EXPECT_TRUE(pseudo.IsDone() && pseudo.Succeeded());
    EXPECT_FALSE(pseudo.MayDelete(nullptr));
    EXPECT_TRUE(pseudo.Configure(nullptr));
    EXPECT_TRUE(m_peer->Connections().empty());

    const auto help = desktop.HelpShown();
    ASSERT_EQ(help.size(), 2u);
    for (const auto& shown : help) {
        EXPECT_EQ(shown.data, 44u);
        EXPECT_EQ(shown.command, HELP_CONTEXT);
        EXPECT_TRUE(shown.path.ends_with(">(95sec2)")) << shown.path;
    }
    const auto messages = desktop.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text, LanguageHelp::Text(strings::kPseudoPortPrint).Narrow());
    EXPECT_EQ(messages[1].text, LanguageHelp::Text(strings::kPseudoPortNoDelete).Narrow());
    EXPECT_EQ(messages[2].text, LanguageHelp::Text(strings::kPseudoPortSettings).Narrow());
    for (const auto& message : messages) {
        EXPECT_FALSE(message.text.empty());
        EXPECT_EQ(message.style, MB_SETFOREGROUND | MB_ICONINFORMATION);
    }

    // Without sockets each kind of port names its own message.
    SocketHandler::CleanUp();
    SocketHandler::StartUp(SocketStartupReport{true, 1, 1, 65507, false});
    EXPECT_FALSE(pseudo.IsProtocolAvailable(true));
    EXPECT_FALSE(m_lpr.IsProtocolAvailable(true));
    SocketHandler::CleanUp();
    SocketHandler::StartUp();
    const auto boxes = desktop.Messages();
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[3].text, LanguageHelp::Text(strings::kPseudoPortNotAvailable).Narrow());
    EXPECT_EQ(boxes[4].text, LanguageHelp::Text(strings::kLprNotAvailable).Narrow());
    EXPECT_EQ(boxes[4].style, MB_SETFOREGROUND | MB_TASKMODAL | MB_ICONINFORMATION);
    SetDesktop(&m_desktop);
}

// The prototype's add-port thread: the pseudo-port on the Windows 95
// family only, once the monitor is initialised.
TEST_F(LPRTransportTest, AddsThePseudoPortOnWindows95Only) {
    struct Case {
        const char* name;
        int osType;
        bool added;
    };
    for (const Case c : {Case{"Windows 95", 1, true}, Case{"Windows 98", 2, true}, Case{"Windows 2000", 3, false},
                         Case{"NT 4", 0, false}}) {
        SCOPED_TRACE(c.name);
        platform::SetOsTypeForTesting(c.osType);
        PortMonitor monitor;
        monitor.RegisterInterface(std::make_unique<LPRPortInterface>(), false);
        monitor.RegisterObserver(LPRPortInterface::StartAddPortThread(monitor));
        monitor.Initialize(testing::kMonitorRoot);
        // The thread looks every half second; a port that should not come
        // has had three chances.
        const auto deadline = std::chrono::steady_clock::now() + (c.added ? 10000ms : 1500ms);
        while (monitor.PortNames().empty() && std::chrono::steady_clock::now() < deadline) {
            platform::SteadyClock().SleepFor(20ms);
        }
        monitor.ShutdownObservers();
        const auto names = monitor.PortNames();
        if (c.added) {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0].Text(), LPRPortInterface::kPseudoPortName);
            EXPECT_EQ(testing::GetRegString(std::string(testing::kMonitorRootNarrow) + "\\Printers@TCP/IP", "Interface"),
                      "LPR (TCP/IP)");
        } else {
            EXPECT_TRUE(names.empty());
        }
        monitor.Shutdown();
        RegDeleteKey(HKEY_LOCAL_MACHINE, (std::string(testing::kMonitorRootNarrow) + "\\Printers@TCP/IP").c_str());
    }
    // Without sockets the thread says so and goes on.
    platform::SetOsTypeForTesting(3);
    SocketHandler::CleanUp();
    SocketHandler::StartUp(SocketStartupReport{true, 1, 1, 65507, false});
    {
        PortMonitor monitor;
        auto observer = LPRPortInterface::StartAddPortThread(monitor);
        monitor.Initialize(testing::kMonitorRoot);
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (LogText().find("LPRPortInterface::AddPortThread - LPR protocol not available") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            platform::SteadyClock().SleepFor(20ms);
        }
        observer->Shutdown();
    }
    SocketHandler::CleanUp();
    SocketHandler::StartUp();
    EXPECT_NE(LogText().find("LPRPortInterface::AddPortThread - LPR protocol not available"), std::string::npos);
}

}  // namespace
}  // namespace velkmon
