#include "tools/simulator/SnmpModule.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/simulator/DatagramIo.h"

namespace simulator {
namespace {

constexpr std::uint8_t kGetRequest = 0xA0;
constexpr std::uint8_t kGetNextRequest = 0xA1;
constexpr std::uint8_t kGetResponse = 0xA2;
constexpr std::uint8_t kSetRequest = 0xA3;
constexpr int kTooBig = 1;
constexpr int kNoSuchName = 2;

}  // namespace

SnmpModule::SnmpModule(const SimulatorConfig& config, ServerTable& servers)
    : m_config(config), m_servers(servers), m_views(servers.Count()), m_failed(servers.Count(), false) {}

SnmpModule::~SnmpModule() { Stop(); }

bool SnmpModule::Start(std::string& error) {
    m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_udp < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(m_udp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(m_udp, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(m_config.snmpPort);
    socklen_t length = sizeof any;
    if (::bind(m_udp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::getsockname(m_udp, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
        error = "bind port " + std::to_string(m_config.snmpPort) + ": " + std::strerror(errno);
        return false;
    }
    m_port = ntohs(any.sin_port);
    m_thread = std::jthread([this](std::stop_token stop) { Loop(stop); });
    return true;
}

void SnmpModule::Stop() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
    if (m_udp >= 0) ::close(m_udp);
    m_udp = -1;
}

const SnmpModule::View* SnmpModule::ViewOf(std::size_t index) {
    if (m_views[index]) return &*m_views[index];
    if (m_failed[index]) return nullptr;
    const PrintServer& server = m_servers.Server(index);
    View view;
    std::string error;
    if (!SnmpViewOf(server, view.snmp, error) || !SnmpRecordsOf(server, view.snmp, view.records, error)) {
        std::fprintf(stderr, "printserver-sim: snmp: server %s: %s\n", server.serialNumber.c_str(), error.c_str());
        m_failed[index] = true;
        return nullptr;
    }
    m_views[index] = std::move(view);
    return &*m_views[index];
}

std::optional<snmppeer::Bytes> SnmpModule::Answer(std::size_t index, const snmppeer::Bytes& datagram) {
    if (m_servers.Server(index).misbehaviour.silent) return std::nullopt;
    const auto request = snmppeer::ReadRequest(datagram);
    if (!request || request->version != 0) return std::nullopt;
    const View* view = ViewOf(index);
    if (view == nullptr || request->community != view->snmp.community) return std::nullopt;

    const auto& records = view->records;
    std::vector<snmppeer::Binding> bindings;
    int status = 0;
    int errorIndex = 0;
    switch (request->pduTag) {
        case kGetRequest:
        case kGetNextRequest:
            for (std::size_t i = 0; i < request->oids.size() && status == 0; ++i) {
                std::vector<std::uint32_t> oid;
                const SnmpRecord* found = nullptr;
                if (ParseOid(request->oids[i], oid)) {
                    const auto at = std::lower_bound(records.begin(), records.end(), oid,
                                                     [](const SnmpRecord& r, const auto& o) { return r.oid < o; });
                    if (request->pduTag == kGetRequest) {
                        if (at != records.end() && at->oid == oid) found = &*at;
                    } else {
                        const auto next = at != records.end() && at->oid == oid ? at + 1 : at;
                        if (next != records.end()) found = &*next;
                    }
                }
                if (found == nullptr) {
                    status = kNoSuchName;  // v1: also the end of the MIB for GetNext
                    errorIndex = static_cast<int>(i + 1);
                } else {
                    bindings.push_back({found->dotted, found->value});
                }
            }
            break;
        case kSetRequest:
            // Read-only: a v1 agent names the first object it will not write.
            status = kNoSuchName;
            errorIndex = request->oids.empty() ? 0 : 1;
            break;
        default:
            return std::nullopt;
    }
    auto requestBindings = [&] {
        std::vector<snmppeer::Binding> echo;
        for (const auto& oid : request->oids) echo.push_back({oid, snmppeer::Null()});
        return echo;
    };
    if (status != 0) bindings = requestBindings();
    auto reply = snmppeer::Message(0, request->community, kGetResponse, request->requestId, status, errorIndex, bindings);
    // Too large: tooBig with the request's objects, or with none where even
    // those do not fit.
    if (reply.size() > kMaxResponse) {
        reply = snmppeer::Message(0, request->community, kGetResponse, request->requestId, kTooBig, 0, requestBindings());
    }
    if (reply.size() > kMaxResponse) {
        reply = snmppeer::Message(0, request->community, kGetResponse, request->requestId, kTooBig, 0, {});
    }
    return reply;
}

void SnmpModule::Loop(std::stop_token stop) {
    snmppeer::Bytes buffer(65536);
    while (!stop.stop_requested()) {
        pollfd p{m_udp, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        sockaddr_in source{};
        in_addr destination{};
        const long size = ReceiveDatagram(m_udp, buffer, source, destination);
        if (size <= 0) continue;
        const auto index = m_servers.IndexAt(destination);
        if (!index) continue;  // no server has this address (now)
        const auto reply = Answer(*index, snmppeer::Bytes(buffer.begin(), buffer.begin() + size));
        // From the address that was asked.
        if (reply) SendDatagramFrom(m_udp, *reply, source, destination);
    }
}

}  // namespace simulator
