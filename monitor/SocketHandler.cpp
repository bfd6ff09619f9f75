#include "monitor/SocketHandler.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "monitor/MonitorLog.h"

namespace velkmon {
namespace {

std::atomic<bool> g_usable{false};
std::atomic<int> g_chunkSize{SocketHandler::kDefaultChunkSize};
std::atomic<bool> g_ownsStartUp{false};

std::mutex g_resolverMutex;  // guards g_resolver, for every worker that connects
SocketHandler::Resolver g_resolver;

bool SystemResolve(const std::string& host, in_addr& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) return false;
    bool found = false;
    for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            found = true;
            break;
        }
    }
    ::freeaddrinfo(answer);
    return found;
}

bool Resolve(const std::string& host, in_addr& address) {
    // A dotted address is no name: no lookup.
    if (::inet_aton(host.c_str(), &address) != 0) return true;
    SocketHandler::Resolver resolver;
    {
        std::lock_guard lock(g_resolverMutex);
        resolver = g_resolver;
    }
    return resolver ? resolver(host, address) : SystemResolve(host, address);
}

void SetLinger(int fd, bool on, int seconds) {
    const linger value{on ? 1 : 0, seconds};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
}

constexpr int kSliceMs = 1000;

}  // namespace

void SocketHandler::StartUp() {
    SocketStartupReport report;
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    report.testSocketCreated = probe >= 0;
    if (probe >= 0) ::close(probe);
    StartUp(report);
}

void SocketHandler::StartUp(const SocketStartupReport& report) {
    if (g_usable.load()) return;
    if (!report.started) {
        Log("SocketHandler::SocketHandler - WinSock DLL not supporting 1.1");
        return;
    }
    if (report.majorVersion != 1 || report.minorVersion != 1) {
        Log("SocketHandler::SocketHandler - No usable WinSock DLL");
        return;
    }
    if (!report.testSocketCreated) {
        Log("SocketHandler::SocketHandler - could not create socket");
    } else {
        Log("SocketHandler::SocketHandler - WinSock DLL, OK");
        g_usable = true;
    }
    // A piece of 0 bytes would never finish a send.
    const int reported = static_cast<int>(report.maxUdpDatagram & 0xFFFFu);
    g_chunkSize = std::clamp(reported, 1, kMaxChunkSize);
    g_ownsStartUp = true;
}

void SocketHandler::CleanUp() {
    if (g_ownsStartUp.exchange(false)) g_usable = false;
}

bool SocketHandler::IsWinSockUsable() { return g_usable.load(); }

int SocketHandler::SendChunkSize() { return g_chunkSize.load(); }

void SocketHandler::SetResolverForTesting(Resolver resolver) {
    std::lock_guard lock(g_resolverMutex);
    g_resolver = std::move(resolver);
}

SocketHandler::SocketHandler() : m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SocketHandler::~SocketHandler() {
    std::lock_guard lock(m_mutex);
    CloseLocked(true);
}

bool SocketHandler::IsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void SocketHandler::CloseLocked(bool reset) {
    if (m_fd >= 0) {
        if (reset) SetLinger(m_fd, true, 0);
        ::close(m_fd);
        m_fd = -1;
    }
    m_closed = true;
}

void SocketHandler::DrainWake() {
    if (!m_wake.Valid()) return;
    std::uint64_t count = 0;
    while (::read(m_wake.Get(), &count, sizeof(count)) > 0) {
    }
}

bool SocketHandler::Enter(int& fd) {
    std::lock_guard lock(m_mutex);
    if (m_closed || m_fd < 0) return false;
    ++m_callsInside;
    fd = m_fd;
    return true;
}

void SocketHandler::Leave() {
    std::lock_guard lock(m_mutex);
    if (--m_callsInside == 0 && m_closeOnLeave) {
        m_closeOnLeave = false;
        CloseLocked(true);
    }
}

SocketHandler::Wait SocketHandler::PollFor(int fd, short events, int timeoutMs) {
    {
        std::lock_guard lock(m_mutex);
        if (m_aborted) return Wait::Aborted;
    }
    pollfd fds[2] = {{fd, events, 0}, {m_wake.Get(), POLLIN, 0}};
    const nfds_t count = m_wake.Valid() ? 2 : 1;
    for (;;) {
        const int ready = ::poll(fds, count, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::Failed;
        if (count == 2 && (fds[1].revents & POLLIN) != 0) return Wait::Aborted;
        if (ready == 0) return Wait::TimedOut;
        return Wait::Ready;
    }
}

void SocketHandler::ClearAbort() {
    std::lock_guard lock(m_mutex);
    m_aborted = false;
    DrainWake();
}

bool SocketHandler::StartConnection(const WString& host, std::uint16_t port) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed || m_fd >= 0) CloseLocked(true);
        if (m_aborted) return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        Log("SocketHandler::StartConnection - no valid socket available");
        Log("SocketError:" + std::to_string(error));
        return false;
    }
    SetLinger(fd, false, 0);
    {
        std::lock_guard lock(m_mutex);
        m_fd = fd;
        ++m_callsInside;
    }
    bool connected = false;
    in_addr address{};
    if (!Resolve(host.Narrow(), address)) {
        Log("SocketHandler::StartConnection - did not find the host or IP");
    } else {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr = address;
        int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
        if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
            const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
            Wait wait = Wait::TimedOut;
            while (wait == Wait::TimedOut && std::chrono::steady_clock::now() < deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                wait = PollFor(fd, POLLOUT, static_cast<int>(std::clamp<long long>(left.count(), 1, kSliceMs)));
            }
            int error = ETIMEDOUT;
            socklen_t length = sizeof(error);
            if (wait == Wait::Ready && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                result = 0;
            }
        }
        connected = result == 0;
        if (!connected) Log("SocketHandler::StartConnection - no connection");
    }
    std::lock_guard lock(m_mutex);
    --m_callsInside;
    m_closeOnLeave = false;
    if (!connected || m_aborted) {
        CloseLocked(true);
        return false;
    }
    m_closed = false;
    return true;
}

bool SocketHandler::Send(const BYTE* data, std::size_t count) {
    int fd = -1;
    if (!Enter(fd)) return false;
    bool sent = true;
    while (count > 0) {
        const ssize_t wrote = ::send(fd, data, std::min<std::size_t>(count, INT_MAX), MSG_NOSIGNAL);
        if (wrote > 0) {
            data += wrote;
            count -= static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Wait wait = Wait::TimedOut;
            while (wait == Wait::TimedOut) wait = PollFor(fd, POLLOUT, kSliceMs);
            if (wait == Wait::Ready) continue;
        }
        sent = false;
        break;
    }
    if (!sent) Log("SocketHandler::Send - there was a send error");
    Leave();
    return sent;
}

bool SocketHandler::Receive(BYTE* buffer, std::size_t size, DWORD& received) {
    int fd = -1;
    if (!Enter(fd)) return false;
    bool ok = false;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, std::min<std::size_t>(size, INT_MAX), 0);
        if (got >= 0) {
            received = static_cast<DWORD>(got);
            ok = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Wait wait = Wait::TimedOut;
            while (wait == Wait::TimedOut) wait = PollFor(fd, POLLIN, kSliceMs);
            if (wait == Wait::Ready) continue;
        }
        break;
    }
    if (!ok) Log("SocketHandler::Receive - there was a receive error");
    Leave();
    return ok;
}

bool SocketHandler::WaitForData(long seconds, long microseconds) {
    int fd = -1;
    if (!Enter(fd)) return false;
    const long long totalMs = std::max(0LL, static_cast<long long>(seconds) * 1000 + microseconds / 1000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
    Wait wait = Wait::TimedOut;
    do {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        wait = PollFor(fd, POLLIN, static_cast<int>(std::clamp<long long>(left.count(), 0, kSliceMs)));
    } while (wait == Wait::TimedOut && std::chrono::steady_clock::now() < deadline);
    Leave();
    if (wait != Wait::TimedOut) return true;
    Log("SocketHandler::Receive - Nothing to receive");
    return false;
}

bool SocketHandler::IsDropped() {
    int fd = -1;
    if (!Enter(fd)) return true;
    pollfd check{fd, POLLIN | POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = ::poll(&check, 1, 0);
    } while (ready < 0 && errno == EINTR);
    Leave();
    return ready != 0;
}

bool SocketHandler::EndConnection() {
    int fd = -1;
    if (!Enter(fd)) return false;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    if (::shutdown(fd, SHUT_WR) != 0) {
        Log("shutdown error");
        Leave();
        Abort();
        return false;
    }
    // Whatever the print server still sends is read: closing with unread
    // data would reset the connection and lose the end of the job.
    const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
    BYTE scratch[4096];
    bool aborted = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t got = ::recv(fd, scratch, sizeof(scratch), 0);
        if (got == 0) break;
        if (got > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const Wait wait = PollFor(fd, POLLIN, static_cast<int>(std::clamp<long long>(left.count(), 1, kSliceMs)));
        if (wait == Wait::Aborted) {
            aborted = true;
            break;
        }
        if (wait == Wait::Failed) break;
    }
    std::lock_guard lock(m_mutex);
    --m_callsInside;
    m_closeOnLeave = false;
    if (aborted || m_aborted || m_fd < 0) {
        CloseLocked(true);
        return false;
    }
    SetLinger(m_fd, true, static_cast<int>(kLingerTime.count()));
    const int closed = ::close(m_fd);
    m_fd = -1;
    m_closed = true;
    if (closed != 0 && errno != EINTR) {
        Log("SocketHandler::EndConnection - closesocket error");
        return false;
    }
    return true;
}

void SocketHandler::Abort() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    if (m_wake.Valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(m_wake.Get(), &one, sizeof(one));
    }
    if (m_callsInside > 0) {
        // A call is using the descriptor: it closes it on its way out.
        m_closeOnLeave = true;
        m_closed = true;
    } else {
        CloseLocked(true);
    }
}

}  // namespace velkmon
