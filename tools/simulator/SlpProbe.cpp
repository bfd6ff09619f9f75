#include "tools/simulator/SlpProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simlan {
namespace {

constexpr std::uint16_t kSlpPort = 427;

void Put16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
    Put16(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

sockaddr_in Address(const std::string& text, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, text.c_str(), &address.sin_addr);
    return address;
}

// Owns one socket.
class Socket {
public:
    explicit Socket(int type) : m_fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// Bounded reads of a reply.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    bool Number(std::size_t size, std::size_t& value) {
        if (m_at > m_bytes.size() || m_bytes.size() - m_at < size) return false;
        value = 0;
        for (std::size_t i = 0; i < size; ++i) value = value << 8 | m_bytes[m_at++];
        return true;
    }
    bool Text(std::string& text) {
        std::size_t length = 0;
        if (!Number(2, length) || m_bytes.size() - m_at < length) return false;
        text.assign(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at),
                    m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at + length));
        m_at += length;
        return true;
    }
    // Past the common header; the function code, or 0 when it is short.
    std::size_t Header() {
        std::size_t version = 0, function = 0, skipped = 0;
        std::string language;
        if (!Number(1, version) || !Number(1, function) || !Number(3, skipped) || !Number(2, skipped) ||
            !Number(3, skipped) || !Number(2, skipped) || !Text(language)) {
            return 0;
        }
        return function;
    }

private:
    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_at = 0;
};

}  // namespace

std::vector<std::uint8_t> SlpRequest(std::uint8_t function, const std::string& prList, const std::string& first,
                                     const std::string& scopes, const std::string& third, std::uint16_t xid) {
    std::vector<std::uint8_t> out{2, function, 0, 0, 0, 0x20, 0, 0, 0, 0};
    Put16(out, xid);
    PutText(out, "en");
    PutText(out, prList);
    PutText(out, first);
    PutText(out, scopes);
    PutText(out, third);
    Put16(out, 0);  // no SPI / no authentication
    out[2] = static_cast<std::uint8_t>(out.size() >> 16);
    out[3] = static_cast<std::uint8_t>(out.size() >> 8);
    out[4] = static_cast<std::uint8_t>(out.size());
    return out;
}

SlpReplies AskUdp(netns::Namespace& ns, const std::string& localAddress, const std::string& destination,
                  const std::vector<std::uint8_t>& request, std::size_t expected, std::chrono::milliseconds window,
                  std::string& error) {
    SlpReplies replies;
    error.clear();
    const bool entered = ns.RunInside([&] {
        Socket socket(SOCK_DGRAM);
        sockaddr_in local = Address(localAddress, 0);
        if (socket.Fd() < 0 || ::bind(socket.Fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            error = std::string("bind ") + localAddress + ": " + std::strerror(errno);
            return;
        }
        ::setsockopt(socket.Fd(), IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
        const sockaddr_in to = Address(destination, kSlpPort);
        if (::sendto(socket.Fd(), request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) < 0) {
            error = std::string("send to ") + destination + ": " + std::strerror(errno);
            return;
        }
        std::vector<std::uint8_t> buffer(65536);
        while (expected == 0 || replies.size() < expected) {
            pollfd ready{socket.Fd(), POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(window.count())) <= 0) break;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(socket.Fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            replies[text].assign(buffer.begin(), buffer.begin() + n);
        }
    });
    if (!entered) error = "cannot enter namespace " + ns.Name();
    return replies;
}

std::map<std::string, std::vector<std::string>> AnnouncedUrls(netns::Namespace& ns, const std::string& localAddress,
                                                              const std::string& serviceType,
                                                              std::chrono::milliseconds window, std::string& error) {
    std::map<std::string, std::vector<std::string>> urls;
    for (const auto& [sender, reply] :
         AskUdp(ns, localAddress, kSlpGroup, SlpRequest(kSrvRqst, "", serviceType), 0, window, error)) {
        urls[sender] = ReplyUrls(reply);
    }
    return urls;
}

std::optional<std::vector<std::uint8_t>> AskTcp(netns::Namespace& ns, const std::string& address,
                                                const std::vector<std::uint8_t>& request,
                                                std::chrono::milliseconds timeout, std::string& error) {
    std::optional<std::vector<std::uint8_t>> result;
    error.clear();
    const bool entered = ns.RunInside([&] {
        Socket socket(SOCK_STREAM | SOCK_NONBLOCK);
        const sockaddr_in server = Address(address, kSlpPort);
        if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
            errno != EINPROGRESS) {
            error = "connect " + address + ": " + std::strerror(errno);
            return;
        }
        pollfd writable{socket.Fd(), POLLOUT, 0};
        int failure = 0;
        socklen_t size = sizeof failure;
        if (::poll(&writable, 1, static_cast<int>(timeout.count())) != 1 ||
            ::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) {
            error = "connect " + address + ": " + (failure != 0 ? std::strerror(failure) : "timed out");
            return;
        }
        if (::send(socket.Fd(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            error = "send to " + address + ": " + std::strerror(errno);
            return;
        }
        std::vector<std::uint8_t> reply;
        std::uint8_t chunk[4096];
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (reply.size() < 5 || reply.size() < static_cast<std::size_t>(reply[2] << 16 | reply[3] << 8 | reply[4])) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{socket.Fd(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) {
                error = "no whole reply from " + address;
                return;
            }
            const ssize_t n = ::recv(socket.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                error = "connection closed by " + address;
                return;
            }
            reply.insert(reply.end(), chunk, chunk + n);
        }
        result = std::move(reply);
    });
    if (!entered) error = "cannot enter namespace " + ns.Name();
    return result;
}

std::vector<std::string> ReplyUrls(const std::vector<std::uint8_t>& reply) {
    Reader reader(reply);
    std::size_t errorCode = 0, count = 0;
    if (reader.Header() != 2 || !reader.Number(2, errorCode) || !reader.Number(2, count)) return {};
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t skipped = 0, authentications = 0;
        std::string url;
        if (!reader.Number(1, skipped) || !reader.Number(2, skipped) || !reader.Text(url) ||
            !reader.Number(1, authentications) || authentications != 0) {
            return {};
        }
        urls.push_back(url);
    }
    return urls;
}

std::string ReplyAttributeList(const std::vector<std::uint8_t>& reply) {
    Reader reader(reply);
    std::size_t errorCode = 0;
    std::string list;
    if (reader.Header() != 7 || !reader.Number(2, errorCode) || !reader.Text(list)) return {};
    return list;
}

}  // namespace simlan
