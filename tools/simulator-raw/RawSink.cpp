#include "tools/simulator-raw/RawSink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace rawsink {
namespace {

constexpr std::size_t kReadSize = 256 * 1024;

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

RawSink::RawSink(std::string bindAddress, std::uint16_t port)
    : m_bindAddress(std::move(bindAddress)), m_port(port), m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

RawSink::~RawSink() {
    Stop();
    CloseFd(m_wake);
}

bool RawSink::Start(std::string& error) {
    Stop();
    in_addr address{};
    if (::inet_aton(m_bindAddress.c_str(), &address) == 0) {
        error = "not an IPv4 address: " + m_bindAddress;
        return false;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    {
        std::lock_guard lock(m_mutex);
        local.sin_port = htons(m_port);
    }
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 || ::listen(listener, 16) != 0) {
        error = "bind " + m_bindAddress + ": " + std::strerror(errno);
        ::close(listener);
        return false;
    }
    socklen_t length = sizeof(local);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    {
        std::lock_guard lock(m_mutex);
        m_listener = listener;
        m_port = ntohs(local.sin_port);
    }
    m_thread = std::jthread([this](std::stop_token stop) { Serve(stop); });
    return true;
}

void RawSink::Stop() {
    if (!m_thread.joinable()) return;
    m_thread.request_stop();
    Wake();
    m_thread.join();
    std::lock_guard lock(m_mutex);
    CloseFd(m_listener);
}

std::uint16_t RawSink::Port() const {
    std::lock_guard lock(m_mutex);
    return m_port;
}

void RawSink::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(m_wake, &one, sizeof(one));
}

void RawSink::SetKeepBytes(bool keep) {
    std::lock_guard lock(m_mutex);
    m_keepBytes = keep;
}

void RawSink::SetOutputFolder(std::filesystem::path folder) {
    std::lock_guard lock(m_mutex);
    m_outputFolder = std::move(folder);
}

void RawSink::SetReadPaused(bool paused) {
    {
        std::lock_guard lock(m_mutex);
        m_readPaused = paused;
    }
    Wake();
}

void RawSink::ResetNextAfter(std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_resetNextAfter = bytes;
}

void RawSink::SetGreeting(std::string bytes) {
    std::lock_guard lock(m_mutex);
    m_greeting = std::move(bytes);
}

void RawSink::SetAdmission(AdmissionHook hook) {
    std::lock_guard lock(m_mutex);
    m_admission = std::move(hook);
}

void RawSink::SetJobEnded(JobEndedHook hook) {
    std::lock_guard lock(m_mutex);
    m_jobEnded = std::move(hook);
}

std::vector<Job> RawSink::Jobs() const {
    std::lock_guard lock(m_mutex);
    return m_jobs;
}

std::size_t RawSink::ConnectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

std::uint64_t RawSink::BytesReceived() const {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

bool RawSink::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_jobs.size() >= count; });
}

bool RawSink::WaitForJobsEnded(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_ended >= count; });
}

bool RawSink::WaitForBytes(std::uint64_t bytes, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_bytes >= bytes; });
}

void RawSink::Accept() {
    int listener = -1;
    std::string greeting;
    std::optional<std::uint64_t> resetAfter;
    std::filesystem::path folder;
    AdmissionHook admission;
    {
        std::lock_guard lock(m_mutex);
        listener = m_listener;
        admission = m_admission;
    }
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: the listener stays readable, so
            // pause before the next poll instead of spinning on it.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return;
        }
        Admission admitted;
        if (admission) {
            sockaddr_in local{};
            socklen_t length = sizeof(local);
            std::optional<Admission> decided;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) decided = admission(local);
            if (!decided) {
                // Refused as a closed port refuses: a reset, not an empty job.
                const linger abortive{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
                ::close(fd);
                continue;
            }
            admitted = std::move(*decided);
        }
        Connection connection;
        connection.fd = fd;
        {
            std::lock_guard lock(m_mutex);
            connection.job = m_jobs.size();
            m_jobs.emplace_back();
            m_jobs.back().label = admitted.label;
            connection.resetAfter = m_resetNextAfter;
            m_resetNextAfter.reset();
            greeting = m_greeting;
            folder = m_outputFolder;
        }
        if (!greeting.empty()) {
            [[maybe_unused]] const ssize_t sent = ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        }
        std::filesystem::path path = admitted.file;
        if (path.empty() && !folder.empty()) path = folder / ("job-" + std::to_string(connection.job + 1) + ".bin");
        if (!path.empty()) {
            connection.file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (connection.file >= 0) {
                std::lock_guard lock(m_mutex);
                m_jobs[connection.job].file = path;
            }
        }
        m_connections.push_back(connection);
        m_changed.notify_all();
    }
}

bool RawSink::ReadFrom(Connection& connection) {
    static thread_local std::vector<std::uint8_t> buffer(kReadSize);
    for (int round = 0; round < 16; ++round) {
        const ssize_t got = ::recv(connection.fd, buffer.data(), buffer.size(), 0);
        if (got == 0) {
            EndJob(connection, false);
            return false;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            EndJob(connection, true);
            return false;
        }
        if (connection.file >= 0) {
            std::size_t done = 0;
            while (done < static_cast<std::size_t>(got)) {
                const ssize_t wrote = ::write(connection.file, buffer.data() + done, static_cast<std::size_t>(got) - done);
                if (wrote <= 0) break;
                done += static_cast<std::size_t>(wrote);
            }
        }
        std::uint64_t size = 0;
        {
            std::lock_guard lock(m_mutex);
            Job& job = m_jobs[connection.job];
            if (m_keepBytes) job.bytes.insert(job.bytes.end(), buffer.begin(), buffer.begin() + got);
            job.size += static_cast<std::uint64_t>(got);
            m_bytes += static_cast<std::uint64_t>(got);
            size = job.size;
        }
        m_changed.notify_all();
        if (connection.resetAfter && size >= *connection.resetAfter) {
            const linger abortive{1, 0};
            ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
            EndJob(connection, true);
            return false;
        }
    }
    return true;
}

void RawSink::EndJob(Connection& connection, bool reset) {
    CloseFd(connection.fd);
    CloseFd(connection.file);
    JobEndedHook hook;
    Job ended;
    {
        std::lock_guard lock(m_mutex);
        Job& job = m_jobs[connection.job];
        job.complete = !reset;
        job.reset = reset;
        ++m_ended;
        hook = m_jobEnded;
        if (hook) {
            ended.size = job.size;
            ended.complete = job.complete;
            ended.reset = job.reset;
            ended.label = job.label;
            ended.file = job.file;
        }
    }
    m_changed.notify_all();
    if (hook) hook(ended);
}

void RawSink::Serve(std::stop_token stop) {
    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
        bool paused = false;
        int listener = -1;
        {
            std::lock_guard lock(m_mutex);
            paused = m_readPaused;
            listener = m_listener;
        }
        fds.clear();
        fds.push_back({m_wake, POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        for (const auto& connection : m_connections) {
            fds.push_back({connection.fd, static_cast<short>(paused ? 0 : POLLIN), 0});
        }
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof(count));
        }
        if ((fds[1].revents & POLLIN) != 0) Accept();
        std::vector<Connection> open;
        for (std::size_t i = 0; i < m_connections.size(); ++i) {
            Connection& connection = m_connections[i];
            const short revents = i + 2 < fds.size() ? fds[i + 2].revents : 0;
            const bool readable = !paused && (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            if (!readable || ReadFrom(connection)) open.push_back(connection);
        }
        m_connections.swap(open);
    }
    for (auto& connection : m_connections) EndJob(connection, true);
    m_connections.clear();
}

}  // namespace rawsink
