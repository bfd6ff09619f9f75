#include "discovery/brisel/Convergence.h"

#include <algorithm>
#include <array>


namespace brisel {

void Converge(DatagramChannel& channel, platform::Clock& clock, std::vector<std::uint32_t>& responders,
              const ConvergenceSteps& steps) {
    unsigned pass = 0;
    std::uint64_t passStart = 0;
    std::uint64_t passLength = 0;
    bool sendNow = true;
    bool datagramInPass = false;
    bool datagramEver = false;
    std::array<std::uint8_t, kReceiveBuffer> buffer{};
    for (;;) {
        if (sendNow) {
            if (datagramEver && !datagramInPass) return;  // a quiet pass after answers: converged
            passLength = 1000ull << pass;
            ++pass;
            passStart = clock.NowMs();
            datagramInPass = false;
            sendNow = false;
            if (auto message = steps.build()) channel.SendToAll(*message);
        }
        const std::uint64_t elapsed = clock.NowMs() - passStart;
        const auto left = std::chrono::milliseconds(elapsed >= passLength ? 0 : passLength - elapsed);
        switch (channel.WaitReadable(left)) {
            case DatagramChannel::Wait::TimedOut:
                if (pass > 3) return;  // the 8-second pass is over
                sendNow = true;
                continue;
            case DatagramChannel::Wait::Failed:
                return;
            case DatagramChannel::Wait::Readable:
                break;
        }
        std::uint32_t sender = 0;
        const auto received = channel.Receive(buffer, sender);
        if (!received) return;
        // An empty datagram says nothing; letting it end the exchange would
        // let any host on the link blank a search with one packet.
        if (*received == 0) continue;
        datagramInPass = true;
        datagramEver = true;
        if (std::find(responders.begin(), responders.end(), sender) != responders.end()) {
            if (steps.repeatedSenderEnds) return;
            continue;
        }
        responders.push_back(sender);
        if (!steps.newResponder(std::span<const std::uint8_t>(buffer.data(), *received))) return;
    }
}

}  // namespace brisel
