#pragma once
// RFC 2608's multicast convergence as Brisel runs it: passes of 1, 2, 4 and
// 8 seconds, a request (with the previous responders) sent at the start of
// each, and an early end at the first pass start that follows a pass
// without a datagram. With no answer it sends at 0, 1, 3 and 7 s and ends
// at 15 s. Runs on the thread of the request; the channel and the clock
// are injected so tests can replay the timeline on a fake clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/win/Clock.h"

namespace brisel {

// The sockets of one exchange, watched together.
class DatagramChannel {
public:
    enum class Wait { Readable, TimedOut, Failed };
    virtual ~DatagramChannel() = default;
    // One send from every socket to the destination; errors are ignored.
    virtual void SendToAll(std::span<const std::uint8_t> message) = 0;
    virtual Wait WaitReadable(std::chrono::milliseconds timeout) = 0;
    // One datagram (cut to the buffer) from the first ready socket, with
    // its sender's IPv4 address in network order; empty on a receive error.
    virtual std::optional<std::size_t> Receive(std::span<std::uint8_t> buffer, std::uint32_t& sender) = 0;
};

// The receive buffer of one exchange; a longer datagram is cut to it.
inline constexpr std::size_t kReceiveBuffer = 2048;

struct ConvergenceSteps {
    // The message of this pass (built afresh, with the responders so far in
    // its PR list); empty: nothing is sent in this pass.
    std::function<std::optional<std::vector<std::uint8_t>>()> build;
    // A datagram from a new responder; false ends the exchange.
    std::function<bool(std::span<const std::uint8_t> datagram)> newResponder;
    // A second datagram from a responder ends the exchange (attribute
    // requests) instead of only keeping the pass alive (service requests).
    bool repeatedSenderEnds = false;
};

// `responders` (read by `build`) collects every sender in the order of its first datagram.
void Converge(DatagramChannel& channel, platform::Clock& clock, std::vector<std::uint32_t>& responders,
              const ConvergenceSteps& steps);

}  // namespace brisel
