#pragma once
// A program started by a test: its output (stdout and stderr together) is
// collected by a reader thread so the test can wait for a line such as
// "ready". The process is ended (SIGTERM, then SIGKILL) and reaped when the
// object goes, so a failing test leaves nothing running.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace netns {

class ChildProcess {
public:
    // Starts argv[0] (a path) with argv; inside the network namespace whose
    // /run/netns file is `namespacePath` when that is not empty. Empty
    // result when it cannot be started.
    static std::optional<ChildProcess> Start(const std::vector<std::string>& argv,
                                             const std::string& namespacePath = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t Pid() const { return m_pid; }

    // True once `text` has appeared in the output (waits up to `timeout`).
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
    std::string Output() const;
    // True once the child has closed its output (it ended, mostly).
    bool WaitForOutputEnd(std::chrono::milliseconds timeout);

    // Sends `signal`; then waits up to `timeout` for the exit. The exit
    // code (or 128 + signal) once it has ended.
    std::optional<int> Signal(int signal, std::chrono::milliseconds timeout);
    std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
    struct Shared {
        mutable std::mutex mutex;  // guards output and closed; reader thread and test thread
        std::condition_variable changed;
        std::string output;
        bool closed = false;
    };
    ChildProcess(pid_t pid, int pidFd, int outputFd);
    void Reap();

    pid_t m_pid = -1;
    int m_pidFd = -1;
    std::optional<int> m_exitCode;
    std::unique_ptr<Shared> m_shared;
    std::jthread m_reader;  // drains the pipe until the child closes it
};

// Runs a program to its end (at most `timeout`), without a shell. The exit
// code, or empty when it could not run or did not end in time (it is then
// killed). Output goes to `output` when given.
std::optional<int> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                              std::string* output = nullptr, const std::string& namespacePath = {});

}  // namespace netns
