// vendor-sim: print servers that speak only the maker's vendor extensions,
// on UDP port 427 of this network namespace. A test peer for the discovery
// library's end-to-end tests.
//
//   vendor-sim [--interface ADDR] --server source=ADDR serial=HEX12 [type=PS|CDS|HDS]
//              [name=TEXT] [product=TEXT] [revision=TEXT] [ip=ADDR mask=ADDR gateway=ADDR]
//              [password=TEXT] [delay=MS] [--server ...]
//
// A server without ip= has no address yet and answers by serial number
// only. Prints "ready" once listening, then one line per event:
// "discovered SERIAL", "configured SERIAL ip=.. mask=.. gateway=.. mode=N",
// "refused SERIAL", "unacceptable SERIAL". Ends on SIGTERM or SIGINT.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/simulator-vendor/VendorExtension.h"

namespace {

using simulator::vendor::PrintServerState;
using simulator::vendor::VendorOutcome;
using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

struct Server {
    PrintServerState state;
    std::chrono::milliseconds delay{0};
    int socket = -1;  // bound to the server's own address, for its replies
};

struct Pending {
    Clock::time_point due;
    int socket;
    sockaddr_in to;
    std::vector<std::uint8_t> bytes;
};

bool SetKey(Server& server, const std::string& key, const std::string& value) {
    using namespace simulator::vendor;
    if (key == "serial") {
        auto serial = ParseSerial(value);
        if (!serial) return false;
        server.state.hardwareAddress = *serial;
    } else if (key == "type") {
        server.state.type = value;
    } else if (key == "name") {
        server.state.name = value;
    } else if (key == "product") {
        server.state.productName = value;
    } else if (key == "revision") {
        server.state.swRevision = value;
    } else if (key == "ip" || key == "mask" || key == "gateway") {
        auto address = ParseIpv4(value);
        if (!address) return false;
        if (key == "ip") server.state.ipAddress = *address;
        if (key == "mask") server.state.subnetMask = *address;
        if (key == "gateway") server.state.gateway = *address;
    } else if (key == "password") {
        server.state.password = value;
    } else if (key == "source") {
        if (!ParseIpv4(value)) return false;
        server.state.responderAddress = value;
    } else if (key == "delay") {
        server.delay = std::chrono::milliseconds(std::stoi(value));
    } else if (key == "flags") {
        server.state.flags = static_cast<std::uint16_t>(std::stoi(value));
    } else {
        return false;
    }
    return true;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "vendor-sim: %s\n", text.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    std::vector<Server> servers;
    std::string interfaceAddress;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--server") {
            servers.emplace_back();
        } else if (arg == "--interface" && i + 1 < argc) {
            interfaceAddress = argv[++i];
        } else {
            const std::size_t equals = arg.find('=');
            if (servers.empty() || equals == std::string::npos ||
                !SetKey(servers.back(), arg.substr(0, equals), arg.substr(equals + 1))) {
                return Fail("bad argument: " + arg);
            }
        }
    }
    if (servers.empty()) return Fail("no --server given");
    for (const auto& server : servers) {
        if (server.state.responderAddress.empty()) return Fail("every server needs source=");
    }
    if (interfaceAddress.empty()) interfaceAddress = servers.front().state.responderAddress;

    const int listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(427);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
        return Fail(std::string("bind 427: ") + std::strerror(errno));
    }
    ip_mreq membership{};
    ::inet_pton(AF_INET, "239.255.255.253", &membership.imr_multiaddr);
    ::inet_pton(AF_INET, interfaceAddress.c_str(), &membership.imr_interface);
    if (::setsockopt(listener, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        return Fail(std::string("join group: ") + std::strerror(errno));
    }
    for (auto& server : servers) {
        server.socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, server.state.responderAddress.c_str(), &source.sin_addr);
        if (::bind(server.socket, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
            return Fail("bind " + server.state.responderAddress + ": " + std::strerror(errno));
        }
    }
    Say("ready");

    std::vector<Pending> pending;
    std::vector<std::uint8_t> buffer(65536);
    while (!g_stop) {
        const auto now = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->due <= now) {
                ::sendto(it->socket, it->bytes.data(), it->bytes.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&it->to), sizeof(it->to));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        int timeout = 200;
        for (const auto& reply : pending) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(reply.due - now).count();
            timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(left, 0)));
        }
        pollfd fd{listener, POLLIN, 0};
        if (::poll(&fd, 1, timeout) <= 0 || (fd.revents & POLLIN) == 0) continue;

        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t received = ::recvfrom(listener, buffer.data(), buffer.size(), 0,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received <= 0) continue;
        const std::span<const std::uint8_t> request(buffer.data(), static_cast<std::size_t>(received));
        for (auto& server : servers) {
            std::vector<std::uint8_t> reply;
            const VendorOutcome outcome = simulator::vendor::HandleVendorRequest(server.state, request, reply);
            const std::string serial = simulator::vendor::SerialText(server.state.hardwareAddress);
            switch (outcome) {
                case VendorOutcome::Discovered: Say("discovered " + serial); break;
                case VendorOutcome::Refused: Say("refused " + serial); break;
                case VendorOutcome::Unacceptable: Say("unacceptable " + serial); break;
                case VendorOutcome::Configured: {
                    const auto& state = server.state;
                    Say("configured " + serial + " ip=" +
                        (state.ipAddress ? simulator::vendor::Ipv4Text(*state.ipAddress) : "") +
                        " mask=" + simulator::vendor::Ipv4Text(state.subnetMask) +
                        " gateway=" + simulator::vendor::Ipv4Text(state.gateway) +
                        " mode=" + ((state.flags & 0x4) != 0 ? "2" : "1"));
                    break;
                }
                default: break;
            }
            if (!reply.empty()) pending.push_back({Clock::now() + server.delay, server.socket, from, std::move(reply)});
        }
    }
    for (auto& server : servers) ::close(server.socket);
    ::close(listener);
    return 0;
}
