#include "platform/registry/tests/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform::registry::testing {
namespace {

int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           ErrorOutput errors) {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (errors == ErrorOutput::Capture) posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (result != 0) {
        ::close(input[1]);
        ::close(output[0]);
        return;
    }
    m_pid = pid;
    m_input = input[1];
    m_output = output[0];
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // glibc 2.36 declares it without C linkage
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        Kill();
        (void)Wait(std::chrono::seconds(10));
    }
    for (const int fd : {m_input, m_output, m_pidFd}) {
        if (fd >= 0) ::close(fd);
    }
}

bool ChildProcess::WriteLine(std::string_view line) {
    if (m_input < 0) return false;
    std::string text(line);
    text += '\n';
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(m_input, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return false;
        written += static_cast<std::size_t>(result);
    }
    return true;
}

void ChildProcess::CloseInput() {
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
}

bool ChildProcess::Fill(std::chrono::milliseconds timeout) {
    if (m_atEnd || m_output < 0) return false;
    pollfd entry{m_output, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::read(m_output, chunk, sizeof(chunk));
    if (got <= 0) {
        if (got < 0 && errno == EINTR) return true;
        m_atEnd = true;
        return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (m_atEnd) return std::nullopt;
        if (!Fill(std::chrono::milliseconds(Remaining(deadline))) && !m_atEnd) return std::nullopt;  // timed out
    }
}

std::string ChildProcess::ReadAll(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_atEnd && Remaining(deadline) > 0) Fill(std::chrono::milliseconds(Remaining(deadline)));
    std::string all;
    all.swap(m_buffer);
    return all;
}

void ChildProcess::Kill() {
    if (Running()) ::kill(m_pid, SIGKILL);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_exitCode || m_pid <= 0) return m_exitCode;
    if (m_pidFd >= 0) {
        pollfd entry{m_pidFd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    }
    int status = 0;
    pid_t result = -1;
    do {
        result = ::waitpid(m_pid, &status, m_pidFd >= 0 ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result != m_pid) return std::nullopt;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_exitCode;
}

ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         std::string_view input) {
    ChildProcess child(program, arguments, ChildProcess::ErrorOutput::Capture);
    ProgramResult result;
    if (!child.Running()) return result;
    if (!input.empty()) (void)child.WriteLine(input);
    child.CloseInput();
    result.output = child.ReadAll(std::chrono::seconds(60));
    result.exitCode = child.Wait(std::chrono::seconds(60)).value_or(-1);
    return result;
}

}  // namespace platform::registry::testing
