#pragma once
// One UDP socket bound to any address plays many servers: these read a
// datagram with the address it was sent to (IP_PKTINFO, which the socket
// must have switched on) and send a reply from a chosen local address.

#include <netinet/in.h>

#include <cstdint>
#include <span>

namespace simulator {

// One datagram into `buffer` without waiting: its size; 0 for one that
// was empty, cut or came without its destination (dropped); -1 when none
// is waiting.
long ReceiveDatagram(int fd, std::span<std::uint8_t> buffer, sockaddr_in& source, in_addr& destination);

// Sends `bytes` to `to` from the local address `from`; false when the
// system refused.
bool SendDatagramFrom(int fd, std::span<const std::uint8_t> bytes, const sockaddr_in& to, const in_addr& from);

}  // namespace simulator
