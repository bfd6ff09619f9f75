#include "platform/testing/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

// A helper told to stop (its input closed) gets this long to end on its own.
constexpr auto kGracePeriod = 5s;
// A SIGKILLed child is gone in far less; longer means something is wrong.
constexpr auto kKillTimeout = 10s;
constexpr auto kStartTimeout = 30s;
constexpr int kWriteTimeoutMs = 10000;

int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
}

// What the child reports through the exec-error pipe when a step fails.
enum class Step : int { Dup, SetGroups, SetGid, SetUid, Exec };
struct StartReport {
    Step step;
    int error;
};

const char* StepName(Step step) {
    switch (step) {
        case Step::Dup: return "dup2";
        case Step::SetGroups: return "setgroups";
        case Step::SetGid: return "setgid";
        case Step::SetUid: return "setuid";
        case Step::Exec: return "execv";
    }
    return "start";
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void FailInChild(int reportFd, Step step) {
    const StartReport report{step, errno};
    (void)!::write(reportFd, &report, sizeof report);
    ::_exit(127);
}

// Makes `fd` the child's descriptor `target`, open across exec.
bool Attach(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const ChildOptions& options) {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        m_startError = std::string("socketpair: ") + std::strerror(errno);
        return;
    }
    UniqueFd parentInput(input[0]), childInput(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0) {
        m_startError = std::string("pipe2: ") + std::strerror(errno);
        return;
    }
    UniqueFd parentOutput(output[0]), childOutput(output[1]);
    if (::pipe2(report, O_CLOEXEC) != 0) {
        m_startError = std::string("pipe2: ") + std::strerror(errno);
        return;
    }
    UniqueFd reportRead(report[0]), reportWrite(report[1]);

    // Everything the child needs is made before fork.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        m_startError = std::string("fork: ") + std::strerror(errno);
        return;
    }
    if (pid == 0) {
        const int fail = reportWrite.Get();
        if (!Attach(childInput.Get(), STDIN_FILENO) || !Attach(childOutput.Get(), STDOUT_FILENO)) {
            FailInChild(fail, Step::Dup);
        }
        if (options.errors == ErrorOutput::Capture && !Attach(childOutput.Get(), STDERR_FILENO)) {
            FailInChild(fail, Step::Dup);
        }
        if (options.userId && ::setgroups(0, nullptr) != 0) FailInChild(fail, Step::SetGroups);
        if (options.groupId && ::setgid(*options.groupId) != 0) FailInChild(fail, Step::SetGid);
        if (options.userId && ::setuid(*options.userId) != 0) FailInChild(fail, Step::SetUid);
        ::execv(argv[0], argv.data());
        FailInChild(fail, Step::Exec);
    }
    childInput.Reset();
    childOutput.Reset();
    reportWrite.Reset();

    // The report pipe closes at exec; a report instead means a step failed.
    StartReport failed{};
    ssize_t got = -1;
    pollfd entry{reportRead.Get(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        const int ready = ::poll(&entry, 1, Remaining(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        got = ::read(reportRead.Get(), &failed, sizeof failed);
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    if (got != 0) {
        m_startError = got == static_cast<ssize_t>(sizeof failed)
                           ? std::string(StepName(failed.step)) + ": " + std::strerror(failed.error)
                           : std::string("the child did not reach exec in time");
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return;
    }
    // glibc 2.36 declares pidfd_open without C linkage; the system call it is.
    UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidFd.Valid()) {
        m_startError = std::string("pidfd_open: ") + std::strerror(errno);
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return;
    }
    m_pid = pid;
    m_input = std::move(parentInput);
    m_output = std::move(parentOutput);
    m_pidFd = std::move(pidFd);
}

ChildProcess::~ChildProcess() {
    if (!Running()) return;
    CloseInput();
    if (Wait(kGracePeriod)) return;
    Kill();
    if (Running()) ADD_FAILURE() << "child " << m_pid << " did not end after SIGKILL";
}

bool ChildProcess::WriteLine(std::string_view line) {
    if (!m_input.Valid()) return false;
    std::string text(line);
    text += '\n';
    std::string_view left = text;
    while (!left.empty()) {
        const ssize_t sent = ::send(m_input.Get(), left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            left.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd entry{m_input.Get(), POLLOUT, 0};
        const int ready = ::poll(&entry, 1, kWriteTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
    }
    return true;
}

void ChildProcess::CloseInput() { m_input.Reset(); }

bool ChildProcess::Fill(int timeoutMs) {
    if (m_atEnd || !m_output.Valid()) return false;
    pollfd entry{m_output.Get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char chunk[4096];
    ssize_t got = 0;
    do {
        got = ::read(m_output.Get(), chunk, sizeof chunk);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        m_atEnd = true;
        return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::optional<std::string> ChildProcess::TakeLine() {
    const std::size_t end = m_buffer.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 1);
    return line;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto line = TakeLine()) return line;
        const int left = Remaining(deadline);
        if (!Fill(left)) return std::nullopt;
        // Past the deadline only what is already there counts.
        if (left == 0 && m_buffer.find('\n') == std::string::npos) return std::nullopt;
    }
}

std::optional<std::string> ChildProcess::WaitForLine(std::string_view prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto line = ReadLine(std::chrono::milliseconds(Remaining(deadline)));
        if (!line) return std::nullopt;
        if (line->starts_with(prefix)) return line->substr(prefix.size());
    }
}

std::optional<std::string> ChildProcess::Ask(std::string_view command, std::chrono::milliseconds timeout) {
    if (!WriteLine(command)) return std::nullopt;
    return ReadLine(timeout);
}

std::string ChildProcess::ReadAll(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Fill(Remaining(deadline)) && Remaining(deadline) > 0) {
    }
    std::string all;
    all.swap(m_buffer);
    return all;
}

void ChildProcess::Kill() {
    if (!Running()) return;
    ::kill(m_pid, SIGKILL);
    (void)Wait(kKillTimeout);
}

void ChildProcess::Reap() {
    int status = 0;
    pid_t result = -1;
    do {
        result = ::waitpid(m_pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result != m_pid) return;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (!Running()) return m_exitCode;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd entries[2] = {{m_pidFd.Get(), POLLIN, 0}, {m_output.Get(), POLLIN, 0}};
        const nfds_t count = m_atEnd || !m_output.Valid() ? 1 : 2;
        const int left = Remaining(deadline);
        const int ready = ::poll(entries, count, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        if (entries[0].revents != 0) {
            Reap();
            return m_exitCode;
        }
        (void)Fill(0);
        if (left == 0) return std::nullopt;
    }
}

ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         std::string_view input) {
    ChildProcess child(program, arguments, {.errors = ErrorOutput::Capture});
    ProgramResult result;
    if (!child.Started()) return result;
    if (!input.empty()) (void)child.WriteLine(input);
    child.CloseInput();
    result.output = child.ReadAll(std::chrono::seconds(60));
    result.exitCode = child.Wait(std::chrono::seconds(60)).value_or(-1);
    return result;
}

}  // namespace platform::testing
