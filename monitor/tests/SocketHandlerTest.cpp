#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "monitor/SocketHandler.h"
#include "monitor/tests/MonitorTestSupport.h"
#include "tools/simulator-raw/RawSink.h"

namespace velkmon {
namespace {

using namespace std::chrono_literals;
using testing::kWait;

std::vector<BYTE> Pattern(std::size_t size) {
    std::vector<BYTE> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>((i * 7 + i / 251) & 0xFF);
    return data;
}

// A listener whose queue is full and which never accepts: a further
// connect hangs in SYN_SENT, without leaving loopback.
class HangingListener {
public:
    HangingListener() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        ::listen(m_listener, 0);
        socklen_t length = sizeof(local);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(client, reinterpret_cast<sockaddr*>(&local), sizeof(local));
            m_fillers.push_back(client);
        }
        std::this_thread::sleep_for(50ms);  // lets the fillers' handshakes land in the queue
    }
    ~HangingListener() {
        for (const int fd : m_fillers) ::close(fd);
        ::close(m_listener);
    }
    std::uint16_t Port() const { return m_port; }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_fillers;
};

class SocketHandlerTest : public testing::MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_sink.Start(error)) << error;
    }
    void TearDown() override {
        SocketHandler::SetResolverForTesting(nullptr);
        MonitorTest::TearDown();
    }
    rawsink::RawSink m_sink;
};

TEST_F(SocketHandlerTest, ResolvesOnlyWhatIsNoDottedAddress) {
    int lookups = 0;
    SocketHandler::SetResolverForTesting([&](const std::string& host, in_addr& address) {
        ++lookups;
        if (host != "printhost") return false;
        address.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    });
    SocketHandler socket;
    EXPECT_TRUE(socket.StartConnection(u"127.0.0.1", m_sink.Port()));
    EXPECT_EQ(lookups, 0);
    EXPECT_TRUE(socket.StartConnection(u"printhost", m_sink.Port()));
    EXPECT_EQ(lookups, 1);
    EXPECT_FALSE(socket.StartConnection(u"nosuchhost", m_sink.Port()));
    EXPECT_TRUE(socket.IsClosed());
    EXPECT_NE(LogText().find("SocketHandler::StartConnection - did not find the host or IP"), std::string::npos);
    // The first connection was aborted by the second StartConnection.
    EXPECT_TRUE(m_sink.WaitForJobsEnded(2, kWait));
}

TEST_F(SocketHandlerTest, ClosedHandlerDoesNothing) {
    SocketHandler socket;
    BYTE buffer[4] = {};
    DWORD received = 0;
    EXPECT_FALSE(socket.Send(buffer, sizeof(buffer)));
    EXPECT_FALSE(socket.Receive(buffer, sizeof(buffer), received));
    EXPECT_FALSE(socket.WaitForData(0, 0));
    EXPECT_FALSE(socket.EndConnection());
    ASSERT_TRUE(socket.StartConnection(u"127.0.0.1", m_sink.Port()));
    socket.Abort();
    EXPECT_FALSE(socket.Send(buffer, sizeof(buffer)));
    EXPECT_FALSE(socket.EndConnection());
    // Aborted stays aborted until the owner starts anew.
    EXPECT_FALSE(socket.StartConnection(u"127.0.0.1", m_sink.Port()));
    socket.ClearAbort();
    EXPECT_TRUE(socket.StartConnection(u"127.0.0.1", m_sink.Port()));
    EXPECT_TRUE(socket.EndConnection());
    EXPECT_FALSE(socket.EndConnection());
    ASSERT_TRUE(m_sink.WaitForJobsEnded(2, kWait));
    EXPECT_TRUE(m_sink.Jobs()[0].reset);
    EXPECT_TRUE(m_sink.Jobs()[1].complete);
}

TEST_F(SocketHandlerTest, RefusedConnectionIsLogged) {
    const std::uint16_t port = m_sink.Port();
    m_sink.Stop();
    SocketHandler socket;
    EXPECT_FALSE(socket.StartConnection(u"127.0.0.1", port));
    EXPECT_TRUE(socket.IsClosed());
    EXPECT_NE(LogText().find("SocketHandler::StartConnection - no connection"), std::string::npos);
}

TEST_F(SocketHandlerTest, SendsEverythingAndClosesWithoutLosingTheEnd) {
    // The print server talks back and the sender never reads it: a plain
    // close would reset the connection and drop what is still queued.
    m_sink.SetGreeting(std::string(64 * 1024, 'S'));
    const auto data = Pattern(8 * 1024 * 1024 + 17);
    SocketHandler socket;
    ASSERT_TRUE(socket.StartConnection(u"127.0.0.1", m_sink.Port()));
    ASSERT_TRUE(socket.Send(data.data(), data.size()));
    EXPECT_TRUE(socket.EndConnection());
    ASSERT_TRUE(m_sink.WaitForJobsEnded(1, kWait));
    const auto jobs = m_sink.Jobs();
    EXPECT_TRUE(jobs[0].complete);
    EXPECT_EQ(jobs[0].bytes, data);
}

TEST_F(SocketHandlerTest, ReceivesWaitsAndSeesThePeerClose) {
    SocketHandler socket;
    m_sink.SetGreeting("READY");
    ASSERT_TRUE(socket.StartConnection(u"127.0.0.1", m_sink.Port()));
    ASSERT_TRUE(socket.WaitForData(5, 0));
    BYTE buffer[16] = {};
    DWORD received = 0;
    ASSERT_TRUE(socket.Receive(buffer, sizeof(buffer), received));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received), "READY");
    EXPECT_FALSE(socket.WaitForData(0, 100'000));
    EXPECT_NE(LogText().find("SocketHandler::Receive - Nothing to receive"), std::string::npos);
    m_sink.Stop();
    ASSERT_TRUE(socket.WaitForData(5, 0));
    received = 99;
    ASSERT_TRUE(socket.Receive(buffer, sizeof(buffer), received));
    EXPECT_EQ(received, 0u);
}

TEST_F(SocketHandlerTest, PeerResetFailsTheSendWithoutSignal) {
    m_sink.ResetNextAfter(256 * 1024);
    const auto data = Pattern(32 * 1024 * 1024);
    SocketHandler socket;
    ASSERT_TRUE(socket.StartConnection(u"127.0.0.1", m_sink.Port()));
    EXPECT_FALSE(socket.Send(data.data(), data.size()));
    // A second send after the reset: no SIGPIPE ends the process either.
    EXPECT_FALSE(socket.Send(data.data(), 1024 * 1024));
    EXPECT_NE(LogText().find("SocketHandler::Send - there was a send error"), std::string::npos);
}

// Abort from another thread while the worker is blocked; the blocked call
// fails promptly and the descriptor is closed exactly once.
TEST_F(SocketHandlerTest, AbortBreaksBlockedCallsAndClosesOnce) {
    struct Case {
        const char* name;
        std::function<bool(SocketHandler&)> blocked;
    };
    HangingListener hanging;
    const auto data = Pattern(64 * 1024 * 1024);
    const Case cases[] = {
        {"connect", [&](SocketHandler& s) { return s.StartConnection(u"127.0.0.1", hanging.Port()); }},
        {"send",
         [&](SocketHandler& s) {
             m_sink.SetReadPaused(true);
             return s.StartConnection(u"127.0.0.1", m_sink.Port()) && s.Send(data.data(), data.size());
         }},
        {"receive",
         [&](SocketHandler& s) {
             BYTE buffer[16];
             DWORD received = 0;
             return s.StartConnection(u"127.0.0.1", m_sink.Port()) && s.Receive(buffer, sizeof(buffer), received);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketHandler socket;
        std::atomic<bool> entered{false};
        auto worker = std::async(std::launch::async, [&] {
            entered = true;
            return c.blocked(socket);
        });
        while (!entered) std::this_thread::yield();
        // The call must really block: nothing comes back within this time.
        ASSERT_EQ(worker.wait_for(300ms), std::future_status::timeout);
        const auto abortedAt = std::chrono::steady_clock::now();
        socket.Abort();
        ASSERT_EQ(worker.wait_for(2s), std::future_status::ready);
        EXPECT_FALSE(worker.get());
        EXPECT_LT(std::chrono::steady_clock::now() - abortedAt, 1s);

        // The number the socket had now names a file of ours; nothing of
        // the handler may close it.
        const int file = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        socket.Abort();
        EXPECT_FALSE(socket.EndConnection());
        EXPECT_NE(::fcntl(file, F_GETFD), -1);
        EXPECT_EQ(::write(file, "x", 1), 1);
        ::close(file);
        m_sink.SetReadPaused(false);
    }
}

TEST(SocketStartUp, FollowsWhatTheStartUpReported) {
    struct Case {
        const char* name;
        SocketStartupReport report;
        bool usable;
        int chunk;
    };
    const Case cases[] = {
        {"this machine", {true, 1, 1, 65507, true}, true, 4096},
        {"small datagrams", {true, 1, 1, 1400, true}, true, 1400},
        {"no test socket", {true, 1, 1, 65507, false}, false, 4096},
        {"another version", {true, 2, 2, 65507, true}, false, 500},
        {"no start-up", {false, 1, 1, 65507, true}, false, 500},
        {"a datagram size of 0", {true, 1, 1, 0, true}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketHandler::CleanUp();
        SocketHandler::StartUp(SocketStartupReport{true, 1, 1, 500, false});  // resets the chunk to 500
        SocketHandler::CleanUp();
        SocketHandler::StartUp(c.report);
        EXPECT_EQ(SocketHandler::IsWinSockUsable(), c.usable);
        EXPECT_EQ(SocketHandler::SendChunkSize(), c.chunk);
    }
    SocketHandler::CleanUp();
    SocketHandler::StartUp();
    EXPECT_TRUE(SocketHandler::IsWinSockUsable());
    EXPECT_EQ(SocketHandler::SendChunkSize(), 4096);
}

}  // namespace
}  // namespace velkmon
