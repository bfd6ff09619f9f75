#pragma once
// A helper program run by a test or benchmark: started with fork+exec in
// the test's own environment (so it sees the QUILLON_ROOT a ScratchRoot
// exported), driven line by line over its standard input and output, with
// a time-out on every read and wait. The destructor closes its input so
// it can leave on its own, then kills and reaps it if it has not.
// One thread uses an object.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/FileIo.h"

namespace platform::testing {

enum class ErrorOutput { Inherit, Capture };  // Capture: its stderr joins its stdout

struct ChildOptions {
    // Root only: the child drops its supplementary groups (with a user),
    // takes the group, then the user, before exec.
    std::optional<uid_t> userId = std::nullopt;
    std::optional<gid_t> groupId = std::nullopt;
    ErrorOutput errors = ErrorOutput::Inherit;
};

class ChildProcess {
public:
    // Starts `program` with `arguments`; Started() tells whether it got as
    // far as exec, StartError() why not.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const ChildOptions& options = {});
    ~ChildProcess();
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
    bool AtEnd() const { return m_atEnd; }

    // SIGKILL, then reaps it (Wait gives 128 + SIGKILL afterwards).
    void Kill();
    // Its exit code (128 + signal for a killed child) once it ended and is
    // reaped; nullopt when it did not end within `timeout` (it keeps
    // running) or never started. Output that comes meanwhile is kept for
    // ReadLine, so a chatty child cannot block on a full pipe.
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    // Reads what comes within `timeoutMs`; false when nothing came (time-out
    // or the end of its output, which sets m_atEnd).
    bool Fill(int timeoutMs);
    std::optional<std::string> TakeLine();
    void Reap();

    pid_t m_pid = -1;
    UniqueFd m_input;   // its standard input (a socket, so a write to a dead child fails instead of signalling)
    UniqueFd m_output;  // its standard output
    UniqueFd m_pidFd;   // readable once it ended
    std::string m_buffer;
    std::string m_startError;
    bool m_atEnd = false;
    std::optional<int> m_exitCode;
};

// Runs `program` to its end with `input` (and a "\n") on its stdin, or
// nothing when `input` is empty; its exit code (-1 when it could not run
// or did not end within a minute) and its output, stderr included.
struct ProgramResult {
    int exitCode = -1;
    std::string output;
};
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         std::string_view input = {});

}  // namespace platform::testing
