#pragma once
// A helper program run by a test, with its standard input and output on
// pipes: the test writes commands, reads lines back with a time-out, and
// can kill it. Standard error is the test's. The destructor ends and
// reaps it.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/FileIo.h"

namespace platform::bus::testing {

class ChildProcess {
public:
    // Starts the build's bus helper program with `arguments`; nullptr (with
    // a test failure) when it cannot.
    static std::unique_ptr<ChildProcess> StartHelper(const std::vector<std::string>& arguments);
    ~ChildProcess();

    pid_t Pid() const { return m_pid; }
    // The next line without its newline; nothing after the time-out or at
    // the end of the output.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Reads lines until one starts with `prefix`; gives the rest of it.
    std::optional<std::string> WaitForLine(std::string_view prefix, std::chrono::milliseconds timeout);
    bool WriteLine(std::string_view line);
    void CloseInput();
    void Kill();
    // The exit status (as waitpid gives it) once the process ended.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
    ChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd pidFd);

    pid_t m_pid;
    UniqueFd m_input;   // its standard input
    UniqueFd m_output;  // its standard output
    UniqueFd m_pidFd;   // readable once it ended
    std::string m_buffer;
    bool m_reaped = false;
};

}  // namespace platform::bus::testing
