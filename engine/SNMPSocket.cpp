#include "engine/SNMPSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

SNMPSocket::SNMPSocket(SNMPSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

SNMPSocket& SNMPSocket::operator=(SNMPSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

SNMPSocket::~SNMPSocket() { Close(); }

void SNMPSocket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool SNMPSocket::Open(std::string_view dottedAddress, std::uint16_t port) {
    Close();
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(port);
    if (inet_pton(AF_INET, std::string(dottedAddress).c_str(), &agent.sin_addr) != 1) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&agent), sizeof agent) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

long SNMPSocket::Send(std::span<const std::uint8_t> message) {
    if (m_fd < 0) return -1;
    ssize_t sent;
    do {
        sent = ::send(m_fd, message.data(), message.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return static_cast<long>(sent);
}

SNMPSocket::ReceiveResult SNMPSocket::Receive(std::span<std::uint8_t> buffer, std::size_t& received) {
    if (m_fd < 0) return ReceiveResult::Failed;
    ssize_t count;
    do {
        count = ::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReceiveResult::WouldBlock : ReceiveResult::Failed;
    }
    if (count == 0) return ReceiveResult::Empty;
    received = static_cast<std::size_t>(count);
    return ReceiveResult::Data;
}

bool SNMPSocket::WaitReadable(int milliseconds) {
    if (m_fd < 0) return false;
    pollfd entry{m_fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, milliseconds < 0 ? 0 : milliseconds);
    return ready > 0;
}

std::uint16_t SNMPSocket::LocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}
