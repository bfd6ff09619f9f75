#include "platform/testing/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

// A helper told to stop (its input closed, or SIGTERM) gets this long to end on its own.
constexpr auto kGracePeriod = 5s;
// A SIGKILLed child is gone in far less; longer means something is wrong.
constexpr auto kKillTimeout = 10s;
constexpr auto kStartTimeout = 30s;
constexpr int kWriteTimeoutMs = 10000;
// After the program ended, a grandchild may still hold its output open.
constexpr auto kOutputEndWait = 5s;

int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
}

// What the child reports through the exec-error pipe when a step fails.
enum class Step : int { SetNs, Dup, SetGroups, SetGid, SetUid, Exec };
struct StartReport {
    Step step;
    int error;
};

const char* StepName(Step step) {
    switch (step) {
        case Step::SetNs: return "setns";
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
                           const ChildOptions& options)
    : m_inputKind(options.input) {
    UniqueFd netNamespace;
    if (!options.netNamespace.empty()) {
        netNamespace.Reset(::open(options.netNamespace.c_str(), O_RDONLY | O_CLOEXEC));
        if (!netNamespace.Valid()) {
            m_startError = "open " + options.netNamespace + ": " + std::strerror(errno);
            return;
        }
    }
    UniqueFd parentInput, childInput;
    if (options.input == ChildInput::Lines) {
        int input[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
            m_startError = std::string("socketpair: ") + std::strerror(errno);
            return;
        }
        parentInput.Reset(input[0]);
        childInput.Reset(input[1]);
    } else {
        childInput.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!childInput.Valid()) {
            m_startError = std::string("open /dev/null: ") + std::strerror(errno);
            return;
        }
    }
    int output[2] = {-1, -1};
    int report[2] = {-1, -1};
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
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake.Valid()) {
        m_startError = std::string("eventfd: ") + std::strerror(errno);
        return;
    }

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
        // First, while it still has the rights to enter a namespace.
        if (netNamespace.Valid() && ::setns(netNamespace.Get(), CLONE_NEWNET) != 0) FailInChild(fail, Step::SetNs);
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
    netNamespace.Reset();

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
    m_pidFd = std::move(pidFd);
    m_wake = std::move(wake);
    StartReader(std::move(parentOutput));
}

std::optional<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                const std::string& netNamespace) {
    if (argv.empty()) return std::nullopt;
    std::optional<ChildProcess> child;
    child.emplace(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()),
                  ChildOptions{.errors = ErrorOutput::Capture, .input = ChildInput::None, .netNamespace = netNamespace});
    if (!child->Started()) return std::nullopt;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_inputKind(other.m_inputKind),
      m_input(std::move(other.m_input)),
      m_pidFd(std::move(other.m_pidFd)),
      m_wake(std::move(other.m_wake)),
      m_transcript(std::move(other.m_transcript)),
      m_readAt(std::exchange(other.m_readAt, 0)),
      m_startError(std::move(other.m_startError)),
      m_exitCode(other.m_exitCode),
      m_reader(std::move(other.m_reader)) {}

ChildProcess::~ChildProcess() {
    if (Running()) {
        if (m_inputKind == ChildInput::Lines) {
            CloseInput();
        } else {
            ::kill(m_pid, SIGTERM);
        }
        if (!Wait(kGracePeriod)) {
            Kill();
            if (Running()) ADD_FAILURE() << "child " << m_pid << " did not end after SIGKILL";
        }
    }
    StopReader();
}

void ChildProcess::StartReader(UniqueFd output) {
    m_transcript = std::make_unique<Transcript>();
    m_reader = std::jthread([transcript = m_transcript.get(), output = std::move(output), wake = m_wake.Get()] {
        char chunk[4096];
        for (;;) {
            pollfd entries[2] = {{output.Get(), POLLIN, 0}, {wake, POLLIN, 0}};
            const int ready = ::poll(entries, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || entries[1].revents != 0) break;
            const ssize_t got = ::read(output.Get(), chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            std::lock_guard lock(transcript->mutex);
            transcript->text.append(chunk, static_cast<std::size_t>(got));
            transcript->changed.notify_all();
        }
        std::lock_guard lock(transcript->mutex);
        transcript->ended = true;
        transcript->changed.notify_all();
    });
}

void ChildProcess::StopReader() {
    if (!m_reader.joinable()) return;
    const std::uint64_t one = 1;
    (void)!::write(m_wake.Get(), &one, sizeof one);
    m_reader.join();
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

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    if (!m_transcript) return std::nullopt;
    std::unique_lock lock(m_transcript->mutex);
    const std::string& text = m_transcript->text;
    // Past the deadline only what is already there counts.
    m_transcript->changed.wait_for(lock, timeout,
                                   [&] { return m_transcript->ended || text.find('\n', m_readAt) != std::string::npos; });
    const std::size_t end = text.find('\n', m_readAt);
    if (end == std::string::npos) return std::nullopt;
    std::string line = text.substr(m_readAt, end - m_readAt);
    m_readAt = end + 1;
    return line;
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
    if (!m_transcript) return {};
    std::unique_lock lock(m_transcript->mutex);
    m_transcript->changed.wait_for(lock, timeout, [&] { return m_transcript->ended; });
    std::string rest = m_transcript->text.substr(std::min(m_readAt, m_transcript->text.size()));
    m_readAt = m_transcript->text.size();
    return rest;
}

bool ChildProcess::AtEnd() const {
    if (!m_transcript) return false;
    std::lock_guard lock(m_transcript->mutex);
    return m_transcript->ended;
}

std::string ChildProcess::Output() const {
    if (!m_transcript) return {};
    std::lock_guard lock(m_transcript->mutex);
    return m_transcript->text;
}

bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    if (!m_transcript) return false;
    std::unique_lock lock(m_transcript->mutex);
    const auto seen = [&] { return m_transcript->text.find(text) != std::string::npos; };
    m_transcript->changed.wait_for(lock, timeout, [&] { return seen() || m_transcript->ended; });
    return seen();
}

bool ChildProcess::WaitForOutputEnd(std::chrono::milliseconds timeout) {
    if (!m_transcript) return false;
    std::unique_lock lock(m_transcript->mutex);
    return m_transcript->changed.wait_for(lock, timeout, [&] { return m_transcript->ended; });
}

void ChildProcess::Kill() {
    if (!Running()) return;
    ::kill(m_pid, SIGKILL);
    (void)Wait(kKillTimeout);
}

std::optional<int> ChildProcess::Signal(int signal, std::chrono::milliseconds timeout) {
    if (!Running()) return m_exitCode;
    ::kill(m_pid, signal);
    return Wait(timeout);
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
    pollfd entry{m_pidFd.Get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, Remaining(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    Reap();
    return m_exitCode;
}

ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const RunOptions& options) {
    ChildProcess child(program, arguments,
                       {.errors = ErrorOutput::Capture,
                        .input = options.input.empty() ? ChildInput::None : ChildInput::Lines,
                        .netNamespace = options.netNamespace});
    ProgramResult result;
    if (!child.Started()) return result;
    if (!options.input.empty()) (void)child.WriteLine(options.input);
    child.CloseInput();
    result.exitCode = child.Wait(options.timeout).value_or(-1);
    if (child.Running()) child.Kill();
    (void)child.WaitForOutputEnd(kOutputEndWait);
    result.output = child.Output();
    return result;
}

}  // namespace platform::testing
