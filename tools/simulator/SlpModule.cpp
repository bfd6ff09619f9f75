#include "tools/simulator/SlpModule.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "tools/simulator/DatagramIo.h"

namespace simulator {
namespace {

constexpr const char* kGroup = "239.255.255.253";
constexpr auto kIdleLimit = std::chrono::seconds(10);
constexpr std::size_t kMaxRequest = 65536;

bool EqualsNoCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && ::strncasecmp(a.c_str(), b, a.size()) == 0;
}

bool IsPrinterType(const std::string& type) {
    return EqualsNoCase(type, "service:printer:raw-tcp") || EqualsNoCase(type, "service:printer");
}

bool IsServerType(const std::string& type) { return EqualsNoCase(type, "service:quelnode.velk"); }

// Waits `duration` unless the stop comes first.
bool PauseFor(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t size, std::stop_token stop) {
    while (size > 0) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, 200);
        if (stop.stop_requested()) return false;
        if (ready <= 0) {
            if (ready < 0 && errno != EINTR) return false;
            continue;
        }
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// "(name=value)", "(name=*)" and "(name=pre*)" against a port's
// attributes; any other filter matches nothing.
bool PredicateMatches(const std::string& predicate, const std::vector<Attribute>& attributes) {
    if (predicate.empty()) return true;
    if (predicate.size() < 5 || predicate.front() != '(' || predicate.back() != ')') return false;
    const auto equals = predicate.find('=');
    if (equals == std::string::npos) return false;
    const std::string name = predicate.substr(1, equals - 1);
    const std::string wanted = predicate.substr(equals + 1, predicate.size() - equals - 2);
    for (const auto& attribute : attributes) {
        if (!EqualsNoCase(attribute.name, name.c_str())) continue;
        if (wanted == "*") return true;
        for (const auto& value : attribute.values) {
            if (!wanted.empty() && wanted.back() == '*') {
                const std::size_t n = wanted.size() - 1;
                if (value.size() >= n && ::strncasecmp(value.c_str(), wanted.c_str(), n) == 0) return true;
            } else if (EqualsNoCase(value, wanted.c_str())) {
                return true;
            }
        }
    }
    return false;
}

// The host part of "scheme://host:port/..." ("" when there is no "://").
std::string HostOf(const std::string& url) {
    const auto start = url.find("://");
    if (start == std::string::npos) return {};
    const auto end = url.find_first_of(":/", start + 3);
    return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

}  // namespace

SlpModule::SlpModule(const SimulatorConfig& config, ServerTable& servers) : m_config(config), m_servers(servers) {}

SlpModule::~SlpModule() { Stop(); }

bool SlpModule::Start(std::string& error) {
    m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_udp < 0 || m_tcp < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(m_udp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(m_udp, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // Many servers answer one multicast request at once; room for all of
    // their requests and for bursts from several user agents.
    const int buffer = 4 << 20;
    ::setsockopt(m_udp, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(m_udp, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(m_config.slpPort);
    if (::bind(m_udp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::bind(m_tcp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(m_tcp, 128) != 0) {
        error = "bind port " + std::to_string(m_config.slpPort) + ": " + std::strerror(errno);
        return false;
    }
    // Join the group on every interface that can take multicast, so the
    // servers hear requests whichever link they come by.
    ifaddrs* interfaces = nullptr;
    int joined = 0;
    if (::getifaddrs(&interfaces) == 0) {
        std::vector<unsigned> seen;
        for (ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_MULTICAST) == 0) continue;
            const unsigned index = ::if_nametoindex(i->ifa_name);
            if (index == 0 || std::find(seen.begin(), seen.end(), index) != seen.end()) continue;
            seen.push_back(index);
            ip_mreqn request{};
            inet_pton(AF_INET, kGroup, &request.imr_multiaddr);
            request.imr_ifindex = static_cast<int>(index);
            if (::setsockopt(m_udp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0) ++joined;
        }
        ::freeifaddrs(interfaces);
    }
    if (joined == 0) {
        error = "could not join " + std::string(kGroup) + " on any interface";
        return false;
    }
    m_udpThread = std::jthread([this](std::stop_token stop) { UdpLoop(stop); });
    m_acceptThread = std::jthread([this](std::stop_token stop) { AcceptLoop(stop); });
    return true;
}

void SlpModule::Stop() {
    if (m_udpThread.joinable()) {
        m_udpThread.request_stop();
        m_udpThread.join();
    }
    if (m_acceptThread.joinable()) {
        m_acceptThread.request_stop();
        m_acceptThread.join();
    }
    {
        std::lock_guard lock(m_connectionsMutex);
        for (auto& c : m_connections) c.thread.request_stop();
        m_connections.clear();  // joins each
    }
    if (m_udp >= 0) ::close(m_udp);
    if (m_tcp >= 0) ::close(m_tcp);
    m_udp = m_tcp = -1;
}

std::optional<std::vector<std::uint8_t>> SlpModule::Answer(const PrintServer& server, const std::string& address,
                                                           const slp::Request& request, bool multicast,
                                                           bool overUdp) const {
    const Misbehaviour& faults = server.misbehaviour;
    if (faults.silent) return std::nullopt;
    const std::size_t limit = overUdp ? m_config.mtu : 0xFFFFFF;
    // RFC 2608: an agent already in the previous-responder list stays quiet.
    if (!faults.ignorePrList && slp::PrListHolds(request.prList, address)) return std::nullopt;
    if (!slp::InDefaultScope(request.scopes)) {
        if (multicast) return std::nullopt;
        return request.function == slp::kSrvRqst ? slp::BuildServiceReply(request, slp::kScopeNotSupported, {}, limit)
                                                 : slp::BuildAttributeReply(request, slp::kScopeNotSupported, {}, limit);
    }
    if (request.function == slp::kSrvRqst) {
        std::vector<slp::UrlEntry> entries;
        if (IsPrinterType(request.first)) {
            for (const auto& port : server.ports) {
                if (!PredicateMatches(request.third, port.attributes)) continue;
                entries.push_back({"service:printer:raw-tcp://" + address + ":" + std::to_string(port.tcpPort)});
            }
        } else if (IsServerType(request.first) && PredicateMatches(request.third, server.serverAttributes)) {
            entries.push_back({"service:quelnode.velk://" + address});
        }
        // No error replies and no empty replies to multicast (RFC 2608).
        if (entries.empty() && multicast) return std::nullopt;
        if (faults.errorCode) return slp::BuildServiceReply(request, *faults.errorCode, {}, limit);
        if (faults.malformed) return slp::BuildMalformedReply(request);
        return slp::BuildServiceReply(request, 0, entries, limit);
    }
    // AttrRqst: a URL names one service; a bare service type asks for all.
    const std::vector<Attribute>* attributes = nullptr;
    const std::string& url = request.first;
    if (url.find("://") != std::string::npos) {
        if (HostOf(url) == address) {
            const std::string type = url.substr(0, url.find("://"));
            if (IsServerType(type)) {
                if (faults.noServerAttributes) return std::nullopt;
                attributes = &server.serverAttributes;
            } else if (IsPrinterType(type)) {
                const std::string rest = url.substr(url.find("://") + 3 + address.size());
                for (const auto& port : server.ports) {
                    std::string portPart(1, ':');
                    portPart += std::to_string(port.tcpPort);
                    if (rest == portPart || rest == portPart + '/') attributes = &port.attributes;
                }
            }
        }
    } else if (IsServerType(url)) {
        if (!faults.noServerAttributes) attributes = &server.serverAttributes;
    } else if (IsPrinterType(url) && !server.ports.empty()) {
        attributes = &server.ports.front().attributes;
    }
    if (attributes == nullptr && multicast) return std::nullopt;
    if (faults.errorCode) return slp::BuildAttributeReply(request, *faults.errorCode, {}, limit);
    if (faults.malformed) return slp::BuildMalformedReply(request);
    const std::string list = attributes != nullptr ? slp::FormatAttributeList(*attributes, request.third) : std::string();
    return slp::BuildAttributeReply(request, 0, list, limit);
}

void SlpModule::Queue(const PrintServer& server, std::vector<std::uint8_t> reply, const sockaddr_in& to,
                      const in_addr& from) {
    if (server.misbehaviour.truncated) reply.resize(reply.size() / 2);
    const auto due = std::chrono::steady_clock::now() + server.misbehaviour.delay;
    if (server.misbehaviour.twice) m_pending.push_back({due, reply, to, from});
    m_pending.push_back({due, std::move(reply), to, from});
}

void SlpModule::HandleDatagram(std::span<const std::uint8_t> bytes, const sockaddr_in& source,
                               const in_addr& destination) {
    if (vendor::IsVendorRequest(bytes)) {
        HandleVendorDatagram(bytes, source, destination);
        return;
    }
    const auto request = slp::ParseRequest(bytes);
    if (!request) return;  // malformed requests get no answer
    const bool toGroup = IN_MULTICAST(ntohl(destination.s_addr));
    const bool multicast = toGroup || (request->flags & slp::kFlagMulticast) != 0;
    auto answerFor = [&](std::size_t index) {
        const PrintServer& server = m_servers.Server(index);
        if (server.misbehaviour.silentUdp) return;
        const ServerAddress address = m_servers.AddressOf(index);
        auto reply = Answer(server, address.text, *request, multicast, true);
        if (reply) Queue(server, std::move(*reply), source, address.address);
    };
    if (toGroup) {
        for (std::size_t i = 0; i < m_servers.Count(); ++i) answerFor(i);
    } else if (const auto index = m_servers.IndexAt(destination)) {
        answerFor(*index);
    }
}

// Each server reads the request with its own vendor state, as the maker's
// servers on one link each hear the multicast; the faults that silence or
// slow a server apply here too.
void SlpModule::HandleVendorDatagram(std::span<const std::uint8_t> bytes, const sockaddr_in& source,
                                     const in_addr& destination) {
    auto answerFor = [&](std::size_t index) {
        const PrintServer& server = m_servers.Server(index);
        if (server.misbehaviour.silent || server.misbehaviour.silentUdp) return;
        auto answer = m_servers.HandleVendorRequest(index, bytes);
        if (!answer.reply.empty()) Queue(server, std::move(answer.reply), source, answer.from);
    };
    if (IN_MULTICAST(ntohl(destination.s_addr))) {
        for (std::size_t i = 0; i < m_servers.Count(); ++i) answerFor(i);
    } else if (const auto index = m_servers.IndexAt(destination)) {
        answerFor(*index);
    }
}

void SlpModule::UdpLoop(std::stop_token stop) {
    std::vector<std::uint8_t> buffer(65536);
    while (!stop.stop_requested()) {
        // Send what is due, in the order it was queued.
        const auto now = std::chrono::steady_clock::now();
        auto nextDue = now + std::chrono::milliseconds(200);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->due > now) {
                nextDue = std::min(nextDue, it->due);
                ++it;
                continue;
            }
            SendDatagramFrom(m_udp, it->bytes, it->to, it->from);  // from the server's own address
            it = m_pending.erase(it);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextDue - now);
        pollfd p{m_udp, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        if (ready <= 0) continue;
        // Drain what has arrived before sending again.
        for (;;) {
            sockaddr_in source{};
            in_addr destination{};
            const long size = ReceiveDatagram(m_udp, buffer, source, destination);
            if (size < 0) break;
            if (size > 0) HandleDatagram(std::span(buffer.data(), static_cast<std::size_t>(size)), source, destination);
        }
    }
}

void SlpModule::AcceptLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(m_connectionsMutex);
            m_connections.remove_if([](const Connection& c) { return c.done.load(); });
        }
        pollfd p{m_tcp, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const int fd = ::accept4(m_tcp, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        std::lock_guard lock(m_connectionsMutex);
        if (m_connections.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        Connection& c = m_connections.emplace_back();
        c.thread = std::jthread([this, fd, &c](std::stop_token s) {
            ServeConnection(s, fd);
            ::close(fd);
            c.done = true;
        });
    }
}

void SlpModule::ServeConnection(std::stop_token stop, int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return;
    const auto index = m_servers.IndexAt(local.sin_addr);
    if (!index) return;
    const PrintServer* server = &m_servers.Server(*index);
    if (server->misbehaviour.silent || server->misbehaviour.silentTcp) return;
    std::vector<std::uint8_t> held;
    auto lastData = std::chrono::steady_clock::now();
    std::uint8_t chunk[4096];
    while (!stop.stop_requested()) {
        const auto messageLength = slp::MessageLength(held);
        if (messageLength && (*messageLength < 14 || *messageLength > kMaxRequest)) return;
        if (messageLength && held.size() >= *messageLength) {
            const std::span<const std::uint8_t> message(held.data(), *messageLength);
            const auto request = slp::ParseRequest(message);
            if (!request) return;
            held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(*messageLength));
            // The address now: a server moved since the connection came
            // answers as what it is now.
            auto reply = Answer(*server, m_servers.AddressOf(*index).text, *request, false, false);
            if (!reply) return;  // a server that will not answer drops the connection
            if (server->misbehaviour.delay.count() > 0 && !PauseFor(server->misbehaviour.delay, stop)) return;
            if (server->misbehaviour.truncated) {
                SendAll(fd, reply->data(), reply->size() / 2, stop);
                return;
            }
            if (server->misbehaviour.trickle.count() > 0) {
                for (std::uint8_t byte : *reply) {
                    if (!SendAll(fd, &byte, 1, stop) || !PauseFor(server->misbehaviour.trickle, stop)) return;
                }
            } else if (!SendAll(fd, reply->data(), reply->size(), stop)) {
                return;
            }
            lastData = std::chrono::steady_clock::now();
            continue;
        }
        if (std::chrono::steady_clock::now() - lastData > kIdleLimit) return;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        held.insert(held.end(), chunk, chunk + n);
        lastData = std::chrono::steady_clock::now();
    }
}

}  // namespace simulator
