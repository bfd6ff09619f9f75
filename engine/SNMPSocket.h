#pragma once
// The UDP socket of one SNMP query: bound to a fresh local port and
// connected to the agent, so the kernel delivers only datagrams from that
// agent's address and port, and an ICMP port-unreachable ends the wait at
// once (ECONNREFUSED, where Windows reports WSAECONNRESET). Non-blocking;
// waits are poll() with a time-out. Move-only; closed by its destructor.
// Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class SNMPSocket {
public:
    enum class ReceiveResult { Data, Empty, WouldBlock, Failed };

    SNMPSocket() = default;
    SNMPSocket(SNMPSocket&& other) noexcept;
    SNMPSocket& operator=(SNMPSocket&& other) noexcept;
    SNMPSocket(const SNMPSocket&) = delete;
    SNMPSocket& operator=(const SNMPSocket&) = delete;
    ~SNMPSocket();

    // Creates the socket and connects it to dotted IPv4 address:port. False
    // (nothing held) when either step fails.
    [[nodiscard]] bool Open(std::string_view dottedAddress, std::uint16_t port);
    bool IsOpen() const { return m_fd >= 0; }

    // One datagram; the number of bytes sent, or -1.
    long Send(std::span<const std::uint8_t> message);
    // One datagram of at most buffer.size() bytes (a longer one is cut),
    // without blocking.
    ReceiveResult Receive(std::span<std::uint8_t> buffer, std::size_t& received);
    // Waits up to `milliseconds` until a datagram or an error is pending.
    bool WaitReadable(int milliseconds);
    // The local port, for tests that tell queries apart.
    std::uint16_t LocalPort() const;

private:
    void Close();
    int m_fd = -1;
};
