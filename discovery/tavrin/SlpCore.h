#pragma once
// The library's SLP user-agent core: a handle per worker thread (its
// transport, a 1400-byte send buffer and an 8192-byte receive buffer), the
// two vendor requests and their multicast convergence, which hands every
// datagram to the reply readers. Handles share only the XID counter.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/tavrin/SlpReplies.h"
#include "discovery/tavrin/SlpRequests.h"
#include "discovery/tavrin/Transport.h"
#include "platform/win/Clock.h"

namespace tavrin {

// What a core runs on: the clock of its timeline, how a handle gets its
// transport and the length of one exchange. Tests put in a fake clock and
// a scripted transport.
struct CoreEnvironment {
    platform::Clock* clock = nullptr;
    std::function<std::unique_ptr<Transport>(int& error)> openTransport;
    std::uint64_t exchangeMs = kExchangeMs;
};

// The machine's steady clock and the UDP transport.
const CoreEnvironment& DefaultEnvironment();

struct SlpHandle {
    const CoreEnvironment* environment = nullptr;
    std::unique_ptr<Transport> transport;
    std::vector<std::uint8_t> sendBuffer;
    std::vector<std::uint8_t> receiveBuffer;
};

int SLPOpen(const CoreEnvironment& environment, std::unique_ptr<SlpHandle>& handle);
void SLPClose(std::unique_ptr<SlpHandle>& handle);

// How a search learns that it was cancelled: the state bit cleared or its
// thread asked to stop. Get and set cannot be cancelled.
struct SearchCancel {
    std::function<bool()> cancelled;
    std::stop_token stop;
};

// Discovery: `search` selects the kind search (callback many times, end
// record at the time limit) or get (stops when the callback returns 1).
int SLPFindQuelnds(SlpHandle* handle, const char* serviceType, const char* scope, const char* predicate,
                   RecordCallback callback, bool search, const SearchCancel* cancel);

// IP configuration, signed with the password (converted to the ANSI code
// page for the key). The reply's result goes to `resultSlot`.
struct IpConfigTexts {
    std::u16string_view password;
    const char* serialNumber = nullptr;
    const char* ipAddress = nullptr;
    const char* subnetMask = nullptr;
    const char* gateway = nullptr;
    int mode = 0;
};
int SLPQuelnodeIPConfig(SlpHandle* handle, const char* serviceType, const char* scope, const char* predicate,
                        std::optional<int>* resultSlot, const IpConfigTexts& texts);

// Sends the request in the handle's send buffer and runs the exchange.
int get_reply(SlpHandle& handle, std::size_t length, ReplyContext& context, const SearchCancel* cancel);
int get_converge_result(SlpHandle& handle, std::size_t length, ReplyContext& context, const SearchCancel* cancel);

// Library-wide 16-bit transaction id.
std::uint16_t NextXid();

// Two PR lists hold the same addresses, compared without case and without
// surrounding blanks.
bool SameResponderList(std::string_view a, std::string_view b);

}  // namespace tavrin
