#include "tools/snmp/UdpResponder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace snmppeer {

UdpResponder::UdpResponder() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        m_port = ntohs(local.sin_port);
    }
    m_worker = std::jthread([this](std::stop_token stop) { Run(stop); });
}

UdpResponder::~UdpResponder() {
    m_worker.request_stop();
    if (m_worker.joinable()) m_worker.join();
    if (m_fd >= 0) ::close(m_fd);
}

void UdpResponder::SetHandler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

bool UdpResponder::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

std::vector<UdpResponder::Datagram> UdpResponder::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void UdpResponder::ReplyTo(const Datagram& to, const Bytes& bytes) {
    ::sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to.from),
             sizeof to.from);
}

void UdpResponder::ReplyFromOtherPort(const Datagram& to, const Bytes& bytes) {
    const int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (other < 0) return;
    ::sendto(other, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to.from),
             sizeof to.from);
    ::close(other);
}

void UdpResponder::Run(std::stop_token stop) {
    std::uint8_t buffer[65536];
    while (!stop.stop_requested() && m_fd >= 0) {
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, 100);
        if (ready <= 0) continue;
        Datagram datagram;
        socklen_t length = sizeof datagram.from;
        const ssize_t count = ::recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&datagram.from), &length);
        if (count < 0) continue;
        datagram.bytes.assign(buffer, buffer + count);
        Handler handler;
        std::size_t number;
        {
            std::lock_guard lock(m_mutex);
            number = m_requests.size();
            m_requests.push_back(datagram);
            handler = m_handler;
        }
        m_arrived.notify_all();
        if (!handler) continue;
        std::vector<Bytes> replies;
        try {
            replies = handler(datagram, number);
        } catch (...) {
            // A handler that cannot answer this datagram stays silent; the
            // test sees the request and the silence.
            continue;
        }
        for (const Bytes& reply : replies) ReplyTo(datagram, reply);
    }
}

}  // namespace snmppeer
