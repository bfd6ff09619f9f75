// The LPD peer against clients on loopback: LPRng's lpr (a real client), a
// small RFC 1179 client of the test's own for the scripted answers, idle
// drops, hostile input and concurrent jobs.

#include "tools/simulator-lpr/LpdPeer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testing/BuildTree.h"
#include "platform/testing/ScratchRoot.h"
#include "tools/netns/ChildProcess.h"

namespace simulator::lpr {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// What a client saw where it waited for an acknowledgement.
struct Seen {
    // Nothing means the wait ran out without a byte. Closed covers an orderly end of stream as
    // well as a receive error such as a reset.
    enum class Kind { Byte, Nothing, Closed } kind = Kind::Nothing;
    // Stays 0 unless kind is Byte, because the defaulted comparison looks at this field too and
    // two closed results must be equal.
    std::uint8_t value = 0;
    bool operator==(const Seen&) const = default;
};
const Seen kZero{Seen::Kind::Byte, 0};

// Declared ahead of its definition because PrintTo needs it.
std::string Describe(const Seen& seen);
// GoogleTest finds this by argument-dependent lookup, so a failed comparison of a Seen, or of a
// vector of them, prints "byte 1" or "closed" and not raw object bytes.
void PrintTo(const Seen& seen, std::ostream* out) { *out << Describe(seen); }

std::string Describe(const Seen& seen) {
    switch (seen.kind) {
        case Seen::Kind::Byte: return "byte " + std::to_string(seen.value);
        case Seen::Kind::Nothing: return "nothing";
        case Seen::Kind::Closed: return "closed";
    }
    // Reached only if kind holds a value outside the enumeration; it gives the function a result
    // on that path as well.
    return "?";
}

// A plain RFC 1179 sender, one connection; every wait is bounded.
class Client {
public:
    // A failed connect is not reported here but kept for Connected(), since one test expects the
    // connection to be refused.
    explicit Client(std::uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // Bounds a send to a peer that has stopped reading; on Linux the same option also bounds
        // connect.
        const timeval limit{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Client() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Connected() const { return m_connected; }

    // A single send may take only part of the bytes, so the loop goes on from where the last one
    // stopped. MSG_NOSIGNAL makes a connection closed by the peer come back as an error where
    // SIGPIPE would end the test program. After a false result some leading bytes may already have
    // been sent.
    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (wrote <= 0) return false;
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }
    // Closes the sending half only: the peer reads an end of stream while its answers can still be
    // received here.
    void EndSending() { ::shutdown(m_fd, SHUT_WR); }

    // Takes exactly one byte, so that when several steps were sent together their further
    // acknowledgements stay in the socket for the next calls. A wait that runs out gives Nothing
    // and leaves the connection usable.
    Seen Ack(std::chrono::milliseconds wait = 5s) {
        pollfd in{m_fd, POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(wait.count())) <= 0) return {Seen::Kind::Nothing, 0};
        std::uint8_t byte = 0;
        const ssize_t got = ::recv(m_fd, &byte, 1, 0);
        if (got <= 0) return {Seen::Kind::Closed, 0};
        return {Seen::Kind::Byte, byte};
    }
    // Everything the peer sends until it closes (or 5 s pass: then false).
    bool ReadToClose(std::string& bytes) {
        // The 5 s limit is for each wait and starts again after every piece received. Bytes are
        // appended, so the caller hands in an empty string when it wants just this reply.
        for (;;) {
            pollfd in{m_fd, POLLIN, 0};
            if (::poll(&in, 1, 5000) <= 0) return false;
            char buffer[256];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            // A TCP socket closed with input still unread may send a reset in place of an orderly
            // end. That happens when the peer gives up in the middle of what was sent, so a reset
            // counts as a close here.
            if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
            if (got < 0) return false;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    // Owned by this object and closed in its destructor, so the end of a Client's scope is what
    // ends its connection.
    int m_fd = -1;
    bool m_connected = false;
};

const std::string kControl = "Hpc\nJReport\nPpc\nldfA007pc\n";  // 26 bytes, as the port monitor sends for job 7
// 19 bytes, the last two being zero and 0xff. The zero checks that a file with a count is taken by
// its length and does not end at the first zero byte.
const std::string kData = "Hello, printer\r\n\f"s + std::string(1, '\0') + "\xff";

// JobCommand("lp1") is five bytes: 2, the three letters and a line feed.
std::string JobCommand(const std::string& queue) { return "\x02" + queue + "\n"; }
// Begins with the same byte 2 as the job command; only its place after a job command tells the two
// apart. With the default name and a count of 26 it reads byte 2, "26 cfA007pc" and a line feed.
std::string ControlSubcommand(std::size_t count, const std::string& name = "cfA007pc") {
    return "\x02" + std::to_string(count) + " " + name + "\n";
}
// A count of 0 stands for a length not known beforehand, which the tests for streamed and empty
// data files use.
std::string DataSubcommand(std::size_t count, const std::string& name = "dfA007pc") {
    return "\x03" + std::to_string(count) + " " + name + "\n";
}
// The whole exchange a client makes for one job, control file first.
const std::string kWholeJob = JobCommand("lp1") + ControlSubcommand(kControl.size()) + kControl + '\0' +
                              DataSubcommand(kData.size()) + kData + '\0';

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the entries directly in the folder. With the error code given, a folder that cannot be
// opened yields the end iterator and so a count of 0, not an exception.
std::size_t FilesIn(const std::filesystem::path& folder) {
    std::error_code error;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder, error),
                                                  std::filesystem::directory_iterator()));
}

// An empty folder for data files, inside the scratch folder.
std::filesystem::path JobsFolder(const platform::testing::ScratchRoot& scratch) {
    // Creating a folder that already exists is no error, so the tests call this again later just
    // to get the same path.
    const auto folder = scratch.Path() / "lpd-jobs";
    std::filesystem::create_directories(folder);
    return folder;
}

// A failed start is recorded as a test failure but the peer is still returned, because the ASSERT
// macros need a function that returns void.
std::unique_ptr<LpdPeer> StartedPeer(LpdOptions options = {}) {
    auto peer = std::make_unique<LpdPeer>(std::move(options));
    std::string error;
    EXPECT_TRUE(peer->Start(error)) << error;
    return peer;
}

// ---- a real client -------------------------------------------------------

// LPRng's lpr, run by lprng-run with a configuration of the test's own
// (its own printcap is empty: `-P queue@host%port` needs no entry; one
// attempt per job, not three 10 s apart).
std::optional<std::string> WhyLprngUnavailable() {
    // Gives the reason to skip the test, or no value when lpr can be run.
    if (::geteuid() != 0) return "needs root for lprng-run's mount namespace";
    if (!std::filesystem::exists("/usr/bin/lpr") || !std::filesystem::exists("/etc/lprng/lpd.conf")) {
        return "LPRng is not installed (scripts/deps)";
    }
    return std::nullopt;
}

std::optional<int> RunLpr(const std::filesystem::path& folder, const std::vector<std::string>& lprArguments,
                          std::string& output) {
    const auto printcap = folder / "printcap";
    const auto conf = folder / "lpd.conf";
    // Each temporary stream is closed at the end of its statement, so both files are complete on
    // disk before the child program reads them.
    std::ofstream(printcap) << "";
    std::ofstream(conf) << "printcap_path=" << printcap.string() << "\nlpd_printcap_path=" << printcap.string()
                         << "\nlpr_send_try=1\n";
    // lprng-run comes first with the configuration as its argument, then the program it is to run,
    // then that program's own arguments.
    std::vector<std::string> argv{platform::testing::BuildProgram("lprng-run").string(), conf.string(), "/usr/bin/lpr"};
    argv.insert(argv.end(), lprArguments.begin(), lprArguments.end());
    return netns::RunProgram(argv, 30s, &output);
}

// Sends a document through a real client and compares what arrived, then checks with two more runs
// that a refusal makes lpr fail and leaves neither a job nor a file behind.
TEST(LpdPeer, TakesAJobFromLprng) {
    if (auto why = WhyLprngUnavailable()) GTEST_SKIP() << *why;
    platform::testing::ScratchRoot scratch;
    const auto jobs = JobsFolder(scratch);
    LpdOptions options;
    options.queues = {"lp1"};
    options.jobsDir = jobs.string();
    auto peer = StartedPeer(options);
    std::string document;
    // The lines make 48890 bytes; the zero byte and the escape sequence added next bring the
    // document to 48900, with content that is not plain text.
    for (int i = 0; i < 5000; ++i) document += "line " + std::to_string(i) + "\n";
    document += std::string(1, '\0') + "\x1b%-12345X";
    const auto file = scratch.Path() / "document.prn";
    std::ofstream(file, std::ios::binary) << document;

    std::string output;
    const auto exit = RunLpr(scratch.Path(),
                             {"-P", "lp1@127.0.0.1%" + std::to_string(peer->Port()), "-J", "Report", file.string()},
                             output);
    ASSERT_EQ(exit, 0) << output;
    ASSERT_TRUE(peer->WaitForJobs(1, 10s));
    const auto job = peer->Jobs().at(0);
    EXPECT_EQ(job.queue, "lp1");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(job.controlFileName.rfind("cfA", 0), 0u) << job.controlFileName;
    EXPECT_EQ(job.dataFileName.rfind("dfA", 0), 0u) << job.dataFileName;
    EXPECT_NE(job.controlFile.find("\nJReport\n"), std::string::npos) << job.controlFile;
    // The f line of the control file has to name the same data file that the data subcommand
    // announced, otherwise the two halves would not belong together.
    EXPECT_NE(job.controlFile.find("\nf" + job.dataFileName + "\n"), std::string::npos) << job.controlFile;
    EXPECT_EQ(job.dataBytes, document.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not two documents of
    // almost 49 KB.
    EXPECT_TRUE(FileText(job.file) == document) << job.file;
    // The record of the connection holds the exchange, byte for byte.
    const std::string expectedStart = JobCommand("lp1");
    EXPECT_EQ(peer->Connections().at(0).substr(0, expectedStart.size()), expectedStart);

    // A queue the peer does not have is refused, and so is a data file the
    // script refuses; lpr gives up with an error and nothing is kept.
    const std::string to = "@127.0.0.1%" + std::to_string(peer->Port());
    const auto refused = RunLpr(scratch.Path(), {"-P", "lp9" + to, file.string()}, output);
    // A run that gave no exit status counts as 0 here and so fails the check: only a real error
    // exit passes as a refusal.
    EXPECT_NE(refused.value_or(0), 0) << output;
    peer->Script(AckPoint::DataFile, {Answer::Byte(1)});
    const auto failed = RunLpr(scratch.Path(), {"-P", "lp1" + to, file.string()}, output);
    EXPECT_NE(failed.value_or(0), 0) << output;
    // One connection for each of the three lpr runs. Waiting for all the endings makes sure the
    // refused data file has been dealt with before jobs and files are counted.
    ASSERT_TRUE(peer->WaitForEndings(3, 10s));
    // The second connection holds nothing beyond the job command, so the client sent no file after
    // its queue was refused.
    EXPECT_EQ(peer->Connections().at(1), JobCommand("lp9"));
    EXPECT_EQ(peer->Jobs().size(), 1u);
    EXPECT_EQ(FilesIn(jobs), 1u);
}

// ---- scripted answers ------------------------------------------------------

constexpr AckPoint kPoints[] = {AckPoint::JobCommand, AckPoint::ControlSubcommand, AckPoint::ControlFile,
                                AckPoint::DataSubcommand, AckPoint::DataFile};

// Sends one job step by step and notes what came at each point; stops at
// the first answer other than 0 (the way a client gives up), or goes on
// after a silence once its short wait ran out.
std::vector<Seen> SendStepByStep(Client& client, bool controlFirst = true) {
    // Each step is something the peer answers once, so a file and the zero byte after it travel as
    // one step. An unbroken exchange therefore gives five results, in either order of the files.
    const std::string control = ControlSubcommand(kControl.size());
    const std::string data = DataSubcommand(kData.size());
    const std::vector<std::string> steps =
        controlFirst ? std::vector<std::string>{JobCommand("lp1"), control, kControl + '\0', data, kData + '\0'}
                     : std::vector<std::string>{JobCommand("lp1"), data, kData + '\0', control, kControl + '\0'};
    std::vector<Seen> seen;
    for (const auto& step : steps) {
        // A failed send adds no entry, so the result is then shorter than the number of steps
        // tried.
        if (!client.Send(step)) break;
        // The wait is short because a scripted silence uses all of it. An answer later than 300 ms
        // would be noted as Nothing and then be read as the answer to the next step.
        seen.push_back(client.Ack(300ms));
        if (seen.back() != kZero && seen.back().kind != Seen::Kind::Nothing) break;
    }
    return seen;
}

// Runs four kinds of answer at five points, with a new peer for each of the 20 pairs so that no
// scripted answer or job carries over.
TEST(LpdPeer, AnswersAsScriptedAtEachOfTheFivePoints) {
    struct Case {
        const char* name;
        Answer answer;
        Seen seen;
        // True only for silence: the client goes on after it, and the peer has taken the step
        // although it sent nothing, so the job still becomes complete.
        bool completes;
        const char* ending;  // for the point in the table order: the job command first
    };
    const Case cases[] = {
        {"refusal byte 1", Answer::Byte(1), {Seen::Kind::Byte, 1}, false, nullptr},
        {"refusal byte 255", Answer::Byte(255), {Seen::Kind::Byte, 255}, false, nullptr},
        {"silence", Answer::Silence(), {Seen::Kind::Nothing, 0}, true, nullptr},
        {"close", Answer::Close(), {Seen::Kind::Closed, 0}, false, "closed at "},
    };
    for (const auto& c : cases) {
        for (std::size_t p = 0; p < std::size(kPoints); ++p) {
            const AckPoint point = kPoints[p];
            SCOPED_TRACE(std::string(c.name) + " at " + AckPointName(point));
            auto peer = StartedPeer();
            peer->Script(point, {c.answer});
            std::vector<Seen> seen;
            {
                // The inner block closes the connection before the wait for its ending. After a
                // silence, or a refused file, the peer may otherwise go on waiting for the next
                // subcommand.
                Client client(peer->Port());
                ASSERT_TRUE(client.Connected());
                seen = SendStepByStep(client);
            }
            ASSERT_TRUE(peer->WaitForEndings(1, 5s));
            // Every other point was answered 0; this one as scripted.
            std::vector<Seen> expected(c.completes ? std::size(kPoints) : p + 1, kZero);
            // For byte 1 at the control file, p is 2 and the expected list is 0, 0, 1. For silence
            // there it has five entries, with Nothing in the third place.
            expected[p] = c.seen;
            // Must be fatal, because the loop below indexes both lists by the same number.
            ASSERT_EQ(seen.size(), expected.size());
            for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(Describe(seen[i]), Describe(expected[i])) << i;
            // A refusal at the last point leaves no job either, although both files had been sent
            // in full by then.
            EXPECT_EQ(peer->Jobs().size(), c.completes ? 1u : 0u);
            if (c.ending) {
                EXPECT_EQ(peer->Endings()[0], c.ending + std::string(AckPointName(point)));
            }
            if (c.completes) {
                const auto job = peer->Jobs().at(0);
                EXPECT_EQ(job.controlFile, kControl);
                EXPECT_EQ(job.data, kData);
            }
        }
    }
}

// Each point has its own list of answers, shared by all connections and used up one by one. The
// first and third clients are refused at the job command and never reach the data file, so its
// single answer 2 falls to the second client and the fourth completes.
TEST(LpdPeer, UsesScriptedAnswersInOrderAcrossConnections) {
    auto peer = StartedPeer();
    peer->Script(AckPoint::JobCommand, {Answer::Byte(1), Answer::Byte(0), Answer::Byte(3)});
    peer->Script(AckPoint::DataFile, {Answer::Byte(2)});
    std::vector<std::vector<Seen>> seen;
    for (int i = 0; i < 4; ++i) {
        Client client(peer->Port());
        seen.push_back(SendStepByStep(client));
    }
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], (std::vector<Seen>{{Seen::Kind::Byte, 1}}));
    EXPECT_EQ(seen[1], (std::vector<Seen>{kZero, kZero, kZero, kZero, {Seen::Kind::Byte, 2}}));
    EXPECT_EQ(seen[2], (std::vector<Seen>{{Seen::Kind::Byte, 3}}));
    EXPECT_EQ(seen[3], std::vector<Seen>(5, kZero)) << "the script is used up: 0 everywhere";
    ASSERT_TRUE(peer->WaitForJobs(1, 5s));
    EXPECT_EQ(peer->Jobs().size(), 1u);
    // Connections are numbered from 0 with refused ones included, while serial counts complete
    // jobs from 1. The fourth client therefore has connection 3 and serial 1.
    EXPECT_EQ(peer->Jobs()[0].connection, 3u);
    EXPECT_EQ(peer->Jobs()[0].serial, 1u);
}

TEST(LpdPeer, TakesEitherOrderAndARefusedFileAgainOnTheSameConnection) {
    platform::testing::ScratchRoot scratch;
    LpdOptions options;
    options.jobsDir = JobsFolder(scratch).string();
    auto peer = StartedPeer(options);
    {
        Client client(peer->Port());
        // With false the data file goes first; the job must come out the same as with the control
        // file first.
        EXPECT_EQ(SendStepByStep(client, false), std::vector<Seen>(5, kZero));
    }
    ASSERT_TRUE(peer->WaitForJobs(1, 5s));
    EXPECT_EQ(peer->Jobs()[0].data, kData);
    EXPECT_EQ(peer->Jobs()[0].controlFile, kControl);

    // A data file refused after its bytes is gone, file and all; the same
    // connection may send it again.
    peer->Script(AckPoint::DataFile, {Answer::Byte(1)});
    Client client(peer->Port());
    // All three steps go out in one piece before any answer is read, so the peer has to split them
    // itself and answer each one in turn.
    ASSERT_TRUE(client.Send(JobCommand("lp1") + DataSubcommand(kData.size()) + kData + '\0'));
    EXPECT_EQ(client.Ack(), kZero);
    EXPECT_EQ(client.Ack(), kZero);
    EXPECT_EQ(client.Ack(), (Seen{Seen::Kind::Byte, 1}));
    // Counted as soon as the refusal byte has been read, so the peer has to remove the file before
    // it sends that answer.
    EXPECT_EQ(FilesIn(JobsFolder(scratch)), 1u) << "only the first job's file";
    // No new job command is sent: after refusing a file the peer is still inside the same job and
    // expects a subcommand.
    ASSERT_TRUE(client.Send(DataSubcommand(3) + "abc" + '\0'));
    EXPECT_EQ(client.Ack(), kZero);
    EXPECT_EQ(client.Ack(), kZero);
    // A second data file for the same job is refused at its subcommand.
    ASSERT_TRUE(client.Send(DataSubcommand(3)));
    EXPECT_EQ(client.Ack(), (Seen{Seen::Kind::Byte, 1}));
    // The control file is the missing half, so the second job becomes complete at this point and
    // not when its data arrived.
    ASSERT_TRUE(client.Send(ControlSubcommand(kControl.size()) + kControl + '\0'));
    EXPECT_EQ(client.Ack(), kZero);
    EXPECT_EQ(client.Ack(), kZero);
    ASSERT_TRUE(peer->WaitForJobs(2, 5s));
    EXPECT_EQ(peer->Jobs()[1].data, "abc");
    EXPECT_EQ(FileText(peer->Jobs()[1].file), "abc");
    EXPECT_EQ(FilesIn(JobsFolder(scratch)), 2u);
}

// ---- idle connections, limits, concurrency --------------------------------

TEST(LpdPeer, DropsAnIdleConnectionAndRemovesWhatItHadReceived) {
    platform::testing::ScratchRoot scratch;
    LpdOptions options;
    // Short enough for a quick test, and well below the 5 s that ReadToClose waits for the close.
    options.idleDrop = 200ms;
    options.jobsDir = JobsFolder(scratch).string();
    auto peer = StartedPeer(options);
    Client client(peer->Port());
    // Data first, then the client falls silent, as a spooler does while a
    // document is still being rendered.
    ASSERT_TRUE(client.Send(JobCommand("lp1") + DataSubcommand(kData.size()) + kData + '\0'));
    EXPECT_EQ(client.Ack(), kZero);
    EXPECT_EQ(client.Ack(), kZero);
    const auto before = std::chrono::steady_clock::now();
    std::string rest;
    EXPECT_TRUE(client.ReadToClose(rest)) << "the peer closes the idle connection";
    // The bound is under 200 ms because the peer's idle time may begin before this clock does,
    // which starts only after the second acknowledgement has been read.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 150ms);
    ASSERT_TRUE(peer->WaitForEndings(1, 5s));
    EXPECT_EQ(peer->Endings()[0], "idle drop");
    EXPECT_TRUE(peer->Jobs().empty());
    // The data file had arrived whole and been acknowledged, but without a control file there was
    // no job, so its file must go as well.
    EXPECT_EQ(FilesIn(JobsFolder(scratch)), 0u);
}

TEST(LpdPeer, KeepsOnlyACapInMemoryWhenTheDataGoesToAFile) {
    platform::testing::ScratchRoot scratch;
    LpdOptions options;
    options.jobsDir = JobsFolder(scratch).string();
    options.filePrefix = "lpr-a-";
    // Caps the data held with the job; the file in the folder must still receive everything.
    options.limits.keepInMemory = 100;
    // A separate cap on the recorded bytes of each connection, lower than the exchange is long, so
    // the record must stop at 64.
    options.limits.keepConnectionBytes = 64;
    auto peer = StartedPeer(options);
    // 196625 bytes, 17 more than three blocks of 64 KiB, so the end does not fall on a block
    // boundary.
    std::string data(3 * 65536 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not divide a power of two, so a block that
    // was lost, repeated or swapped would show in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
    Client client(peer->Port());
    ASSERT_TRUE(client.Send(JobCommand("lp1") + ControlSubcommand(kControl.size()) + kControl + '\0' +
                            DataSubcommand(data.size()) + data + '\0'));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(client.Ack(), kZero) << i;
    ASSERT_TRUE(peer->WaitForJobs(1, 5s));
    const auto job = peer->Jobs()[0];
    EXPECT_EQ(job.dataBytes, data.size());
    EXPECT_EQ(job.data, data.substr(0, 100));
    // The name is the prefix, the job's serial and ".bin".
    EXPECT_EQ(job.file, (JobsFolder(scratch) / "lpr-a-1.bin").string());
    EXPECT_TRUE(FileText(job.file) == data);
    EXPECT_EQ(peer->Connections()[0].size(), 64u);
}

TEST(LpdPeer, ServesTwoClientsAtOnce) {
    auto peer = StartedPeer();
    // Connected and acknowledged before the other client starts, which makes this connection 0 and
    // the other one 1.
    Client slow(peer->Port());
    ASSERT_TRUE(slow.Send(JobCommand("lp1") + ControlSubcommand(kControl.size()) + kControl + '\0'));
    EXPECT_EQ(slow.Ack(), kZero);
    EXPECT_EQ(slow.Ack(), kZero);
    // The second client's whole job goes through while the first waits
    // between its files.
    std::vector<Seen> fast;
    // fast is written by this thread and read only after the join, so it needs no lock. A peer
    // serving one connection at a time would leave Nothing in it where zeros are expected.
    std::thread other([&] {
        Client client(peer->Port());
        fast = SendStepByStep(client);
    });
    other.join();
    EXPECT_EQ(fast, std::vector<Seen>(5, kZero));
    ASSERT_TRUE(peer->WaitForJobs(1, 5s));
    ASSERT_TRUE(slow.Send(DataSubcommand(2) + "ab" + '\0'));
    EXPECT_EQ(slow.Ack(), kZero);
    EXPECT_EQ(slow.Ack(), kZero);
    ASSERT_TRUE(peer->WaitForJobs(2, 5s));
    const auto jobs = peer->Jobs();
    // Jobs are listed in the order they became complete, so the client that connected second comes
    // first.
    EXPECT_EQ(jobs[0].connection, 1u);
    EXPECT_EQ(jobs[0].data, kData);
    EXPECT_EQ(jobs[1].connection, 0u);
    EXPECT_EQ(jobs[1].data, "ab");
    // SendStepByStep sent the same bytes in five pieces, and the record joins them without gaps or
    // marks.
    EXPECT_EQ(peer->Connections()[1], kWholeJob);
}

TEST(LpdPeer, StopEndsOpenConnectionsAndAStartListensOnTheSamePortAgain) {
    auto peer = StartedPeer();
    // Read while the peer is running, so that the restart can be checked against it.
    const std::uint16_t port = peer->Port();
    Client waiting(port);
    ASSERT_TRUE(waiting.Send(JobCommand("lp1")));
    EXPECT_EQ(waiting.Ack(), kZero);
    peer->Stop();
    // The record of a connection can still be read after Stop, and an open connection ends with a
    // reason of its own.
    EXPECT_EQ(peer->Endings().at(0), "stopped");
    EXPECT_EQ(waiting.Ack(), (Seen{Seen::Kind::Closed, 0}));
    // The listening socket has to be gone by the time Stop returns, as a new connection is tried
    // at once.
    EXPECT_FALSE(Client(port).Connected());
    std::string error;
    ASSERT_TRUE(peer->Start(error)) << error;
    EXPECT_EQ(peer->Port(), port);
    Client again(port);
    EXPECT_EQ(SendStepByStep(again), std::vector<Seen>(5, kZero));
    EXPECT_TRUE(peer->WaitForJobs(1, 5s));
}

TEST(LpdPeer, RefusesQueuesItDoesNotHave) {
    LpdOptions options;
    options.queues = {"lp1", "lp2"};
    // lp2 is in both sets on purpose: the refused set wins over the accepted one.
    options.refusedQueues = {"lp2"};
    auto peer = StartedPeer(options);
    // Three clients with unknown queues come before the one that gets this answer, which shows
    // that refusing a queue does not use up the script.
    peer->Script(AckPoint::JobCommand, {Answer::Byte(7)});
    struct Case {
        const char* name;
        std::string queue;
        Seen seen;
    };
    const Case cases[] = {
        {"another queue", "lp3", {Seen::Kind::Byte, 1}},
        {"a refused queue", "lp2", {Seen::Kind::Byte, 1}},
        {"a queue differing in case", "LP1", {Seen::Kind::Byte, 1}},
        {"the queue, with the script's answer kept for it", "lp1", {Seen::Kind::Byte, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(peer->Port());
        ASSERT_TRUE(client.Send(JobCommand(c.queue)));
        EXPECT_EQ(Describe(client.Ack()), Describe(c.seen));
        // A refused job command ends the connection, unlike a refused file, after which the client
        // may try again.
        EXPECT_EQ(client.Ack(), (Seen{Seen::Kind::Closed, 0})) << "refused jobs are closed";
    }
    ASSERT_TRUE(peer->WaitForEndings(4, 5s));
    EXPECT_EQ(peer->Endings(), (std::vector<std::string>{"unknown queue", "unknown queue", "unknown queue", "refused job"}));
}

TEST(LpdPeer, AnAdmissionHookChoosesPerConnection) {
    LpdOptions options;
    options.queues = {"lp1"};
    // Built by hand and not with StartedPeer, so that both hooks are in place before the first
    // connection can arrive.
    auto peer = std::make_unique<LpdPeer>(options);
    int calls = 0;
    peer->SetAdmission([&calls](const sockaddr_in& local) -> std::optional<LpdAdmission> {
        // s_addr is in network byte order and INADDR_LOOPBACK in host order, hence the conversion.
        EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        // No admission means the connection is closed without a byte; only later connections get
        // as far as the settings below.
        if (++calls == 1) return std::nullopt;
        LpdAdmission admission;
        admission.label = "second";
        // Takes the place of the queues in the options for this connection: "other" is accepted
        // although the peer was set up with lp1 alone.
        admission.queues = std::set<std::string>{"other"};
        // Stays in force for every use of the point, where an answer given to Script is used once.
        admission.fixedAnswers[AckPoint::ControlFile] = Answer::Byte(4);
        return admission;
    });
    std::vector<std::string> heard;
    peer->SetJobHook([&heard](const ReceivedJob& job) { heard.push_back(job.label + " " + job.queue); });
    std::string error;
    ASSERT_TRUE(peer->Start(error)) << error;
    {
        Client refused(peer->Port());
        std::string rest;
        EXPECT_TRUE(refused.ReadToClose(rest));
    }
    Client client(peer->Port());
    ASSERT_TRUE(client.Send(JobCommand("other") + ControlSubcommand(kControl.size()) + kControl + '\0'));
    EXPECT_EQ(client.Ack(), kZero);
    EXPECT_EQ(client.Ack(), kZero);
    EXPECT_EQ(client.Ack(), (Seen{Seen::Kind::Byte, 4}));
    // The control file is tried again and refused again, so the data file sent behind it cannot
    // complete a job. Its own answers are left unread.
    ASSERT_TRUE(client.Send(ControlSubcommand(kControl.size()) + kControl + '\0' + DataSubcommand(1) + "x" + '\0'));
    EXPECT_EQ(client.Ack(), kZero);
    EXPECT_EQ(client.Ack(), (Seen{Seen::Kind::Byte, 4})) << "fixed: every use";
    ASSERT_TRUE(peer->WaitForEndings(1, 5s));
    EXPECT_EQ(peer->Endings()[0], "refused");
    // The hook fills heard without a lock, so the peer is stopped before the list is looked at.
    peer->Stop();
    EXPECT_TRUE(heard.empty());
}

// ---- hostile input ---------------------------------------------------------

TEST(LpdPeer, EndsMalformedOrTruncatedInputWithAReason) {
    // Shared beginnings of the rows: job is answered by one zero byte, and job with control by
    // three.
    const std::string job = JobCommand("lp1");
    const std::string control = ControlSubcommand(kControl.size()) + kControl + '\0';
    struct Case {
        const char* name;
        std::string bytes;  // the client then closes its side
        // Everything the peer sends before it closes. The s suffix is needed where a zero byte is
        // meant, as a plain literal would end at it and give an empty string.
        std::string answers;
        const char* ending;
        // Left out in rows that must not yield a job, so only those that say true expect one.
        bool completes = false;
    };
    // The rows come in pairs around each limit. A line of byte 2, 1022 letters and a line feed is
    // 1024 bytes and passes; one letter more is too long. Counts of 65536 and 4294967296 are
    // accepted, and one more is answered 2. Literals such as "\x02" "26" are split because the
    // hexadecimal escape would otherwise take in the digits that follow.
    const Case cases[] = {
        {"nothing at all", "", "", "end of stream"},
        {"a command without LF", "\x02lp1", "", "truncated command"},
        {"a bare LF", "\n", "", "unknown command"},
        {"an unknown command", "\x07lp1\n", "", "unknown command"},
        {"a command line at the limit", "\x02" + std::string(1022, 'q') + "\n", "\0"s, "end of stream"},
        {"a command line one over the limit", "\x02" + std::string(1023, 'q') + "\n", "", "command line too long"},
        {"an empty queue", "\x02\n", "\x01", "unknown queue"},
        {"queue state asked", "\x03lp1\n", "lp1: no entries\n", "queue state"},
        {"the job command alone", job, "\0"s, "end of stream"},
        {"a subcommand without LF", job + "\x02" "26 cfA", "\0"s, "truncated subcommand"},
        {"an unknown subcommand", job + "\x04x\n", "\0"s, "unknown subcommand"},
        {"a subcommand line over the limit", job + "\x02" "5 " + std::string(1100, 'n') + "\n", "\0"s,
         "subcommand line too long"},
        {"letters for the count", job + "\x02" "abc cfA\n", "\0"s, "bad count"},
        {"a signed count", job + "\x02+26 cfA\n", "\0"s, "bad count"},
        {"a negative count", job + "\x02-1 cfA\n", "\0"s, "bad count"},
        {"a blank before the count", job + "\x02 26 cfA\n", "\0"s, "bad count"},
        {"a count past 64 bits", job + "\x03" "99999999999999999999999 dfA\n", "\0"s, "bad count"},
        {"no blank and name", job + "\x02" "26\n", "\0"s, "bad subcommand"},
        {"an empty name", job + "\x02" "26 \n", "\0"s, "bad subcommand"},
        {"a control file one over 64 KiB", job + ControlSubcommand(65537), "\0\2"s, "control file too large"},
        {"a data file one over 4 GiB", job + DataSubcommand(4294967297ull), "\0\2"s, "data file too large"},
        {"a truncated control file", job + ControlSubcommand(26) + "Hpc\n", "\0\0"s, "truncated control file"},
        {"a control file of 64 KiB, truncated", job + ControlSubcommand(65536) + "H", "\0\0"s,
         "truncated control file"},
        {"a data file of 4 GiB, truncated", job + DataSubcommand(4294967296ull) + "x", "\0\0"s, "truncated data file"},
        {"no zero byte after the file", job + ControlSubcommand(3) + "abcX", "\0\0"s, "no zero byte after the file"},
        {"the zero byte missing at the end", job + ControlSubcommand(3) + "abc", "\0\0"s,
         "truncated end of file byte"},
        {"an abort with an operand", job + "\x01x\n", "\0"s, "bad abort"},
        {"an aborted job", job + control + "\x01\n", "\0\0\0"s, "end of stream"},
        {"only a control file", job + control, "\0\0\0"s, "end of stream"},
        {"a data file of unknown length", job + control + DataSubcommand(0) + "streamed to the end", "\0\0\0\0"s,
         "end of stream", true},
        {"an empty data file", job + control + DataSubcommand(0) + '\0', "\0\0\0\0\0"s, "end of stream", true},
        {"a data file of unknown length alone", job + DataSubcommand(0) + "streamed", "\0\0"s, "end of stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each row, so that ending 0 and the number of jobs belong to this row
        // alone.
        auto peer = StartedPeer();
        Client client(peer->Port());
        ASSERT_TRUE(client.Send(c.bytes));
        // Many rows stop where the peer still expects input; the end of stream makes it give its
        // reason instead of waiting on.
        client.EndSending();
        std::string answers;
        EXPECT_TRUE(client.ReadToClose(answers));
        EXPECT_EQ(answers, c.answers);
        ASSERT_TRUE(peer->WaitForEndings(1, 5s));
        EXPECT_EQ(peer->Endings()[0], c.ending);
        EXPECT_EQ(peer->Jobs().size(), c.completes ? 1u : 0u);
    }
}

// Fragments of real exchanges and bytes that matter to the parser, shuffled:
// every connection must end with a reason, and the peer must go on serving.
TEST(LpdPeer, SurvivesShuffledExchanges) {
    platform::testing::ScratchRoot scratch;
    LpdOptions options;
    options.jobsDir = JobsFolder(scratch).string();
    // The limits are lowered so that the fragments cross them: a control file of 300 bytes is over
    // 256, and 70 letters are over a line of 64.
    options.limits.maxControlFile = 256;
    options.limits.maxDataFile = 4096;
    options.limits.maxLine = 64;
    auto peer = StartedPeer(options);
    const std::vector<std::string> fragments = {
        JobCommand("lp1"), ControlSubcommand(3), DataSubcommand(3), DataSubcommand(0), ControlSubcommand(300),
        "abc", "\x01\n", std::string(1, '\0'), "\n", " ", "12", "\x02", "\x03", "\x05lp1\n", std::string(70, 'z')};
    // A fixed seed, with the remainder operator in place of a library distribution, gives the same
    // inputs in every run, so a failing round can be repeated.
    std::mt19937 random(1179);
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        // Mostly past the job command, where the subcommands are parsed.
        std::string bytes = random() % 4 != 0 ? JobCommand("lp1") : std::string();
        // Between 0 and 7 pieces, about a quarter of them a single random byte and the rest whole
        // fragments.
        const int count = static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            if (random() % 4 == 0) {
                bytes += static_cast<char>(random() % 256);
            } else {
                bytes += fragments[random() % fragments.size()];
            }
        }
        Client client(peer->Port());
        ASSERT_TRUE(client.Connected());
        // The result is ignored on purpose: the peer may close at the first bad byte while the
        // rest is still being sent.
        client.Send(bytes);
        client.EndSending();
        std::string answers;
        ASSERT_TRUE(client.ReadToClose(answers)) << round;
    }
    // Waits for all 300 endings, since a job or a leftover file could otherwise still change
    // during the checks below.
    ASSERT_TRUE(peer->WaitForEndings(kRounds, 10s));
    for (const auto& ending : peer->Endings()) EXPECT_FALSE(ending.empty());
    // Whatever jobs came out are whole, and their files are exactly theirs.
    const auto jobs = peer->Jobs();
    for (const auto& job : jobs) EXPECT_EQ(FileText(job.file), job.data);
    // Equal numbers mean that connections which broke off in the middle of a job left no file
    // behind.
    EXPECT_EQ(FilesIn(JobsFolder(scratch)), jobs.size());
    Client last(peer->Port());
    EXPECT_EQ(SendStepByStep(last), std::vector<Seen>(5, kZero));
}

TEST(LpdPeer, ClosesConnectionsBeyondItsLimitAtOnce) {
    LpdOptions options;
    options.limits.maxConnections = 2;
    auto peer = StartedPeer(options);
    // Held by pointer so that this one connection can be closed in the middle of the test.
    auto first = std::make_unique<Client>(peer->Port());
    Client second(peer->Port());
    ASSERT_TRUE(first->Send(JobCommand("lp1")));
    ASSERT_TRUE(second.Send(JobCommand("lp1")));
    // Both acknowledgements are read before the third client connects, which proves that the two
    // places are taken by then.
    EXPECT_EQ(first->Ack(), kZero);
    EXPECT_EQ(second.Ack(), kZero);
    {
        Client third(peer->Port());
        EXPECT_EQ(third.Ack(), (Seen{Seen::Kind::Closed, 0}));
    }
    ASSERT_TRUE(peer->WaitForEndings(1, 5s));
    // Endings are indexed by connection and not by the order they came in: only one connection has
    // ended, yet its entry is number 2.
    EXPECT_EQ(peer->Endings()[2], "too many connections");
    first.reset();
    // The place is free only once the peer has noticed the close. Without this wait the fourth
    // client could still be turned away.
    ASSERT_TRUE(peer->WaitForEndings(2, 5s));
    Client fourth(peer->Port());
    EXPECT_EQ(SendStepByStep(fourth), std::vector<Seen>(5, kZero)) << "a place came free";
}

// A long run keeps nothing per connection, yet its waits still count.
TEST(LpdPeer, KeepsNothingPerConnectionWithoutRetain) {
    LpdOptions options;
    options.limits.retain = false;
    auto peer = StartedPeer(options);
    constexpr std::size_t kConnections = 20;
    for (std::size_t i = 0; i < kConnections; ++i) {
        Client client(peer->Port());
        ASSERT_TRUE(client.Connected());
        // Even turns send a complete job and odd ones an unknown command, which gives 10 jobs
        // among 20 connections.
        if (i % 2 == 0) {
            EXPECT_EQ(SendStepByStep(client), std::vector<Seen>(5, kZero));
        } else {
            client.Send("\x09junk\n");
        }
    }
    // The waits go by counters and not by the lists, which stay empty when nothing is retained.
    ASSERT_TRUE(peer->WaitForConnections(kConnections, 5s));
    ASSERT_TRUE(peer->WaitForEndings(kConnections, 5s));
    ASSERT_TRUE(peer->WaitForJobs(kConnections / 2, 5s));
    EXPECT_TRUE(peer->Connections().empty());
    EXPECT_TRUE(peer->Endings().empty());
    EXPECT_TRUE(peer->Jobs().empty());
}

TEST(LpdPeer, ADataFileOfUnknownLengthRunsToTheEndOfTheConnection) {
    auto peer = StartedPeer();
    Client client(peer->Port());
    ASSERT_TRUE(client.Send(JobCommand("lp1") + ControlSubcommand(kControl.size()) + kControl + '\0' +
                            DataSubcommand(0) + "ab\0cd"s + '\0'));
    // With a count of 0 the end of the stream is what ends the file, so the job cannot become
    // complete before this call.
    client.EndSending();
    std::string answers;
    EXPECT_TRUE(client.ReadToClose(answers));
    ASSERT_TRUE(peer->WaitForJobs(1, 5s));
    // Six bytes, including the zero sent last: after a real length that byte would only mark the
    // end of the file.
    EXPECT_EQ(peer->Jobs()[0].data, "ab\0cd\0"s) << "zero bytes are data here";
}

}  // namespace
}  // namespace simulator::lpr
