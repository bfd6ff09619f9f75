#include "platform/bus/tests/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/testing/BuildTree.h"

extern char** environ;

namespace platform::bus::testing {

std::unique_ptr<ChildProcess> ChildProcess::StartHelper(const std::vector<std::string>& arguments) {
    const std::string program = platform::testing::BuildProgram("quillon_bus_helper").string();
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return nullptr;
    }
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        ADD_FAILURE() << "pipe2 failed";
        return nullptr;
    }
    UniqueFd childIn(toChild[0]), input(toChild[1]), output(fromChild[0]), childOut(fromChild[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions, childOut.Get(), 1);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        return nullptr;
    }
    UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidFd.Valid()) ADD_FAILURE() << "pidfd_open failed: " << std::strerror(errno);
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(input), std::move(output), std::move(pidFd)));
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd pidFd)
    : m_pid(pid), m_input(std::move(input)), m_output(std::move(output)), m_pidFd(std::move(pidFd)) {}

ChildProcess::~ChildProcess() {
    CloseInput();
    if (!Wait(std::chrono::seconds(5))) {
        Kill();
        if (!Wait(std::chrono::seconds(10))) ADD_FAILURE() << "helper " << m_pid << " did not end";
    }
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd item{m_output.Get(), POLLIN, 0};
        const int ready = ::poll(&item, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[512];
        const ssize_t got = ::read(m_output.Get(), chunk, sizeof chunk);
        if (got <= 0) return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> ChildProcess::WaitForLine(std::string_view prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = ReadLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line) return std::nullopt;
        if (line->starts_with(prefix)) return line->substr(prefix.size());
    }
}

bool ChildProcess::WriteLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    return ::write(m_input.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::CloseInput() { m_input.Reset(); }

void ChildProcess::Kill() {
    if (!m_reaped) ::kill(m_pid, SIGKILL);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_reaped) return 0;
    pollfd item{m_pidFd.Get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&item, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(m_pid, &status, 0) != m_pid) return std::nullopt;
    m_reaped = true;
    return status;
}

}  // namespace platform::bus::testing
