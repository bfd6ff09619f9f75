#pragma once
// A program of the build run by a test: its stdin and stdout are pipes the
// test writes and reads (with time-outs); stderr goes to the test's own.
// The destructor kills and reaps a child that is still running.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry::testing {

class ChildProcess {
public:
    enum class ErrorOutput { Inherit, Capture };  // Capture: stderr joins stdout
    // Runs `program` with `arguments`; Running() tells whether it started.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 ErrorOutput errors = ErrorOutput::Inherit);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running() const { return m_pid > 0 && !m_exitCode; }
    pid_t Pid() const { return m_pid; }

    bool WriteLine(std::string_view line);
    void CloseInput();
    // The next whole line of its output, without the newline; nullopt at
    // the end of its output or when none came within `timeout`. A line cut
    // short by the child's death is not returned.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Everything up to the end of its output (within `timeout`).
    std::string ReadAll(std::chrono::milliseconds timeout);
    bool AtEnd() const { return m_atEnd; }

    void Kill();
    // The exit status (128 + signal for a killed child); nullopt when it
    // did not end within `timeout`.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
    // Reads what is there within `timeout`; false when nothing came.
    bool Fill(std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
    bool m_atEnd = false;
    std::optional<int> m_exitCode;
};

// Runs `program` to its end with `input` on its stdin; the exit status and
// its output, stderr included.
struct ProgramResult {
    int exitCode = -1;
    std::string output;
};
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         std::string_view input = {});

}  // namespace platform::registry::testing
