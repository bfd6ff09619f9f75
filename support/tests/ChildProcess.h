#pragma once
// A helper program run by a test, with pipes to its stdin and stdout, so a
// test can wait for what it reports (with a time-out) and tell it when to
// stop by closing its stdin.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace support::testing {

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // The next line the child wrote (without "\n"); nothing on time-out or
    // when its stdout ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    void CloseStdin();
    // The exit status; nothing when it did not end in time (it is then
    // killed).
    std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_buffer;
};

// The support library's test helper program of this build.
std::filesystem::path HelperProgram();

}  // namespace support::testing
