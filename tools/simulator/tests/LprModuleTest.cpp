// The simulator's LPR daemon: which server and queue a connection reaches
// and how its settings make it misbehave; and, in namespaces the test
// makes, jobs sent by LPRng's lpr to a server's address arriving as files,
// unknown queues refused and idle connections dropped.

#include "tools/simulator/LprModule.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/testing/BuildTree.h"
#include "platform/testing/ScratchRoot.h"
#include "tools/simulator/SimulatedLan.h"

namespace simulator {
namespace {

using namespace std::chrono_literals;

sockaddr_in Local(const char* address) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    return local;
}

TEST(LprModule, AConnectionGetsItsServersQueuesAndMisbehaviour) {
    SimulatorConfig config;
    std::string error;
    ASSERT_TRUE(LoadConfigText("[simulator]\nlpd-port = 1515\n"
                               "[server]\nserial = 0080A3000701\naddress = 10.0.0.5\nports = 9900 9901\n"
                               "[server]\nserial = 0080A3000702\naddress = 10.0.0.6\n"
                               "lpr.queues = PORT1, text\nlpr.refuse-queue = text\nlpr.idle-drop-ms = 250\n"
                               "lpr.ack.data-file = 3\nlpr.ack.job = silence\n"
                               "[server]\nserial = 0080A3000703\naddress = 10.0.0.7\nlpr.queues = *\n"
                               "[server]\nserial = 0080A3000704\naddress = 10.0.0.8\nmisbehave = silent\n",
                               config, error))
        << error;
    EXPECT_EQ(config.lpdPort, 1515);
    auto table = ServerTable::Make(config, error);
    ASSERT_TRUE(table) << error;
    LprModule module(config, *table);
    ASSERT_TRUE(module.ReadSettings(error)) << error;

    struct Case {
        const char* name;
        const char* address;
        const char* serial;  // null: refused
        std::set<std::string> queues;
        std::set<std::string> refused;
        std::chrono::milliseconds idleDrop;
        std::map<lpr::AckPoint, lpr::Answer> answers;
    };
    const Case cases[] = {
        {"one queue per port", "10.0.0.5", "0080A3000701", {"lp1", "lp2"}, {}, 0ms, {}},
        {"named queues, one refused, misbehaving", "10.0.0.6", "0080A3000702", {"PORT1", "text"}, {"text"}, 250ms,
         {{lpr::AckPoint::DataFile, lpr::Answer::Byte(3)}, {lpr::AckPoint::JobCommand, lpr::Answer::Silence()}}},
        {"any queue", "10.0.0.7", "0080A3000703", {}, {}, 0ms, {}},
        {"a silent server", "10.0.0.8", nullptr, {}, {}, 0ms, {}},
        {"no server at the address", "10.0.0.9", nullptr, {}, {}, 0ms, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto admitted = module.Admit(Local(c.address));
        ASSERT_EQ(admitted.has_value(), c.serial != nullptr);
        if (!admitted) continue;
        EXPECT_EQ(admitted->label, c.serial);
        EXPECT_EQ(admitted->queues, c.queues);
        EXPECT_EQ(admitted->refusedQueues, c.refused);
        EXPECT_EQ(admitted->idleDrop, c.idleDrop);
        EXPECT_EQ(admitted->fixedAnswers, c.answers);
        EXPECT_EQ(admitted->filePrefix, "lpr-" + std::string(c.serial) + "-");
    }

    lpr::ReceivedJob job;
    job.label = "0080A3000701";
    job.queue = "lp1";
    job.dataBytes = 1234;
    job.file = "/tmp/jobs/lpr-0080A3000701-1.bin";
    EXPECT_EQ(LprModule::JobLine(job), "lpr job 0080A3000701 queue=lp1 bytes=1234 file=" + job.file);
    job.file.clear();
    job.queue = "a b\n\xC3\xA9";
    EXPECT_EQ(LprModule::JobLine(job), "lpr job 0080A3000701 queue=a?b??? bytes=1234 file=none")
        << "a queue from the network stays one word";
}

TEST(LprModule, RefusesSettingsItCannotUse) {
    struct Case {
        const char* name;
        const char* setting;
        const char* why;  // part of the error
    };
    const Case cases[] = {
        {"an unknown key", "lpr.queue = lp1", "unknown setting lpr.queue"},
        {"an empty queue list", "lpr.queues =", "needs a queue name"},
        {"a star among names", "lpr.queues = * lp1", "* stands alone"},
        {"a control byte in a queue", "lpr.refuse-queue = lp\x01", "bad queue name"},
        {"an idle time of zero", "lpr.idle-drop-ms = 0", "bad lpr.idle-drop-ms"},
        {"an idle time with a unit", "lpr.idle-drop-ms = 5s", "bad lpr.idle-drop-ms"},
        {"an unknown point", "lpr.ack.data = 1", "unknown point"},
        {"an answer past a byte", "lpr.ack.job = 256", "bad lpr.ack.job"},
        {"a word for an answer", "lpr.ack.job = never", "bad lpr.ack.job"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorConfig config;
        std::string error;
        ASSERT_TRUE(LoadConfigText(std::string("[server]\nserial = 0080A3000711\naddress = 10.0.0.5\n") + c.setting +
                                       "\n",
                                   config, error))
            << error;
        auto table = ServerTable::Make(config, error);
        ASSERT_TRUE(table) << error;
        LprModule module(config, *table);
        EXPECT_FALSE(module.Start(error));
        EXPECT_NE(error.find("server 0080A3000711: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

// ---- in namespaces --------------------------------------------------------

constexpr const char* kFirst = "0080A3000801";
constexpr const char* kFirstAddress = "10.77.4.1";
constexpr const char* kSecond = "0080A3000802";
constexpr const char* kSecondAddress = "10.77.4.2";

struct JobLine {
    std::string serial;
    std::string queue;
    std::uint64_t bytes = 0;
    std::string file;
};

std::vector<JobLine> JobLines(const std::string& output) {
    std::vector<JobLine> lines;
    std::istringstream in(output);
    const std::string prefix = "printserver-sim: lpr job ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream fields(line.substr(prefix.size()));
        JobLine job;
        std::string queue, bytes, file;
        fields >> job.serial >> queue >> bytes >> file;
        if (queue.rfind("queue=", 0) != 0 || bytes.rfind("bytes=", 0) != 0 || file.rfind("file=", 0) != 0) continue;
        job.queue = queue.substr(6);
        job.bytes = std::stoull(bytes.substr(6));
        job.file = file.substr(5);
        lines.push_back(job);
    }
    return lines;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What came back to a plain sender of `bytes` until the peer closed or
// `wait` passed without a byte.
struct Exchange {
    bool connected = false;
    std::string answers;
    bool closed = false;
    std::chrono::milliseconds took{0};
};

Exchange Talk(netns::Namespace& ns, const char* address, const std::string& bytes,
              std::chrono::milliseconds wait = 10s) {
    Exchange result;
    ns.RunInside([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in to = Local(address);
        to.sin_port = htons(515);
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        result.connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        const auto start = std::chrono::steady_clock::now();
        if (result.connected && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
            for (;;) {
                pollfd in{fd, POLLIN, 0};
                if (::poll(&in, 1, static_cast<int>(wait.count())) <= 0) break;
                char buffer[64];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    result.closed = true;
                    break;
                }
                result.answers.append(buffer, static_cast<std::size_t>(got));
            }
        }
        result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        ::close(fd);
    });
    return result;
}

class LprNetwork : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << "needs network namespaces: " << *why;
        m_jobs = Root() / "lpr-jobs";
        simlan::Options options;
        options.servers = 0;
        options.configText = "[simulator]\nmodules = lpr\njobs-dir = " + m_jobs.string() +
                             "\n"
                             "[server]\nserial = 0080A3000801\naddress = 10.77.4.1\n"
                             "[server]\nserial = 0080A3000802\naddress = 10.77.4.2\nports = 9900\n"
                             "lpr.idle-drop-ms = 300\nlpr.refuse-queue = lp1\nlpr.queues = lp1 raw\n";
        options.configAddresses = {kFirstAddress, kSecondAddress};
        std::string error;
        m_lan = simlan::SimulatedLan::Create(::testing::UnitTest::GetInstance()->current_test_info()->name(), options,
                                             error);
        ASSERT_TRUE(m_lan) << error;
    }

    // LPRng's lpr in the client namespace, with a configuration of the
    // test's own (one attempt per job).
    std::optional<int> Lpr(const std::string& printer, const std::filesystem::path& file, std::string& output) {
        const auto printcap = Root() / "printcap";
        const auto conf = Root() / "lpd.conf";
        std::ofstream(printcap) << "";
        std::ofstream(conf) << "printcap_path=" << printcap.string() << "\nlpd_printcap_path=" << printcap.string()
                            << "\nlpr_send_try=1\n";
        return netns::RunProgram({platform::testing::BuildProgram("lprng-run").string(), conf.string(), "/usr/bin/lpr",
                                  "-P", printer, file.string()},
                                 30s, &output, m_lan->Client().Path());
    }

    std::filesystem::path m_jobs;
    std::unique_ptr<simlan::SimulatedLan> m_lan;
};

TEST_F(LprNetwork, AJobFromLprngToAServersQueueArrivesAsAFile) {
    if (!std::filesystem::exists("/usr/bin/lpr")) GTEST_SKIP() << "LPRng is not installed (scripts/deps)";
    struct Job {
        const char* serial;
        const char* printer;
        const char* queue;
        std::string bytes;
    };
    std::string large;
    for (int i = 0; i < 40000; ++i) large += "row " + std::to_string(i) + "\f\r\n";
    const Job jobs[] = {
        {kFirst, "lp1@10.77.4.1", "lp1", "first job\r\n\f"},
        {kFirst, "lp3@10.77.4.1", "lp3", large},
        {kSecond, "raw@10.77.4.2", "raw", std::string("\x1b%-12345X", 9) + std::string(1, '\0') + "PJL"},
    };
    std::size_t count = 0;
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.printer);
        const auto file = Root() / ("document-" + std::to_string(++count));
        std::ofstream(file, std::ios::binary) << job.bytes;
        std::string output;
        ASSERT_EQ(Lpr(job.printer, file, output), 0) << output;
        const std::string text = std::string("lpr job ") + job.serial + " queue=" + job.queue +
                                 " bytes=" + std::to_string(job.bytes.size()) + " ";
        ASSERT_TRUE(m_lan->WaitForSimulatorOutput(text, 20s)) << m_lan->SimulatorOutput();
        const auto lines = JobLines(m_lan->SimulatorOutput());
        ASSERT_EQ(lines.size(), count);
        EXPECT_EQ(std::filesystem::path(lines.back().file).parent_path(), m_jobs);
        EXPECT_EQ(std::filesystem::path(lines.back().file).filename().string().rfind("lpr-" + std::string(job.serial) + "-", 0), 0u);
        EXPECT_TRUE(FileText(lines.back().file) == job.bytes) << lines.back().file;
    }
}

TEST_F(LprNetwork, UnknownAndRefusedQueuesAreRefusedAndIdleConnectionsDropped) {
    struct Case {
        const char* name;
        const char* address;
        std::string bytes;
        std::string answers;
    };
    const Case cases[] = {
        {"a queue past the server's ports", kFirstAddress, "\x02lp4\n", "\x01"},
        {"a queue named differently", kFirstAddress, "\x02LP1\n", "\x01"},
        {"a queue the second server refuses", kSecondAddress, "\x02lp1\n", "\x01"},
        {"the simulator's own address", "10.77.0.1", "\x02lp1\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto exchange = Talk(m_lan->Client(), c.address, c.bytes);
        ASSERT_TRUE(exchange.connected);
        EXPECT_EQ(exchange.answers, c.answers);
        EXPECT_TRUE(exchange.closed);
    }
    // The second server drops a connection that stays idle after its job
    // command; the first keeps it open.
    const auto dropped = Talk(m_lan->Client(), kSecondAddress, "\x02raw\n");
    EXPECT_EQ(dropped.answers, std::string(1, '\0'));
    EXPECT_TRUE(dropped.closed);
    EXPECT_GE(dropped.took, 250ms);
    const auto kept = Talk(m_lan->Client(), kFirstAddress, "\x02lp2\n", 1s);
    EXPECT_EQ(kept.answers, std::string(1, '\0'));
    EXPECT_FALSE(kept.closed) << "still open after the sender's wait";
    EXPECT_TRUE(JobLines(m_lan->SimulatorOutput()).empty()) << m_lan->SimulatorOutput();
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(m_jobs, error));
}

}  // namespace
}  // namespace simulator
