#include "tools/simulator/DatagramIo.h"

#include <sys/socket.h>

#include <cstring>

namespace simulator {
namespace {

msghdr Message(sockaddr_in& peer, iovec& io, char* control, std::size_t controlSize) {
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = controlSize;
    return message;
}

}  // namespace

long ReceiveDatagram(int fd, std::span<std::uint8_t> buffer, sockaddr_in& source, in_addr& destination) {
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[256];
    msghdr message = Message(source, io, control, sizeof control);
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (n < 0) return -1;
    if ((message.msg_flags & MSG_TRUNC) != 0) return 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            destination = info.ipi_addr;
            return static_cast<long>(n);
        }
    }
    return 0;
}

bool SendDatagramFrom(int fd, std::span<const std::uint8_t> bytes, const sockaddr_in& to, const in_addr& from) {
    iovec io{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    sockaddr_in destination = to;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message = Message(destination, io, control, sizeof control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = from;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    return ::sendmsg(fd, &message, MSG_NOSIGNAL) >= 0;
}

}  // namespace simulator
