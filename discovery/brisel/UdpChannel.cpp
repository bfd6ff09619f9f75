#include "discovery/brisel/UdpChannel.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brisel {

std::vector<in_addr> LocalIPv4Addresses() {
    std::vector<in_addr> addresses;
    ifaddrs* list = nullptr;
    // Interfaces, not the host name: Debian maps the host name to
    // 127.0.1.1, which would keep every request on loopback.
    if (::getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* i = list; i != nullptr && addresses.size() < kMaxSockets; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_MULTICAST) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const in_addr address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        if (std::none_of(addresses.begin(), addresses.end(), [&](const in_addr& a) { return a.s_addr == address.s_addr; })) {
            addresses.push_back(address);
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

std::unique_ptr<UdpChannel> UdpChannel::OpenPerAddress(const sockaddr_in& destination) {
    std::unique_ptr<UdpChannel> channel(new UdpChannel(destination));
    for (const in_addr& address : LocalIPv4Addresses()) channel->AddSocket(&address);
    if (channel->m_polls.empty() && !channel->AddSocket(nullptr)) return nullptr;
    return channel;
}

std::unique_ptr<UdpChannel> UdpChannel::OpenDefault(const sockaddr_in& destination) {
    std::unique_ptr<UdpChannel> channel(new UdpChannel(destination));
    if (!channel->AddSocket(nullptr)) return nullptr;
    return channel;
}

UdpChannel::~UdpChannel() {
    for (const pollfd& p : m_polls) ::close(p.fd);
}

bool UdpChannel::AddSocket(const in_addr* local) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = local != nullptr ? local->s_addr : htonl(INADDR_ANY);
    ip_mreq membership{};
    inet_pton(AF_INET, kSlpGroup, &membership.imr_multiaddr);
    membership.imr_interface.s_addr = bound.sin_addr.s_addr;
    const int ttl = kMulticastTtl;
    // Room for the replies of a few hundred print servers answering at once.
    const int receiveBuffer = 1 << 20;
    bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0 &&
              ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
    if (ok && local != nullptr) ok = ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, local, sizeof *local) == 0;
    if (ok) ok = ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    if (!ok) {
        ::close(fd);
        return false;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    m_polls.push_back({fd, POLLIN, 0});
    return true;
}

void UdpChannel::SendToAll(std::span<const std::uint8_t> message) {
    for (const pollfd& p : m_polls) {
        ::sendto(p.fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_destination),
                 sizeof m_destination);
    }
}

DatagramChannel::Wait UdpChannel::WaitReadable(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(m_polls.data(), m_polls.size(), static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) return Wait::Readable;
        if (ready == 0) return Wait::TimedOut;
        if (errno != EINTR) return Wait::Failed;
    }
}

std::optional<std::size_t> UdpChannel::Receive(std::span<std::uint8_t> buffer, std::uint32_t& sender) {
    for (const pollfd& p : m_polls) {
        if (p.revents == 0) continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                     &length);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        if (n < 0) return std::nullopt;
        sender = from.sin_addr.s_addr;
        return static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace brisel
