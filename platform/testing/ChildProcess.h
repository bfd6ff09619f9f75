#pragma once
// A helper program run by a test or benchmark: started with fork+exec in
// the test's own environment (so it sees the QUILLON_ROOT a ScratchRoot
// exported), optionally inside a network namespace, driven line by line
// over its standard input and output, with a time-out on every read and
// wait. A reader thread drains its output into a transcript as it comes,
// so a chatty child never blocks on a full pipe while the test does other
// work. The destructor asks it to stop (its input closed, or SIGTERM when
// it has none), then kills and reaps it if it has not gone.
// One thread uses an object; the reader thread is its own.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/win/FileIo.h"

namespace platform::testing {

enum class ErrorOutput { Inherit, Capture };  // Capture: its stderr joins its stdout

// Its standard input, and so how the destructor asks it to stop.
enum class ChildInput {
    Lines,  // a socket the test writes lines to; its end means "stop"
    None,   // /dev/null, for daemons and tools; SIGTERM means "stop"
};

struct ChildOptions {
    // Root only: the child drops its supplementary groups (with a user),
    // takes the group, then the user, before exec.
    std::optional<uid_t> userId = std::nullopt;
    std::optional<gid_t> groupId = std::nullopt;
    ErrorOutput errors = ErrorOutput::Inherit;
    ChildInput input = ChildInput::Lines;
    // The network namespace (its /run/netns file) the child enters first
    // (root only); empty: this process's.
    std::string netNamespace = {};
};

class ChildProcess {
public:
    // Starts `program` with `arguments`; Started() tells whether it got as
    // far as exec, StartError() why not.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const ChildOptions& options = {});
    // Starts argv[0] (a path) with the rest of argv, as a daemon or a tool
    // is run: no input, its error output joined to its output, inside
    // `netNamespace` when that is not empty. Empty when it could not start.
    static std::optional<ChildProcess> Start(const std::vector<std::string>& argv,
                                             const std::string& netNamespace = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // Started and not yet reaped.
    bool Running() const { return Started() && !m_exitCode; }
    pid_t Pid() const { return m_pid; }
    // The step that failed and its error ("execv: No such file or
    // directory"); empty once started.
    const std::string& StartError() const { return m_startError; }

    // False when the child does not take the line (it ended, or its input
    // stayed full for seconds); never raises SIGPIPE.
    bool WriteLine(std::string_view line);
    // Its standard input ends: the helpers take that as "stop".
    void CloseInput();

    // The next whole line of its output without the "\n"; nullopt when
    // none came within `timeout` or its output ended. A line cut short by
    // the end of its output is not returned (ReadAll gives it).
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads lines until one starts with `prefix`; gives the rest of it.
    std::optional<std::string> WaitForLine(std::string_view prefix, std::chrono::milliseconds timeout);
    // Sends a command and returns its one-line answer.
    std::optional<std::string> Ask(std::string_view command,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything not yet read, up to the end of its output (within `timeout`).
    std::string ReadAll(std::chrono::milliseconds timeout);
    // Its output has ended.
    bool AtEnd() const;

    // Everything it has written so far, whether ReadLine took it or not.
    std::string Output() const;
    // True once `text` stands anywhere in Output() (waits up to `timeout`;
    // false at once when its output ends without it).
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
    // True once its output has ended (it closed it: mostly, it ended).
    bool WaitForOutputEnd(std::chrono::milliseconds timeout);

    // SIGKILL, then reaps it (Wait gives 128 + SIGKILL afterwards).
    void Kill();
    // Sends `signal`, then waits as Wait does.
    std::optional<int> Signal(int signal, std::chrono::milliseconds timeout);
    // Its exit code (128 + signal for a killed child) once it ended and is
    // reaped; nullopt when it did not end within `timeout` (it keeps
    // running) or never started. Output that comes meanwhile is kept for
    // ReadLine.
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    // What the reader thread collected; on the heap, so a move leaves the
    // reader's pointer valid.
    struct Transcript {
        mutable std::mutex mutex;  // guards text and ended; the reader thread and the owner's thread
        std::condition_variable changed;
        std::string text;
        bool ended = false;
    };
    void StartReader(UniqueFd output);
    void StopReader();
    void Reap();

    pid_t m_pid = -1;
    ChildInput m_inputKind = ChildInput::Lines;
    UniqueFd m_input;  // its standard input (a socket, so a write to a dead child fails instead of signalling)
    UniqueFd m_pidFd;  // readable once it ended
    UniqueFd m_wake;   // an eventfd that tells the reader to stop
    std::unique_ptr<Transcript> m_transcript;
    std::size_t m_readAt = 0;  // where ReadLine goes on in the transcript
    std::string m_startError;
    std::optional<int> m_exitCode;
    std::jthread m_reader;  // drains its output until the end or a wake; joined before the rest goes
};

// Runs `program` to its end, without a shell: `input` (and a "\n") on its
// stdin, or no input when it is empty; inside `netNamespace` when given.
// Its exit code (-1 when it could not run or did not end within `timeout`,
// when it is killed) and its output, stderr included.
struct RunOptions {
    std::string_view input = {};
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    std::string netNamespace = {};
};
struct ProgramResult {
    int exitCode = -1;
    std::string output;
};
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const RunOptions& options);
inline ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                std::string_view input = {}) {
    return RunProgram(program, arguments, RunOptions{.input = input});
}

}  // namespace platform::testing
