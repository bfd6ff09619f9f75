#include "discovery/brisel/SlpRequest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "discovery/brisel/Convergence.h"
#include "discovery/brisel/HostAddress.h"
#include "discovery/brisel/UdpChannel.h"
#include "discovery/brisel/XidCounter.h"

namespace brisel {
namespace {

sockaddr_in SlpAddress(in_addr address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kSlpPort);
    a.sin_addr = address;
    return a;
}

sockaddr_in GroupAddress() {
    in_addr group{};
    inet_pton(AF_INET, kSlpGroup, &group);
    return SlpAddress(group);
}

// Owns one descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

int ConnectWithTimeout(const sockaddr_in& to, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return fd;
    if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    if (ready != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

using Deadline = std::chrono::steady_clock::time_point;

int MillisecondsUntil(Deadline deadline, std::chrono::milliseconds cap) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, std::min(left, cap).count()));
}

bool SendAll(int fd, std::span<const std::uint8_t> data, Deadline deadline) {
    while (!data.empty()) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, MillisecondsUntil(deadline, std::chrono::hours(1)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t LengthField(const std::vector<std::uint8_t>& held) {
    return static_cast<std::size_t>(held[2]) << 16 | static_cast<std::size_t>(held[3]) << 8 | held[4];
}

}  // namespace

SlpRequest::SlpRequest(UserAgentHandle& handle) : m_handle(handle), m_clock(platform::DefaultClock()) {}

int SlpRequest::StartAsync() { return m_handle.StartRequestThread() ? 0 : BRISEL_INTERNAL_SYSTEM_ERROR; }

// ---- ServiceRequest

ServiceRequest::ServiceRequest(UserAgentHandle& handle, std::string serviceType, std::string scopes,
                               std::string filter, BriselUrlCallback* callback, void* cookie)
    : SlpRequest(handle),
      m_serviceType(std::move(serviceType)),
      m_scopes(std::move(scopes)),
      m_filter(std::move(filter)),
      m_callback(callback),
      m_cookie(cookie) {}

ServiceRequest::~ServiceRequest() { FreeTarget(); }

void ServiceRequest::FreeTarget() {
    std::free(m_target);
    m_target = nullptr;
}

int ServiceRequest::Run() {
    FreeTarget();
    return Converge();
}

int ServiceRequest::StartAsync() {
    FreeTarget();
    return SlpRequest::StartAsync();
}

int ServiceRequest::RunAtTarget(char* target) {
    FreeTarget();
    m_target = target;
    return Converge();
}

int ServiceRequest::StartAsyncAtTarget(char* target) {
    FreeTarget();
    m_target = target;
    return SlpRequest::StartAsync();
}

std::optional<std::vector<std::uint8_t>> ServiceRequest::BuildMessage() {
    try {
        return BuildServiceRequest(m_xid, m_handle.Language(), BuildPrList(m_responders), m_serviceType, m_scopes,
                                   m_filter);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

void ServiceRequest::LastCall() {
    m_callback(&m_handle, nullptr, 0, BRISEL_LAST_CALL, m_cookie);
}

int ServiceRequest::Converge() {
    m_xid = TakeXid();
    sockaddr_in destination = GroupAddress();
    if (m_target != nullptr) {
        in_addr target{};
        if (!ReadTargetAddress(m_target, target) || target.s_addr == htonl(INADDR_ANY)) {
            LastCall();  // nobody can be asked, so nobody answered
            return BRISEL_OK;
        }
        destination = SlpAddress(target);
    }
    auto channel = UdpChannel::OpenPerAddress(destination);
    if (!channel) {
        // An asynchronous caller learns of the end only from the last call.
        if (m_handle.IsAsynchronous()) LastCall();
        return BRISEL_INTERNAL_SYSTEM_ERROR;
    }
    ConvergenceSteps steps;
    steps.build = [this] { return BuildMessage(); };
    steps.newResponder = [this](std::span<const std::uint8_t> datagram) {
        ServiceReply reply = ReadServiceReply(datagram);
        // A reply with an error code gives nothing, but does not end the
        // search: one faulty or hostile agent must not hide all the others.
        if (reply.error != 0) return true;
        for (auto& entry : reply.entries) {
            m_entries.push_back(std::move(entry));
            const UrlEntry& kept = m_entries.back();
            if (m_callback(&m_handle, kept.url.c_str(), kept.lifetime, BRISEL_OK, m_cookie) == 0) return false;
        }
        return true;
    };
    brisel::Converge(*channel, m_clock, m_responders, steps);
    channel.reset();
    LastCall();
    return BRISEL_OK;
}

// ---- AttributeRequest

AttributeRequest::AttributeRequest(UserAgentHandle& handle, std::string url, std::string scopes, std::string tags,
                                   BriselAttrCallback* callback, void* cookie)
    : SlpRequest(handle),
      m_url(std::move(url)),
      m_scopes(std::move(scopes)),
      m_tags(std::move(tags)),
      m_callback(callback),
      m_cookie(cookie) {}

int AttributeRequest::StartAsync() { return BRISEL_NOT_IMPLEMENTED; }

int AttributeRequest::Converge() { return BRISEL_NOT_IMPLEMENTED; }

std::optional<std::vector<std::uint8_t>> AttributeRequest::BuildMessage() {
    try {
        return BuildAttributeRequest(m_xid, m_handle.Language(), BuildPrList(m_responders), m_url, m_scopes, m_tags);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool AttributeRequest::Deliver(const char* list) { return m_callback(&m_handle, list, BRISEL_OK, m_cookie) != 0; }

void AttributeRequest::LastCall() { m_callback(&m_handle, nullptr, BRISEL_LAST_CALL, m_cookie); }

int AttributeRequest::Run() {
    const auto scheme = m_url.find("://");
    if (scheme == std::string::npos) return RunMulticast();
    const std::size_t start = scheme + 3;
    std::size_t end = m_url.find(':', start);
    if (end == std::string::npos) end = m_url.find('/', start);
    m_host = m_url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return RunTcp();
}

int AttributeRequest::RunTcp() {
    m_xid = TakeXid();
    in_addr address{};
    if (!ResolveHost(m_host, address)) return BRISEL_NETWORK_INIT_FAILED;
    Descriptor socket(ConnectWithTimeout(SlpAddress(address), kConnectTimeout));
    if (socket.Get() < 0) return BRISEL_NETWORK_INIT_FAILED;
    const auto message = BuildMessage();
    const Deadline deadline = std::chrono::steady_clock::now() + kReplyDeadline;
    if (message && SendAll(socket.Get(), *message, deadline)) {
        std::vector<std::uint8_t> held;
        std::uint8_t chunk[kReceiveBuffer];
        for (;;) {
            // A print server that trickles bytes, or never completes its
            // message, is cut off by the overall deadline and the size cap.
            pollfd p{socket.Get(), POLLIN, 0};
            const int ready = ::poll(&p, 1, MillisecondsUntil(deadline, kIdleTimeout));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            const ssize_t n = ::recv(socket.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) break;
            held.insert(held.end(), chunk, chunk + n);
            if (held.size() > kMaxReply) break;
            if (held.size() < 5 || LengthField(held) > held.size()) continue;
            const std::size_t length = LengthField(held);
            const AttributeReply reply = ReadAttributeReply(std::span(held.data(), length));
            if (reply.error == 0) {
                Deliver(reply.list ? reply.list->c_str() : nullptr);
                break;
            }
            // An error reply: the print server may still send a good one.
            held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(length, 1)));
        }
    }
    LastCall();
    return BRISEL_OK;
}

int AttributeRequest::RunMulticast() {
    auto channel = UdpChannel::OpenDefault(GroupAddress());
    if (!channel) return BRISEL_NETWORK_INIT_FAILED;
    m_xid = TakeXid();
    ConvergenceSteps steps;
    steps.repeatedSenderEnds = true;
    steps.build = [this] { return BuildMessage(); };
    steps.newResponder = [this](std::span<const std::uint8_t> datagram) {
        const AttributeReply reply = ReadAttributeReply(datagram);
        if (reply.error != 0) return true;  // as for service replies: skipped, not fatal
        return Deliver(reply.list ? reply.list->c_str() : nullptr);
    };
    brisel::Converge(*channel, m_clock, m_responders, steps);
    channel.reset();
    LastCall();
    return BRISEL_OK;
}

}  // namespace brisel
