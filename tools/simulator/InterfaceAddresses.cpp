#include "tools/simulator/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simulator {
namespace {

constexpr int kAckTimeoutMs = 1000;

// Owns one netlink socket.
class NetlinkSocket {
public:
    NetlinkSocket() : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~NetlinkSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

void AddAttribute(nlmsghdr& header, std::size_t capacity, unsigned short type, const void* data, std::size_t size) {
    const std::size_t at = NLMSG_ALIGN(header.nlmsg_len);
    const std::size_t length = RTA_LENGTH(size);
    if (at + RTA_ALIGN(length) > capacity) return;  // sized below for two IPv4 attributes
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&header) + at);
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(length);
    std::memcpy(RTA_DATA(attribute), data, size);
    header.nlmsg_len = static_cast<std::uint32_t>(at + RTA_ALIGN(length));
}

std::string Text(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace

InterfaceAddresses::InterfaceAddresses(std::string interfaceName) : m_interface(std::move(interfaceName)) {}

InterfaceAddresses::~InterfaceAddresses() {
    for (const auto& [address, prefix] : m_added) {
        std::string ignored;
        Request(RTM_DELADDR, 0, address, prefix, ignored);
    }
}

int InterfaceAddresses::PrefixLength(const in_addr& mask) {
    const std::uint32_t bits = ntohl(mask.s_addr);
    int length = 0;
    while (length < 32 && (bits & (0x80000000u >> length)) != 0) ++length;
    // Anything after the first zero bit must be zero too.
    const std::uint32_t expected = length == 0 ? 0 : ~0u << (32 - length);
    return bits == expected ? length : 32;
}

bool InterfaceAddresses::Add(const in_addr& address, int prefixLength, std::string& error) {
    const int result = Request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, address, prefixLength, error);
    if (result == -EEXIST) return true;
    if (result != 0) {
        if (error.empty()) error = std::strerror(-result);
        error = "add " + Text(address) + "/" + std::to_string(prefixLength) + " to " + m_interface + ": " + error;
        return false;
    }
    m_added.emplace_back(address, prefixLength);
    return true;
}

int InterfaceAddresses::Request(int type, int flags, const in_addr& address, int prefixLength, std::string& error) {
    const unsigned index = ::if_nametoindex(m_interface.c_str());
    if (index == 0) {
        error = "no interface " + m_interface;
        return -ENODEV;
    }
    NetlinkSocket socket;
    if (socket.Fd() < 0) {
        error = std::string("netlink socket: ") + std::strerror(errno);
        return -errno;
    }
    struct {
        nlmsghdr header;
        ifaddrmsg message;
        char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = static_cast<std::uint16_t>(type);
    request.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    request.header.nlmsg_seq = 1;
    request.message.ifa_family = AF_INET;
    request.message.ifa_prefixlen = static_cast<unsigned char>(prefixLength);
    request.message.ifa_scope = RT_SCOPE_UNIVERSE;
    request.message.ifa_index = index;
    AddAttribute(request.header, sizeof request, IFA_LOCAL, &address, sizeof address);
    AddAttribute(request.header, sizeof request, IFA_ADDRESS, &address, sizeof address);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.Fd(), &request, request.header.nlmsg_len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        error = std::string("netlink send: ") + std::strerror(errno);
        return -errno;
    }
    alignas(nlmsghdr) char buffer[4096];
    pollfd ready{socket.Fd(), POLLIN, 0};
    if (::poll(&ready, 1, kAckTimeoutMs) <= 0) {
        error = "no answer from the kernel";
        return -ETIMEDOUT;
    }
    const ssize_t received = ::recv(socket.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (received < 0) {
        error = std::string("netlink receive: ") + std::strerror(errno);
        return -errno;
    }
    int left = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type != NLMSG_ERROR) continue;
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
        const auto* answer = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return answer->error;
    }
    error = "unexpected answer from the kernel";
    return -EPROTO;
}

}  // namespace simulator
