#pragma once
// The UDP sockets of one exchange. A service request sends from one socket
// per local IPv4 address, so the request leaves by every link; an address
// whose socket cannot be set up is skipped (one odd interface must not stop
// every search), and only when none remains does the exchange fail.

#include <netinet/in.h>
#include <poll.h>

#include <memory>
#include <vector>

#include "discovery/brisel/Convergence.h"

namespace brisel {

inline constexpr std::uint16_t kSlpPort = 427;
inline constexpr const char* kSlpGroup = "239.255.255.253";
inline constexpr int kMulticastTtl = 32;
// At most as many sockets as a Windows Sockets descriptor set holds.
inline constexpr std::size_t kMaxSockets = 64;

// The IPv4 addresses of the interfaces that are up, can multicast and are
// not loopback, in the order the system lists them (at most kMaxSockets).
std::vector<in_addr> LocalIPv4Addresses();

class UdpChannel final : public DatagramChannel {
public:
    // One socket per local address; when there is none (or none could be
    // set up) one socket on any address joined on the default interface.
    // Empty when no socket at all could be set up.
    static std::unique_ptr<UdpChannel> OpenPerAddress(const sockaddr_in& destination);
    // One socket on any address joined on the default interface.
    static std::unique_ptr<UdpChannel> OpenDefault(const sockaddr_in& destination);
    ~UdpChannel() override;
    UdpChannel(const UdpChannel&) = delete;
    UdpChannel& operator=(const UdpChannel&) = delete;

    void SendToAll(std::span<const std::uint8_t> message) override;
    Wait WaitReadable(std::chrono::milliseconds timeout) override;
    std::optional<std::size_t> Receive(std::span<std::uint8_t> buffer, std::uint32_t& sender) override;

    std::size_t SocketCount() const { return m_polls.size(); }

private:
    explicit UdpChannel(const sockaddr_in& destination) : m_destination(destination) {}
    bool AddSocket(const in_addr* local);
    sockaddr_in m_destination;
    std::vector<pollfd> m_polls;  // one per socket, in the order of the local addresses
};

}  // namespace brisel
