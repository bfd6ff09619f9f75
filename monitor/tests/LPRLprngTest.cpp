// The LPR transport against a real line printer daemon: LPRng's lpd on
// 127.0.0.1:515 in a network namespace made here, with a queue that prints
// to a file. Once in this process (the transport alone) and once end to
// end: spoolerd in the same namespace loads the real velkmon.so, the port
// comes from the main program's hand-off, and the printed file equals the
// document byte for byte. Needs root; skipped otherwise.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "monitor/LPRPortInterface.h"
#include "monitor/tests/MonitorTestSupport.h"
#include "platform/spooler/WinSpool.h"
#include "platform/testing/BuildTree.h"
#include "platform/win/Clock.h"
#include "tools/lpd/LprngServer.h"
#include "tools/netns/ChildProcess.h"
#include "tools/netns/Netns.h"
#include "tools/simulator-raw/PrintClient.h"

namespace velkmon {
namespace {

using namespace std::chrono_literals;
using testing::WaitDone;
using testing::kWait;

constexpr const char* kDriver = "Velk Test Driver";

std::string EveryByteValue(std::size_t size, unsigned seed = 0) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed) ^ (i >> 9));
    return data;
}

class LPRLprngTest : public testing::MonitorTest {
protected:
    void SetUp() override {
        if (auto why = lprng::WhyUnavailable()) GTEST_SKIP() << "LPRng's lpd cannot run here: " << *why;
        MonitorTest::SetUp();
        m_ns = m_lab.AddNamespace("lpd");
        ASSERT_NE(m_ns, nullptr);
        std::string error;
        ASSERT_TRUE(m_server.Start(*m_ns, error)) << error;
    }
    void TearDown() override {
        platform::SetDefaultClock(nullptr);
        m_server.Stop();
        MonitorTest::TearDown();
    }
    bool Run(LPRPortInterface& lpr, bool started) { return started && WaitDone(lpr) && lpr.Succeeded(); }

    netns::Lab m_lab{"lprlprng"};
    netns::Namespace* m_ns = nullptr;
    lprng::LprngServer m_server{{"lp1"}};
};

TEST_F(LPRLprngTest, PrintsEverySizeWhole) {
    const std::size_t chunk = static_cast<std::size_t>(SocketHandler::SendChunkSize());
    ASSERT_TRUE(m_ns->RunInside([&] {
        LPRPortInterface lpr;
        lpr.CompleteFromHandOff(u"127.0.0.1", u"lp1", u"");
        std::string printed;
        DWORD jobId = 998;
        for (const std::size_t size : {std::size_t{1}, std::size_t{0}, chunk, std::size_t{4096},
                                       3 * std::size_t{4096} + 17, std::size_t{2u << 20}}) {
            SCOPED_TRACE(size);
            const std::string data = EveryByteValue(size, static_cast<unsigned>(size));
            DOC_INFO_1W info{const_cast<char16_t*>(u"Report\nUdfA999x"), nullptr, nullptr};
            ASSERT_TRUE(Run(lpr, lpr.StartDoc(u"P1", ++jobId, 1, reinterpret_cast<const BYTE*>(&info))));
            for (std::size_t at = 0; at < size; at += 1u << 20) {
                const std::size_t piece = std::min<std::size_t>(1u << 20, size - at);
                DWORD written = 0;
                ASSERT_TRUE(Run(lpr, lpr.Write(reinterpret_cast<const BYTE*>(data.data() + at),
                                               static_cast<DWORD>(piece), &written)));
            }
            // An empty document is withdrawn: LPRng would read a data file
            // of 0 bytes to the end of the connection.
            ASSERT_TRUE(Run(lpr, lpr.EndDoc())) << m_server.Log();
            printed += data;
            ASSERT_TRUE(m_server.WaitForOutput("lp1", printed.size(), kWait)) << m_server.Log();
            ASSERT_EQ(m_server.OutputSize("lp1"), printed.size());
        }
        EXPECT_TRUE(m_server.Output("lp1") == printed);
    }));
}

TEST_F(LPRLprngTest, RetriesAQueueTheDaemonDoesNotHave) {
    platform::FakeClock clock;
    platform::SetDefaultClock(&clock);
    ASSERT_TRUE(m_ns->RunInside([&] {
        LPRPortInterface lpr;
        lpr.CompleteFromHandOff(u"127.0.0.1", u"nosuchqueue", u"");
        DOC_INFO_1W info{const_cast<char16_t*>(u"Report"), nullptr, nullptr};
        ASSERT_TRUE(lpr.StartDoc(u"P1", 7, 1, reinterpret_cast<const BYTE*>(&info)));
        for (int attempt = 0; attempt < 2; ++attempt) {
            ASSERT_TRUE(clock.WaitForSleepers(1, kWait)) << m_server.Log();
            EXPECT_FALSE(lpr.IsDone());
            clock.Advance(3s);
        }
        ASSERT_TRUE(clock.WaitForSleepers(1, kWait));
        lpr.Abort();
        EXPECT_TRUE(lpr.IsDone());
        EXPECT_FALSE(lpr.Succeeded());
    }));
    EXPECT_NE(LogText().find("LPRNetwork::StartPrintJob - could not send print job command"), std::string::npos);
    EXPECT_EQ(m_server.OutputSize("lp1"), 0u);
}

// Through spoolerd, the process velkmon really runs in.
class LPRSpoolerdTest : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        if (auto why = lprng::WhyUnavailable()) GTEST_SKIP() << "LPRng's lpd cannot run here: " << *why;
        testing::InstallMonitorLanguage();
        m_ns = m_lab.AddNamespace("lpd");
        ASSERT_NE(m_ns, nullptr);
        std::string error;
        ASSERT_TRUE(m_server.Start(*m_ns, error)) << error;
        // spoolerd connects to 127.0.0.1:515 from inside; its clients reach
        // it through its socket in the machine root, from outside.
        auto daemon = m_ns->Start({platform::testing::BuildProgram("spoolerd").string()});
        ASSERT_TRUE(daemon.has_value());
        m_daemon.emplace(std::move(*daemon));
        ASSERT_TRUE(m_daemon->WaitForOutput("spoolerd ready", kWait)) << m_daemon->Output();
    }
    void TearDown() override {
        if (m_daemon) {
            EXPECT_EQ(m_daemon->Signal(SIGTERM, kWait), 0);
        }
        m_server.Stop();
    }

    netns::Lab m_lab{"lprspoolerd"};
    netns::Namespace* m_ns = nullptr;
    lprng::LprngServer m_server{{"lp1"}};
    std::optional<netns::ChildProcess> m_daemon;
};

TEST_F(LPRSpoolerdTest, PrintsTheDocumentByteForByte) {
    std::string error;
    ASSERT_TRUE(rawsink::InstallMonitor(rawsink::BuiltMonitorLibrary(), error)) << error;
    ASSERT_TRUE(rawsink::InstallPlaceholderDriver(kDriver, error)) << error;
    const auto port = rawsink::HandOffPort("127.0.0.1", "lp1", "1", "0000AA112233", error);
    ASSERT_TRUE(port.has_value()) << error;
    EXPECT_EQ(*port, "lp1@127.0.0.1");
    ASSERT_TRUE(rawsink::AddPrinterOnPort("P1", *port, kDriver, error)) << error;

    std::string printed;
    for (const std::size_t size : {std::size_t{5u << 20} + 3, std::size_t{70001}}) {
        SCOPED_TRACE(size);
        const std::string data = EveryByteValue(size, static_cast<unsigned>(size));
        const auto job = rawsink::PrintRaw("P1", data, error);
        ASSERT_TRUE(job.has_value()) << error;
        printed += data;
        ASSERT_TRUE(m_server.WaitForOutput("lp1", printed.size(), 60s)) << m_server.Log();
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (rawsink::JobQueued("P1", *job) && std::chrono::steady_clock::now() < deadline) {
            platform::SteadyClock().SleepFor(50ms);
        }
        EXPECT_FALSE(rawsink::JobQueued("P1", *job));
    }
    EXPECT_EQ(m_server.OutputSize("lp1"), printed.size());
    EXPECT_TRUE(m_server.Output("lp1") == printed);
}

}  // namespace
}  // namespace velkmon
