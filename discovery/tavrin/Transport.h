#pragma once
// The datagram path of one SLP core handle: sends to the SLP multicast
// group and receives the replies. The UDP form is the real one; tests give
// the core a scripted one to run the 15-second timeline on a fake clock.
// One handle, one worker thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

namespace tavrin {

class Transport {
public:
    virtual ~Transport() = default;

    // Sends one datagram to 239.255.255.253:427; false with the system's
    // error text.
    virtual bool Send(std::span<const std::uint8_t> datagram, std::string& error) = 0;

    enum class Wait { Readable, TimedOut, Stopped, Failed };
    // Waits until a datagram can be read, the time-out passes, or `stop`
    // is requested.
    virtual Wait WaitReadable(std::chrono::milliseconds timeout, std::stop_token stop, std::string& error) = 0;

    // One datagram (cut to the buffer) and its sender's dotted address.
    virtual bool Receive(std::span<std::uint8_t> buffer, std::size_t& received, std::string& sender,
                         std::string& error) = 0;
};

// The UDP socket of a core handle, set up for multicast on the first
// interface that is up, multicast-capable and not loopback. nullptr with
// SLP_NETWORK_ERROR in `error` when no socket can be made; the other
// set-up failures are only logged.
std::unique_ptr<Transport> OpenUdpTransport(int& error);

}  // namespace tavrin
