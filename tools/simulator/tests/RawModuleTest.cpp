// The simulator's RAW printer ports: which server a connection reaches,
// and, in namespaces the test makes, jobs sent by plain sockets arriving
// as files, refused ports, and a server moved by an IP configuration.

#include "tools/simulator/RawModule.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "discovery/tavrin/Tavrin.h"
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

TEST(RawModule, AConnectionReachesTheServerAtItsAddressOnlyOnItsOwnPorts) {
    SimulatorConfig config;
    std::string error;
    ASSERT_TRUE(LoadConfigText("[simulator]\njobs-dir = /tmp/raw-jobs\n"
                               "[server]\nserial = 0080A3000501\naddress = 10.0.0.5\nports = 9900 9901 9903\n"
                               "[server]\nserial = 0080A3000502\naddress = 10.0.0.6\n"
                               "[server]\nserial = 0080A3000503\naddress = 10.0.0.7\nmisbehave = silent\n",
                               config, error))
        << error;
    EXPECT_EQ(config.jobsDir, "/tmp/raw-jobs");
    auto table = ServerTable::Make(config, error);
    ASSERT_TRUE(table) << error;
    RawModule module(config, *table);

    struct Case {
        const char* name;
        const char* address;
        std::uint16_t port;
        const char* serial;  // null: refused
    };
    const Case cases[] = {
        {"a server's first port", "10.0.0.5", 9900, "0080A3000501"},
        {"a port only that server has", "10.0.0.5", 9903, "0080A3000501"},
        {"another server, its default port", "10.0.0.6", 9902, "0080A3000502"},
        {"a port another server has", "10.0.0.6", 9903, nullptr},
        {"a default port the server left out", "10.0.0.5", 9902, nullptr},
        {"no server at the address", "10.0.0.9", 9900, nullptr},
        {"a silent server", "10.0.0.7", 9900, nullptr},
    };
    std::set<std::filesystem::path> files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto admitted = module.Admit(c.port, Local(c.address));
        ASSERT_EQ(admitted.has_value(), c.serial != nullptr);
        if (!admitted) continue;
        EXPECT_EQ(admitted->label, c.serial);
        EXPECT_EQ(admitted->file.parent_path(), "/tmp/raw-jobs");
        EXPECT_EQ(admitted->file.filename().string().rfind("raw-" + std::string(c.serial) + "-" + std::to_string(c.port) + "-", 0), 0u)
            << admitted->file;
        EXPECT_TRUE(files.insert(admitted->file).second) << "every job has a file of its own";
    }

    rawsink::Job job;
    job.label = "0080A3000501";
    job.size = 1234;
    job.file = "/tmp/raw-jobs/raw-0080A3000501-9900-1.bin";
    EXPECT_EQ(RawModule::JobLine(9900, job), "raw job 0080A3000501 port=9900 bytes=1234 file=" + job.file.string());
    job.file.clear();
    job.reset = true;
    EXPECT_EQ(RawModule::JobLine(9901, job), "raw job 0080A3000501 port=9901 bytes=1234 file=none reset");
}

// How a plain RAW sender's job ended.
enum class Sent { Taken, Reset, Refused, Failed };

const char* Name(Sent sent) {
    switch (sent) {
        case Sent::Taken: return "taken";
        case Sent::Reset: return "reset";
        case Sent::Refused: return "refused";
        case Sent::Failed: return "failed";
    }
    return "?";
}

// Sends `bytes` as one job from the client namespace and closes its side;
// taken when the server read to the end and closed in order.
Sent SendJob(netns::Namespace& ns, const std::string& address, std::uint16_t port, const std::string& bytes) {
    Sent result = Sent::Failed;
    const bool ran = ns.RunInside([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        const timeval limit{10, 0};  // bounds connect and each send and receive
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in to = Local(address.c_str());
        to.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            result = errno == ECONNREFUSED ? Sent::Refused : Sent::Failed;
            ::close(fd);
            return;
        }
        std::size_t done = 0;
        int sendError = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (wrote < 0) {
                sendError = errno;
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        if (sendError == 0) {
            ::shutdown(fd, SHUT_WR);
            char answer[64];
            const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
            if (got == 0) result = Sent::Taken;
            if (got < 0 && errno == ECONNRESET) result = Sent::Reset;
        } else if (sendError == ECONNRESET || sendError == EPIPE) {
            result = Sent::Reset;
        }
        ::close(fd);
    });
    return ran ? result : Sent::Failed;
}

struct JobLine {
    std::string serial;
    std::uint16_t port = 0;
    std::uint64_t bytes = 0;
    std::string file;
};

std::vector<JobLine> JobLines(const std::string& output) {
    std::vector<JobLine> lines;
    std::istringstream in(output);
    std::string line;
    const std::string prefix = "printserver-sim: raw job ";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream fields(line.substr(prefix.size()));
        JobLine job;
        std::string port;
        std::string bytes;
        std::string file;
        fields >> job.serial >> port >> bytes >> file;
        if (port.rfind("port=", 0) != 0 || bytes.rfind("bytes=", 0) != 0 || file.rfind("file=", 0) != 0) continue;
        job.port = static_cast<std::uint16_t>(std::stoul(port.substr(5)));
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

std::string EveryByteValue(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
    return bytes;
}

constexpr const char* kFirst = "0080A3000601";
constexpr const char* kFirstAddress = "10.77.2.1";
constexpr const char* kSecond = "0080A3000602";
constexpr const char* kSecondAddress = "10.77.2.2";
constexpr const char* kMovedTo = "10.77.3.9";

class RawNetwork : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << "needs network namespaces: " << *why;
        m_jobs = Root() / "raw-jobs";
        simlan::Options options;
        options.servers = 0;
        options.configText = "[simulator]\nmodules = slp, raw\njobs-dir = " + m_jobs.string() +
                             "\n"
                             "[server]\nserial = 0080A3000601\naddress = 10.77.2.1\nports = 9900 9901 9903\n"
                             "vendor.password = secret\n"
                             "[server]\nserial = 0080A3000602\naddress = 10.77.2.2\n";
        options.configAddresses = {kFirstAddress, kSecondAddress};
        std::string error;
        m_lan = simlan::SimulatedLan::Create(::testing::UnitTest::GetInstance()->current_test_info()->name(), options,
                                             error);
        ASSERT_TRUE(m_lan) << error;
    }
    void TearDown() override {
        if (m_tavrinOpen) m_lan->Client().RunInside([] { UnInitDLL(); });
    }

    // Waits for the simulator's line of the job that brought `bytes` to
    // `serial`'s `port`.
    std::optional<JobLine> WaitForJob(const std::string& serial, std::uint16_t port, std::size_t bytes) {
        const std::string text = "raw job " + serial + " port=" + std::to_string(port) + " bytes=" + std::to_string(bytes) + " ";
        if (!m_lan->WaitForSimulatorOutput(text, 20s)) return std::nullopt;
        for (const auto& line : JobLines(m_lan->SimulatorOutput())) {
            if (line.serial == serial && line.port == port && line.bytes == bytes) return line;
        }
        return std::nullopt;
    }

    std::size_t FilesInJobsFolder() const {
        std::error_code error;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(m_jobs, error),
                                                      std::filesystem::directory_iterator()));
    }

    std::filesystem::path m_jobs;
    std::unique_ptr<simlan::SimulatedLan> m_lan;
    bool m_tavrinOpen = false;
};

TEST_F(RawNetwork, AJobSentToAServersPortArrivesAsAFileOfItsOwn) {
    struct Job {
        const char* serial;
        const char* address;
        std::uint16_t port;
        std::string bytes;
    };
    const Job jobs[] = {
        {kFirst, kFirstAddress, 9900, "first job\r\n\f"},
        {kFirst, kFirstAddress, 9903, EveryByteValue(3 * 1024 * 1024 + 17)},
        {kSecond, kSecondAddress, 9902, EveryByteValue(4096)},
        {kSecond, kSecondAddress, 9900, std::string()},
    };
    std::set<std::string> files;
    for (const auto& job : jobs) {
        SCOPED_TRACE(std::string(job.address) + ":" + std::to_string(job.port));
        ASSERT_STREQ(Name(SendJob(m_lan->Client(), job.address, job.port, job.bytes)), "taken");
        const auto line = WaitForJob(job.serial, job.port, job.bytes.size());
        ASSERT_TRUE(line) << m_lan->SimulatorOutput();
        EXPECT_EQ(std::filesystem::path(line->file).parent_path(), m_jobs);
        EXPECT_TRUE(FileText(line->file) == job.bytes) << line->file;
        EXPECT_TRUE(files.insert(line->file).second);
    }
    EXPECT_EQ(FilesInJobsFolder(), std::size(jobs));
}

TEST_F(RawNetwork, APortOrAddressWithoutTheServerIsRefused) {
    struct Case {
        const char* name;
        const char* address;
        std::uint16_t port;
        Sent expected;
    };
    const Case cases[] = {
        {"a port only the other server has", kSecondAddress, 9903, Sent::Reset},
        {"a default port the server left out", kFirstAddress, 9902, Sent::Reset},
        {"the simulator's own address", "10.77.0.1", 9900, Sent::Reset},
        {"a port no server has", kFirstAddress, 9905, Sent::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(Name(SendJob(m_lan->Client(), c.address, c.port, "refused job")), Name(c.expected));
    }
    // Nothing of them was taken; the servers' own ports still are.
    ASSERT_STREQ(Name(SendJob(m_lan->Client(), kSecondAddress, 9901, "after")), "taken");
    ASSERT_TRUE(WaitForJob(kSecond, 9901, 5)) << m_lan->SimulatorOutput();
    EXPECT_EQ(JobLines(m_lan->SimulatorOutput()).size(), 1u) << m_lan->SimulatorOutput();
    EXPECT_EQ(FilesInJobsFolder(), 1u);
}

TEST_F(RawNetwork, AServerMovedByAnIpConfigurationTakesJobsOnItsNewAddressOnly) {
    int result = -1;
    ASSERT_TRUE(m_lan->Client().RunInside([&] {
        ASSERT_EQ(InitDLL(0), 0);
        m_tavrinOpen = true;
        result = SetServerAttributes(u"secret", kFirst, kMovedTo, "255.255.0.0", nullptr, 1);
    }));
    ASSERT_EQ(result, TAVRIN_OK);
    ASSERT_TRUE(m_lan->WaitForSimulatorOutput(std::string("configured ") + kFirst + " ip=" + kMovedTo, 5s))
        << m_lan->SimulatorOutput();

    EXPECT_STREQ(Name(SendJob(m_lan->Client(), kFirstAddress, 9900, "to the old address")), "reset");
    ASSERT_STREQ(Name(SendJob(m_lan->Client(), kMovedTo, 9903, "to the new address")), "taken");
    const auto line = WaitForJob(kFirst, 9903, 18);
    ASSERT_TRUE(line) << m_lan->SimulatorOutput();
    EXPECT_EQ(FileText(line->file), "to the new address");
    EXPECT_EQ(JobLines(m_lan->SimulatorOutput()).size(), 1u) << m_lan->SimulatorOutput();
}

}  // namespace
}  // namespace simulator
