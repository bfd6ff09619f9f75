#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "monitor/RAWPortInterface.h"
#include "monitor/tests/MonitorTestSupport.h"
#include "tools/simulator-raw/RawSink.h"

namespace velkmon {
namespace {

using namespace std::chrono_literals;

using testing::WaitDone;

TEST(RAWPortInterface, NamesPortsAfterHostAndTcpPort) {
    struct Case {
        const char* name;
        std::u16string portName;
        std::u16string host, tcpPort;
    };
    const Case cases[] = {
        {"host name", u"printhost_9100", u"printhost", u"9100"},
        {"dotted address", u"10.0.0.7_9100", u"10.0.0.7", u"9100"},
        {"no separator", u"printhost", u"printhost", u""},
        // The TCP port never holds "_": a host that does survives a restart.
        {"host with the separator", u"my_host_9100", u"my_host", u"9100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RAWPortInterface raw;
        raw.SetPortName(c.portName);
        EXPECT_EQ(raw.GetHost().Text(), c.host);
        EXPECT_EQ(raw.GetQueueOrPort().Text(), c.tcpPort);
        if (!c.tcpPort.empty()) {
            EXPECT_EQ(raw.GetPortName().Text(), c.portName);
        }
    }
    RAWPortInterface raw;
    EXPECT_EQ(raw.CompleteFromHandOff(u"10.0.0.5", u"9100", u"0000AA112233").Text(), u"10.0.0.5_9100");
    EXPECT_EQ(raw.GetSerialNumber().Text(), u"0000AA112233");
    EXPECT_EQ(raw.GetInterfaceName().Text(), u"RAW (TCP/IP)");
    EXPECT_EQ(raw.GetInterfaceType(), 2);
    const auto clone = raw.Clone();
    EXPECT_EQ(clone->GetPortName().Text(), u"10.0.0.5_9100");
    EXPECT_EQ(clone->GetSerialNumber().Text(), u"0000AA112233");
}

TEST(RAWPortInterface, ReadsTheTcpPortAsAtoiWithinSixteenBits) {
    struct Case {
        std::u16string text;
        std::uint16_t port;
        bool validField;
    };
    const Case cases[] = {
        {u"9100", 9100, true},   {u" 9100", 9100, false}, {u"+9100", 9100, false}, {u"9100abc", 9100, false},
        {u"1", 1, true},         {u"65535", 65535, true}, {u"65536", 0, false},    {u"70000", 0, false},
        {u"0", 0, false},        {u"", 0, false},         {u"abc", 0, false},      {u"-1", 0, false},
        {u"99999999999", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Narrow(c.text));
        EXPECT_EQ(RAWPortInterface::TcpPortNumber(c.text), c.port);
        RAWPortInterface raw;
        raw.CompleteFromHandOff(u"printhost", c.text, u"");
        EXPECT_EQ(raw.HasValidFields(), c.validField);
    }
    for (const auto& host : {u"", u"a\\b", u"a,b", u"two words"}) {
        RAWPortInterface raw;
        raw.CompleteFromHandOff(host, u"9100", u"");
        EXPECT_FALSE(raw.HasValidFields()) << testing::Narrow(host);
    }
}

class RAWTransportTest : public testing::MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_sink.Start(error)) << error;
        m_raw.CompleteFromHandOff(u"127.0.0.1", WString::FromInteger(m_sink.Port()), u"");
    }
    void TearDown() override {
        platform::SetDefaultClock(nullptr);
        MonitorTest::TearDown();
    }
    bool Run(bool started) { return started && WaitDone(m_raw) && m_raw.Succeeded(); }

    rawsink::RawSink m_sink;
    RAWPortInterface m_raw;
};

TEST_F(RAWTransportTest, SendsAJobInPieces) {
    std::vector<BYTE> job;
    ASSERT_TRUE(Run(m_raw.StartDoc(u"P1", 1, 1, nullptr)));
    for (const DWORD size : {0u, 1u, 4096u, 10000u, 3u * 4096u + 17u}) {
        std::vector<BYTE> data(size);
        for (DWORD i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i * 31 + size);
        DWORD written = 0;
        ASSERT_TRUE(Run(m_raw.Write(data.data(), size, &written))) << size;
        EXPECT_EQ(written, size);
        job.insert(job.end(), data.begin(), data.end());
    }
    ASSERT_TRUE(Run(m_raw.EndDoc()));
    ASSERT_TRUE(m_sink.WaitForJobsEnded(1, testing::kWait));
    EXPECT_TRUE(m_sink.Jobs()[0].complete);
    EXPECT_EQ(m_sink.Jobs()[0].bytes, job);
}

TEST_F(RAWTransportTest, ReadsWhatThePrintServerSends) {
    m_sink.SetGreeting("@PJL INFO STATUS");
    ASSERT_TRUE(Run(m_raw.StartDoc(u"P1", 1, 1, nullptr)));
    BYTE buffer[64] = {};
    DWORD read = 99;
    ASSERT_TRUE(Run(m_raw.Read(buffer, sizeof(buffer), &read)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read), "@PJL INFO STATUS");
    // Nothing more: a success with 0 bytes after the 3-second wait.
    const auto started = std::chrono::steady_clock::now();
    read = 99;
    ASSERT_TRUE(Run(m_raw.Read(buffer, sizeof(buffer), &read)));
    EXPECT_EQ(read, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
    ASSERT_TRUE(Run(m_raw.Read(buffer, 0, &read)));
}

TEST_F(RAWTransportTest, AbortEndsASendAtOnceAndLetsGoOfTheBuffer) {
    ASSERT_TRUE(Run(m_raw.StartDoc(u"P1", 1, 1, nullptr)));
    m_sink.SetReadPaused(true);
    auto data = std::make_unique<std::vector<BYTE>>(64 * 1024 * 1024, BYTE{0x5A});
    DWORD written = 0;
    ASSERT_TRUE(m_raw.Write(data->data(), static_cast<DWORD>(data->size()), &written));
    EXPECT_FALSE(WaitDone(m_raw, 300ms));
    const auto abortedAt = std::chrono::steady_clock::now();
    m_raw.Abort();
    EXPECT_LT(std::chrono::steady_clock::now() - abortedAt, 1s);
    EXPECT_TRUE(m_raw.IsDone());
    EXPECT_FALSE(m_raw.Succeeded());
    // The spooler frees its buffer right after the call: nothing may read it now.
    data.reset();
    m_sink.SetReadPaused(false);
    ASSERT_TRUE(m_sink.WaitForJobsEnded(1, testing::kWait));
    EXPECT_TRUE(m_sink.Jobs()[0].reset);
}

TEST_F(RAWTransportTest, CancelDuringTheRetryPauseLeavesNoSecondConnection) {
    platform::FakeClock clock;
    platform::SetDefaultClock(&clock);
    m_sink.Stop();
    ASSERT_TRUE(m_raw.StartDoc(u"P1", 1, 1, nullptr));
    ASSERT_TRUE(clock.WaitForSleepers(1, testing::kWait));  // refused, now in its 3-second pause
    m_raw.Abort();
    EXPECT_TRUE(m_raw.IsDone());
    EXPECT_FALSE(m_raw.Succeeded());

    std::string error;
    ASSERT_TRUE(m_sink.Start(error)) << error;
    ASSERT_TRUE(Run(m_raw.StartDoc(u"P1", 2, 1, nullptr)));
    const BYTE data[] = {'j', 'o', 'b'};
    DWORD written = 0;
    ASSERT_TRUE(Run(m_raw.Write(data, sizeof(data), &written)));
    ASSERT_TRUE(Run(m_raw.EndDoc()));
    clock.Advance(10s);  // a worker left asleep would wake and connect now
    ASSERT_TRUE(m_sink.WaitForJobsEnded(1, testing::kWait));
    EXPECT_FALSE(m_sink.WaitForConnections(2, 500ms));
    EXPECT_EQ(m_sink.Jobs()[0].bytes, std::vector<BYTE>(data, data + 3));
}

TEST_F(RAWTransportTest, ReportsWhatItCannotDo) {
    BYTE buffer[8];
    DWORD returned = 5;
    SetLastError(0);
    EXPECT_FALSE(m_raw.GetPrinterData(0, u"x", nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_TRUE(m_raw.MayDelete(nullptr));
    (void)buffer;

    SocketHandler::CleanUp();
    SocketHandler::StartUp(SocketStartupReport{true, 1, 1, 65507, false});
    EXPECT_FALSE(m_raw.IsProtocolAvailable(false));
    EXPECT_TRUE(m_desktop.Messages().empty());
    EXPECT_FALSE(m_raw.IsProtocolAvailable(true));
    ASSERT_EQ(m_desktop.Messages().size(), 1u);
    EXPECT_EQ(m_desktop.Messages()[0].style, MB_SETFOREGROUND | MB_TASKMODAL | MB_ICONINFORMATION);
    SocketHandler::CleanUp();
    SocketHandler::StartUp();
}

}  // namespace
}  // namespace velkmon
