#include "tools/netns/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace netns {
namespace {

int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                const std::string& namespacePath) {
    if (argv.empty()) return std::nullopt;
    int nsFd = -1;
    if (!namespacePath.empty()) {
        nsFd = ::open(namespacePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0) return std::nullopt;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        CloseFd(nsFd);
        return std::nullopt;
    }
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        CloseFd(nsFd);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) != 0) _exit(126);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        ::execv(args[0], args.data());
        _exit(127);
    }
    CloseFd(nsFd);
    ::close(pipeFds[1]);
    const int pidFd = OpenPidFd(pid);
    return ChildProcess(pid, pidFd, pipeFds[0]);
}

ChildProcess::ChildProcess(pid_t pid, int pidFd, int outputFd)
    : m_pid(pid), m_pidFd(pidFd), m_shared(std::make_unique<Shared>()) {
    Shared* shared = m_shared.get();
    m_reader = std::jthread([shared, outputFd](std::stop_token stop) {
        char buffer[4096];
        while (!stop.stop_requested()) {
            pollfd p{outputFd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 200);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) break;
            if (ready == 0) continue;
            const ssize_t n = ::read(outputFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(shared->mutex);
            shared->output.append(buffer, static_cast<std::size_t>(n));
            shared->changed.notify_all();
        }
        ::close(outputFd);
        std::lock_guard lock(shared->mutex);
        shared->closed = true;
        shared->changed.notify_all();
    });
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid),
      m_pidFd(other.m_pidFd),
      m_exitCode(other.m_exitCode),
      m_shared(std::move(other.m_shared)),
      m_reader(std::move(other.m_reader)) {
    other.m_pid = -1;
    other.m_pidFd = -1;
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_exitCode) {
        if (!Signal(SIGTERM, std::chrono::seconds(5))) Signal(SIGKILL, std::chrono::seconds(5));
        if (!m_exitCode) Reap();
    }
    CloseFd(m_pidFd);
    if (m_reader.joinable()) {
        m_reader.request_stop();
        m_reader.join();
    }
}

bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, timeout, [&] {
        return m_shared->output.find(text) != std::string::npos || m_shared->closed;
    }) && m_shared->output.find(text) != std::string::npos;
}

bool ChildProcess::WaitForOutputEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, timeout, [&] { return m_shared->closed; });
}

std::string ChildProcess::Output() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->output;
}

std::optional<int> ChildProcess::Signal(int signal, std::chrono::milliseconds timeout) {
    if (m_exitCode) return m_exitCode;
    if (m_pid > 0) ::kill(m_pid, signal);
    return Wait(timeout);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_exitCode || m_pid <= 0) return m_exitCode;
    if (m_pidFd >= 0) {
        pollfd p{m_pidFd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return std::nullopt;
    }
    Reap();
    return m_exitCode;
}

void ChildProcess::Reap() {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != m_pid) {
        m_exitCode = -1;
        return;
    }
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                              std::string* output, const std::string& namespacePath) {
    auto child = ChildProcess::Start(argv, namespacePath);
    if (!child) return std::nullopt;
    auto code = child->Wait(timeout);
    if (!code) child->Signal(SIGKILL, std::chrono::seconds(5));
    if (output != nullptr) {
        // The reader may still hold the last bytes; wait for the pipe's end.
        child->WaitForOutputEnd(std::chrono::seconds(5));
        *output = child->Output();
    }
    return code;
}

}  // namespace netns
