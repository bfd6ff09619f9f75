#pragma once
// A helper program run by a test or benchmark: started with fork+exec,
// driven line by line over its stdin and stdout, killed and reaped by the
// destructor if it still runs. Every read has a time-out.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

class ChildProcess {
public:
    // Starts `program` with `arguments`; when `userId` is set (root only),
    // the child drops to that user and group before exec.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 std::optional<uid_t> userId = std::nullopt, std::optional<gid_t> groupId = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    bool WriteLine(const std::string& line);
    // The next line without its "\n"; nullopt on time-out or end of output.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends a command and returns its one-line answer.
    std::optional<std::string> Ask(const std::string& command,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void Kill();
    // Waits (up to `timeout`) for the child to end; its exit status, or
    // nullopt when it did not end in time.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_buffer;
};

}  // namespace platform::testing
