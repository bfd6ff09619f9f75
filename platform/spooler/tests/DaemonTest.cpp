// The same spooler through spoolerd, from this process as its client: jobs
// printed and cancelled, state found again after a restart, and what the
// daemon refuses.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "platform/kernel/Kernel.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/SpoolerClient.h"
#include "platform/spooler/SpoolerStore.h"
#include "platform/spooler/Wire.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ChildProcess.h"
#include "platform/win/FileIo.h"
#include "platform/win/MachineRoot.h"

namespace platform::spooler::testing {
namespace {

// One spoolerd on the test's machine root (QUILLON_ROOT is exported); its
// error output stays the test's own.
class Daemon {
public:
    // Starts it and waits for "spoolerd ready"; false when it exited first.
    bool Start() {
        m_process.reset();
        m_process.emplace(platform::testing::BuildProgram("spoolerd"), std::vector<std::string>{},
                          platform::testing::ChildOptions{.input = platform::testing::ChildInput::None});
        return m_process->Started() && m_process->WaitForOutput("spoolerd ready\n", kWait);
    }

    // SIGTERM, then the exit status (-1 when it did not end in time).
    int Stop() { return m_process ? m_process->Signal(SIGTERM, kWait).value_or(-1) : -1; }

    int Wait() { return m_process ? m_process->Wait(kWait).value_or(-1) : -1; }

private:
    std::optional<platform::testing::ChildProcess> m_process;
};

class SpoolerDaemon : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(Sink());
        SetString(MonitorRoot(), "Sink Folder", Sink().string());
    }
    void TearDown() override {
        // Nothing is bound here: the spooler is the process's client.
        static_cast<SpoolerClient&>(CurrentSpooler()).Disconnect();
        ShutdownRegistry();
    }
    std::filesystem::path Sink() const { return Root() / "sink"; }

    // Waits for a value of the test monitor's <R>\State, changed by the
    // daemon's process, to satisfy `done`.
    bool WaitForState(const char* name, const std::function<bool(DWORD)>& done) {
        const std::string state = MonitorRoot() + "\\State";
        SetDword(state, "Watched", 0);
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, state.c_str(), 0, KEY_READ | KEY_NOTIFY, &key) != ERROR_SUCCESS) {
            return false;
        }
        HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        bool reached = false;
        while (!reached && std::chrono::steady_clock::now() < deadline) {
            RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE);
            if (done(GetDword(state, name).value_or(0))) {
                reached = true;
                break;
            }
            WaitForSingleObject(event, 1000);
        }
        CloseHandle(event);
        RegCloseKey(key);
        return reached;
    }

    // Waits until a job's record is gone from the spool folder.
    bool WaitForJobGone(DWORD jobId) {
        const std::filesystem::path shadow = store::ShadowPath(jobId);
        UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!watch.Valid() || ::inotify_add_watch(watch.Get(), shadow.parent_path().c_str(), IN_DELETE) < 0) {
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::filesystem::exists(shadow) || ReadJob("P1", jobId).has_value()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{watch.Get(), POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 200))) > 0) {
                char events[4096];
                while (::read(watch.Get(), events, sizeof(events)) > 0) {
                }
            }
        }
        return true;
    }
};

TEST_F(SpoolerDaemon, WithoutADaemonEveryCallAnswersServerUnavailable) {
    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_FALSE(EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    HANDLE printer = nullptr;
    EXPECT_FALSE(OpenPrinter("P1", &printer, nullptr));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_FALSE(AddPort(nullptr, nullptr, kTestMonitor));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
}

TEST_F(SpoolerDaemon, PrintsCancelsAndFindsItsStateAgainAfterARestart) {
    Daemon daemon;
    ASSERT_TRUE(daemon.Start());
    InstallTestMonitor();
    InstallTestDriver();
    const std::string port = HandOffPort("127.0.0.1", "9100");
    ASSERT_EQ(port, "127.0.0.1_9100");
    ASSERT_EQ(AddTestPrinter("P1", port), ERROR_SUCCESS);

    // Printed: more than one request's worth of data.
    const std::string data = Pattern((9u << 20) + 3);
    const DWORD printed = PrintDocument("P1", "big", data);
    ASSERT_TRUE(WaitForJobGone(printed));
    EXPECT_EQ(ReadFile(Sink() / (std::to_string(printed) + ".bin")), data);

    // Cancelled while the monitor waits in StartDocPort.
    SetDword(MonitorRoot(), "Block Start", 1);
    const DWORD cancelled = PrintDocument("P1", "stuck", "never");
    ASSERT_TRUE(WaitForState("Blocked", [](DWORD value) { return value >= 1; }));
    ASSERT_TRUE(JobCommand("P1", cancelled, JOB_CONTROL_CANCEL)) << GetLastError();
    ASSERT_TRUE(WaitForJobGone(cancelled));
    EXPECT_NE(GetDword(MonitorRoot() + "\\State", "Status At End").value_or(0) & JOB_STATUS_DELETING, 0u);
    SetDword(MonitorRoot(), "Block Start", 0);

    // Queued on a paused printer, then the daemon stops and starts again.
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinter("P1", &printer, &defaults));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    ClosePrinter(printer);
    const DWORD queued = PrintDocument("P1", "queued", "kept across the restart");
    EXPECT_EQ(daemon.Stop(), 0);
    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_FALSE(EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);

    ASSERT_TRUE(daemon.Start());
    EXPECT_FALSE(EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned));
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 5, buffer.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 1u);
    EXPECT_STREQ(reinterpret_cast<PRINTER_INFO_5*>(buffer.data())->pPortName, port.c_str());
    EXPECT_EQ(PortNames(), std::vector<std::string>{port});
    const std::optional<JobView> job = ReadJob("P1", queued);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->document, "queued");
    ASSERT_TRUE(OpenPrinter("P1", &printer, &defaults));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_RESUME));
    ClosePrinter(printer);
    ASSERT_TRUE(WaitForJobGone(queued));
    EXPECT_EQ(ReadFile(Sink() / (std::to_string(queued) + ".bin")), "kept across the restart");
    EXPECT_EQ(daemon.Stop(), 0);
}

TEST_F(SpoolerDaemon, ASecondDaemonAndMalformedRequestsAreTurnedAway) {
    Daemon daemon;
    ASSERT_TRUE(daemon.Start());
    Daemon second;
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(second.Wait(), 2);

    const auto connect = [] {
        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = SpoolerSocketPath().string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        return socket;
    };
    const auto closedByPeer = [](int fd) {
        std::vector<BYTE> reply;
        FrameResult result = FrameResult::Ok;
        // A reply may come first; then the daemon hangs up.
        for (int i = 0; i < 2 && result == FrameResult::Ok; ++i) {
            result = ReceiveFrame(fd, reply, kMaxFrame, {}, std::chrono::milliseconds(kWait), std::chrono::seconds(5));
        }
        return result == FrameResult::Closed;
    };
    {
        UniqueFd socket = connect();
        WireWriter unknown;
        unknown(static_cast<std::uint32_t>(999));
        ASSERT_EQ(SendFrame(socket.Get(), unknown.Bytes(), std::chrono::seconds(5)), FrameResult::Ok);
        EXPECT_TRUE(closedByPeer(socket.Get()));
    }
    {
        UniqueFd socket = connect();
        WireWriter truncated;
        truncated(static_cast<std::uint32_t>(Operation::OpenPrinter));
        truncated(std::string("P1"));  // the rest of the record is missing
        ASSERT_EQ(SendFrame(socket.Get(), truncated.Bytes(), std::chrono::seconds(5)), FrameResult::Ok);
        EXPECT_TRUE(closedByPeer(socket.Get()));
    }
    {
        UniqueFd socket = connect();
        const std::uint32_t huge = 1u << 30;
        ASSERT_EQ(::send(socket.Get(), &huge, sizeof(huge), MSG_NOSIGNAL), 4);
        EXPECT_TRUE(closedByPeer(socket.Get()));
    }
    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_TRUE(EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned)) << GetLastError();
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace platform::spooler::testing

namespace platform::spooler::testing {
namespace {

// What a peer that may not change machine settings gets: it reads and
// prints, controls its own jobs, and administers nothing. Needs root, to
// run the client as another user.
TEST_F(SpoolerDaemon, APeerWithoutMachineRightsPrintsButDoesNotAdminister) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    std::filesystem::permissions(Root(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_exec);
    Daemon daemon;
    ASSERT_TRUE(daemon.Start());
    InstallTestMonitor();
    InstallTestDriver();
    ASSERT_EQ(AddTestPrinter("P1", HandOffPort("127.0.0.1", "9100")), ERROR_SUCCESS);
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinter("P1", &printer, &defaults));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    ClosePrinter(printer);
    const DWORD mine = PrintDocument("P1", "root's", "x");

    platform::testing::ChildProcess client(platform::testing::BuildProgram("spooler_test_client"),
                                           {"65534", "65534", "P1", std::to_string(mine)});
    ASSERT_TRUE(client.Started()) << client.StartError();
    std::map<std::string, DWORD> answers;
    while (const auto text = client.ReadLine(kWait)) {
        const auto equals = text->find('=');
        if (equals != std::string::npos) answers[text->substr(0, equals)] = std::stoul(text->substr(equals + 1));
    }
    ASSERT_EQ(client.Wait(kWait), 0);
    const std::map<std::string, DWORD> expected = {
        {"EnumPrinters", 0},          {"AddPrinter", ERROR_ACCESS_DENIED},  {"AddPort", ERROR_ACCESS_DENIED},
        {"OpenPrinterAll", ERROR_ACCESS_DENIED}, {"OpenPrinter", 0},       {"SetJobOther", ERROR_ACCESS_DENIED},
        {"StartDocPrinter", 0},       {"WritePrinter", 0},                  {"SetJobOwn", 0},
        {"EndDocPrinter", 0},         {"ClosePrinter", 0},
    };
    EXPECT_EQ(answers, expected);
    EXPECT_TRUE(ReadJob("P1", mine).has_value());
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace platform::spooler::testing
