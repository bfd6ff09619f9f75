#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "discovery/tavrin/Log.h"
#include "discovery/tavrin/SlpCodes.h"
#include "discovery/tavrin/Transport.h"

namespace tavrin {
namespace {

// Owns one descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The host name resolves to 127.0.1.1 on many systems, so the interface
// comes from the interface list instead: the first IPv4 address of an
// interface that is up, multicast-capable and not loopback. INADDR_ANY
// (the kernel's choice by route) when there is none.
in_addr ChooseMulticastInterface() {
    in_addr chosen{};
    chosen.s_addr = htonl(INADDR_ANY);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        Log::Instance().Write(LogKind::Err, FormatText("SLPOpen: interface list unavailable, errno = %d ", errno));
        return chosen;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = entry->ifa_flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0 || (flags & IFF_LOOPBACK) != 0) continue;
        chosen = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        break;
    }
    ::freeifaddrs(list);
    return chosen;
}

class UdpTransport final : public Transport {
public:
    UdpTransport(int socketFd, int wakeFd) : m_socket(socketFd), m_wake(wakeFd) {
        m_destination.sin_family = AF_INET;
        m_destination.sin_port = htons(kSlpPort);
        ::inet_pton(AF_INET, kMulticastGroup, &m_destination.sin_addr);
    }

    bool Send(std::span<const std::uint8_t> datagram, std::string& error) override {
        const ssize_t sent = ::sendto(m_socket.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&m_destination), sizeof(m_destination));
        if (sent < 0 || static_cast<std::size_t>(sent) != datagram.size()) {
            error = sent < 0 ? std::strerror(errno) : "short send";
            return false;
        }
        return true;
    }

    Wait WaitReadable(std::chrono::milliseconds timeout, std::stop_token stop, std::string& error) override {
        if (stop.stop_requested()) return Wait::Stopped;
        const int wakeFd = m_wake.Get();
        std::stop_callback wakeOnStop(stop, [wakeFd] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t ignored = ::write(wakeFd, &one, sizeof(one));
        });
        pollfd fds[2] = {{m_socket.Get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int result = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
        if (result < 0) {
            if (errno == EINTR) return Wait::TimedOut;
            error = std::strerror(errno);
            return Wait::Failed;
        }
        if (stop.stop_requested()) return Wait::Stopped;
        if (result == 0) return Wait::TimedOut;
        if ((fds[0].revents & POLLIN) != 0) return Wait::Readable;
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
            error = "socket error";
            return Wait::Failed;
        }
        return Wait::TimedOut;
    }

    bool Receive(std::span<std::uint8_t> buffer, std::size_t& received, std::string& sender,
                 std::string& error) override {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t count = ::recvfrom(m_socket.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (count < 0) {
            error = std::strerror(errno);
            return false;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        received = static_cast<std::size_t>(count);
        sender = text;
        return true;
    }

private:
    FileDescriptor m_socket;
    FileDescriptor m_wake;  // written when a stop is requested during a wait
    sockaddr_in m_destination{};
};

}  // namespace

std::unique_ptr<Transport> OpenUdpTransport(int& error) {
    Log& log = Log::Instance();
    const int socketFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        log.Write(LogKind::Err, FormatText("Create UDP socket error, WSAGetLastError = %d ", errno));
        error = SLP_NETWORK_ERROR;
        return nullptr;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        ::close(socketFd);
        log.Write(LogKind::Err, FormatText("Create UDP socket error, WSAGetLastError = %d ", errno));
        error = SLP_NETWORK_ERROR;
        return nullptr;
    }
    auto transport = std::make_unique<UdpTransport>(socketFd, wakeFd);

    const int reuse = 1;
    if (::setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
        log.Write(LogKind::Err, FormatText("Socket reuse address error, WSAGetLastError = %d ", errno));
    }
    const in_addr interfaceAddress = ChooseMulticastInterface();
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(socketFd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
        log.Write(LogKind::Err, FormatText("Socket bind error, WSAGetLastError = %d ", errno));
    }
    ip_mreq membership{};
    ::inet_pton(AF_INET, kMulticastGroup, &membership.imr_multiaddr);
    membership.imr_interface = interfaceAddress;
    if (::setsockopt(socketFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        log.Write(LogKind::Err, FormatText("Could not join multicast group, WSAGetLastError = %d", errno));
    }
    const unsigned char ttl = 32;
    if (::setsockopt(socketFd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0) {
        log.Write(LogKind::Err,
                  FormatText("mslplib_init_network: Could not set multicast TTL, WSAGetLastError = %d", errno));
    }
    if (::setsockopt(socketFd, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof(interfaceAddress)) != 0) {
        log.Write(LogKind::Err, "SLPOpen could not set multicast interface", SlpErrorName(SLP_NETWORK_INIT_FAILED));
    }
    error = SLP_OK;
    return transport;
}

}  // namespace tavrin
