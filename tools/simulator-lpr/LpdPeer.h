#pragma once
// A line printer daemon that receives print jobs (RFC 1179, command 02 on
// TCP 515 or any port), written independently of the system's code so the
// port monitor's LPR tests meet a second implementation. A test scripts
// the acknowledgement it gives at each of the five points where a client
// waits for one, and reads back every byte each connection sent and the
// jobs that arrived whole.
//
// Receipt, as RFC 1179 has it: 0x02 queue LF, then the subcommands
// 0x02 <count> SP <name> LF (control file) and 0x03 <count> SP <name> LF
// (data file), in either order, each followed by exactly <count> bytes and
// a 0x00 byte; 0x01 LF aborts (discards) the job. A data file announced
// with count 0 is empty when a 0x00 byte follows; any other byte starts a
// data file of unknown length that runs to the end of the connection, as
// the RFC allows. One control and one data file make a job; the job is
// complete (in Jobs(), files kept) once both were acknowledged. Files of a
// job that did not complete are removed.
//
// What the peer does after an answer other than the byte 0: at the job
// command it closes the connection; at a subcommand it skips that file and
// waits for the next subcommand; after a file it discards that file and
// waits for the next subcommand. Silence acts as an acceptance that is not
// sent. A queue that is not accepted gets the byte 1 and the connection is
// closed, before any scripted answer is used.
//
// Everything is bounded: line lengths, announced counts (too large: the
// byte 2, "no room", and the connection is closed), idle reads (a silent
// client is dropped, so a test never hangs), the connections served at
// once, and the bytes kept in memory when the data files go to a folder.
// Malformed input ends the connection, with the reason in Endings().
//
// Threads: one accepting thread, one thread per connection; Stop (and the
// destructor) wakes, ends and joins them all. Any thread may call any
// method.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace simulator::lpr {

// The five points where a client waits for one acknowledgement byte.
enum class AckPoint { JobCommand, ControlSubcommand, ControlFile, DataSubcommand, DataFile };
// "job", "control-subcommand", "control-file", "data-subcommand", "data-file".
const char* AckPointName(AckPoint point);
std::optional<AckPoint> AckPointNamed(const std::string& name);

// What the peer does at a point: send one byte, send nothing (the client's
// wait runs out; the peer goes on as if it had accepted), or close the
// connection at once.
struct Answer {
    enum class Kind { Byte, Silence, Close } kind = Kind::Byte;
    std::uint8_t value = 0;
    static Answer Byte(std::uint8_t value) { return {Kind::Byte, value}; }
    static Answer Silence() { return {Kind::Silence, 0}; }
    static Answer Close() { return {Kind::Close, 0}; }
    bool operator==(const Answer&) const = default;
};
// "0".."255", "silence", "close"; empty for anything else.
std::optional<Answer> AnswerNamed(const std::string& text);

struct LpdLimits {
    std::size_t maxLine = 1024;                              // a command or subcommand line, LF included
    std::uint64_t maxControlFile = 64 * 1024;                // announced control-file size
    std::uint64_t maxDataFile = 4ull * 1024 * 1024 * 1024;   // announced (or streamed) data-file size
    std::size_t keepInMemory = 1024 * 1024;                  // data bytes kept in ReceivedJob::data with a jobsDir
    std::size_t keepConnectionBytes = 1024 * 1024;           // bytes kept per connection in Connections()
    std::chrono::milliseconds readTimeout{10000};            // a connection idle this long is closed
    std::size_t maxConnections = 64;                         // served at once; further ones are closed at once
    // False for long runs: no connection bytes or endings, no data and no
    // jobs are kept (the job hook still hears of each job, with its file;
    // the waits still count).
    bool retain = true;
};

struct LpdOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;                 // 0: one the system chooses
    std::set<std::string> queues;           // empty: any queue is accepted; else others get the answer 1
    std::set<std::string> refusedQueues;    // answered 1 even when `queues` accepts them
    std::chrono::milliseconds idleDrop{0};  // >0: a connection idle this long is closed (instead of readTimeout)
    std::string jobsDir;                    // not empty: each received data file is written here
    std::string filePrefix = "job-";        // data file n goes to <jobsDir>/<filePrefix><n>.bin
    LpdLimits limits;
};

struct ReceivedJob {
    std::string queue, controlFileName, controlFile, dataFileName, data;
    std::uint64_t dataBytes = 0;  // the data file's size; `data` holds all of it without a jobsDir
    std::string file;             // where the data file was written; empty without a jobsDir
    std::string label;            // given by the admission hook
    std::size_t connection = 0;   // index into Connections()
    std::size_t serial = 0;       // 1 for the first complete job, and so on
};

// What the admission hook decides for a connection it accepts; what it
// leaves unset comes from the peer's options.
struct LpdAdmission {
    std::string label;
    std::optional<std::set<std::string>> queues;
    std::optional<std::set<std::string>> refusedQueues;
    std::optional<std::chrono::milliseconds> idleDrop;
    std::optional<std::string> jobsDir;
    std::optional<std::string> filePrefix;  // a plain file name part
    // Given at every use of these points on this connection, before any
    // scripted answer.
    std::map<AckPoint, Answer> fixedAnswers;
};
// Called with the local address of each accepted connection (the address
// and port the client asked); no value closes it before any byte is read.
using LpdAdmissionHook = std::function<std::optional<LpdAdmission>(const sockaddr_in& local)>;
// Called once for every complete job, on the connection's thread.
using LpdJobHook = std::function<void(const ReceivedJob& job)>;

class LpdPeer {
public:
    explicit LpdPeer(LpdOptions options);
    ~LpdPeer();
    LpdPeer(const LpdPeer&) = delete;
    LpdPeer& operator=(const LpdPeer&) = delete;

    // Opens the listener (again, on the same port, after Stop); false with
    // the reason when it cannot.
    bool Start(std::string& error);
    // Closes the listener and every connection and joins their threads.
    void Stop();
    std::uint16_t Port() const;

    // Answers at a point, used in order for successive connections/uses;
    // when none is queued: the byte 0. Appends to what is queued.
    void Script(AckPoint point, std::vector<Answer> answers);
    // Set before Start; both run on connection threads without the peer's
    // lock held.
    void SetAdmission(LpdAdmissionHook hook);
    void SetJobHook(LpdJobHook hook);

    // Every byte each connection sent, in order (none without retain).
    std::vector<std::string> Connections() const;
    std::vector<ReceivedJob> Jobs() const;          // complete jobs only
    // Why each connection ended ("end of stream", "idle drop", "bad count",
    // ...), by the index of Connections(); empty while it is open.
    std::vector<std::string> Endings() const;
    // Real-time waits: until so many jobs completed, connections were
    // accepted, or connections ended.
    bool WaitForJobs(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForEndings(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct State;
    class Session;
    std::unique_ptr<State> m_state;
};

}  // namespace simulator::lpr
