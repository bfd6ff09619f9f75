#pragma once
// The RAW TCP printer port of a simulated print server (port 9900 of the
// simulator's servers, or any port): it accepts connections and takes
// each one's bytes as one print job, as a port-9100 style printer does.
// Independent of the system's code, so the port monitor's tests meet a
// second implementation. On request it shows the faults a real printer
// shows: it stops reading (the sender stalls), resets a connection after a
// number of bytes, talks back (status bytes the sender never reads), or is
// not there at all (Stop: connections are refused).
//
// One thread serves the listener and every connection with poll; Stop (and
// the destructor) ends and joins it. Any thread may call any method.
//
// A sink listening on any address can serve many simulated servers: its
// admission hook names each job by the address it was made to, or refuses
// it, and its job-ended hook hears of every finished job.

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rawsink {

struct Job {
    std::vector<std::uint8_t> bytes;  // empty unless the sink keeps them
    std::uint64_t size = 0;
    bool complete = false;  // the sender closed its side (end of file)
    bool reset = false;     // the connection ended by a reset or error (ours or the sender's)
    std::string label;           // given by the admission hook
    std::filesystem::path file;  // where its bytes went (empty: nowhere)
};

// What the admission hook decides for a connection it takes.
struct Admission {
    std::string label;
    std::filesystem::path file;  // the job's bytes go here; empty: the output folder's job-<n>.bin
};
// Called with the local address of each accepted connection (the address
// and port the sender asked); empty refuses it with a reset before any
// byte is read, and it counts as no job.
using AdmissionHook = std::function<std::optional<Admission>(const sockaddr_in& local)>;
// Called once a job has ended and its file is closed; `job` is a copy
// without the bytes.
using JobEndedHook = std::function<void(const Job& job)>;

class RawSink {
public:
    // `bindAddress` is a dotted IPv4 address; port 0 takes a free one.
    explicit RawSink(std::string bindAddress = "127.0.0.1", std::uint16_t port = 0);
    ~RawSink();
    RawSink(const RawSink&) = delete;
    RawSink& operator=(const RawSink&) = delete;

    // Opens the listener (again, on the same port, after Stop). False with
    // the reason when it cannot.
    bool Start(std::string& error);
    // Closes the listener and every connection; senders are refused.
    void Stop();
    std::uint16_t Port() const;

    // Whether received bytes are kept (tests) or only counted (benchmarks).
    void SetKeepBytes(bool keep);
    // Each finished job is also written to <folder>/job-<n>.bin.
    void SetOutputFolder(std::filesystem::path folder);
    // Stops or resumes reading every connection.
    void SetReadPaused(bool paused);
    // The next connection is reset once it has brought this many bytes.
    void ResetNextAfter(std::uint64_t bytes);
    // Sent to every new connection right after it was accepted.
    void SetGreeting(std::string bytes);
    // Both hooks run on the serving thread, without the sink's lock held;
    // set them before Start.
    void SetAdmission(AdmissionHook hook);
    void SetJobEnded(JobEndedHook hook);

    std::vector<Job> Jobs() const;
    std::size_t ConnectionCount() const;
    std::uint64_t BytesReceived() const;
    // Wait (real time) until so many connections were accepted, or ended.
    bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForJobsEnded(std::size_t count, std::chrono::milliseconds timeout) const;
    // Until a connection has brought at least `bytes` in all.
    bool WaitForBytes(std::uint64_t bytes, std::chrono::milliseconds timeout) const;

private:
    struct Connection {
        int fd = -1;
        int file = -1;  // the job's output file, when there is a folder
        std::size_t job = 0;
        std::optional<std::uint64_t> resetAfter;
    };
    void Serve(std::stop_token stop);
    void Accept();
    // False when the connection has ended.
    bool ReadFrom(Connection& connection);
    void EndJob(Connection& connection, bool reset);
    void Wake();

    const std::string m_bindAddress;
    mutable std::mutex m_mutex;  // guards everything below, for the serving thread and the callers
    mutable std::condition_variable m_changed;
    std::uint16_t m_port;
    int m_listener = -1;
    int m_wake = -1;  // eventfd that makes the serving thread look at the settings again
    bool m_keepBytes = true;
    bool m_readPaused = false;
    std::optional<std::uint64_t> m_resetNextAfter;
    std::string m_greeting;
    std::filesystem::path m_outputFolder;
    AdmissionHook m_admission;
    JobEndedHook m_jobEnded;
    std::vector<Job> m_jobs;
    std::size_t m_ended = 0;
    std::uint64_t m_bytes = 0;
    std::vector<Connection> m_connections;  // used by the serving thread only
    std::jthread m_thread;
};

}  // namespace rawsink
