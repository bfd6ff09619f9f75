#pragma once
// Hand-built SLP requests for tests of the simulator and of the code that
// meets it: a test asks what the simulated servers announce without the
// suite's user agents, so it does not lean on the code it checks. Requests
// are sent from inside a namespace of the test's own.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/netns/Netns.h"

namespace simlan {

inline constexpr const char* kSlpGroup = "239.255.255.253";
inline constexpr std::uint8_t kSrvRqst = 1;
inline constexpr std::uint8_t kAttrRqst = 6;

// A SrvRqst (service type, scopes, predicate) or an AttrRqst (URL, scopes,
// tags) as a user agent sends it, with the request-multicast flag set (so
// a server without a match stays silent).
std::vector<std::uint8_t> SlpRequest(std::uint8_t function, const std::string& prList, const std::string& first,
                                     const std::string& scopes = "default", const std::string& third = "",
                                     std::uint16_t xid = 0x1234);

// The replies by sender address.
using SlpReplies = std::map<std::string, std::vector<std::uint8_t>>;

// Sends `request` over UDP from `localAddress` (in `ns`) to `destination`
// port 427 (kSlpGroup for multicast) and gathers replies until `expected`
// senders answered, or (expected 0) until `window` passes without one. An
// answer that never comes is what some tests check, so the window bounds
// the wait. Empty `error` on success.
SlpReplies AskUdp(netns::Namespace& ns, const std::string& localAddress, const std::string& destination,
                  const std::vector<std::uint8_t>& request, std::size_t expected, std::chrono::milliseconds window,
                  std::string& error);

// The URLs each server announces (by sender) to one multicast SrvRqst for
// `serviceType` from `localAddress`, gathered for `window` after the last.
std::map<std::string, std::vector<std::string>> AnnouncedUrls(netns::Namespace& ns, const std::string& localAddress,
                                                              const std::string& serviceType,
                                                              std::chrono::milliseconds window, std::string& error);

// Sends `request` over TCP to address:427 and reads one whole reply.
std::optional<std::vector<std::uint8_t>> AskTcp(netns::Namespace& ns, const std::string& address,
                                                const std::vector<std::uint8_t>& request,
                                                std::chrono::milliseconds timeout, std::string& error);

// The URL entries of a SrvRply, the attribute list of an AttrRply; empty
// for anything else or a reply cut short.
std::vector<std::string> ReplyUrls(const std::vector<std::uint8_t>& reply);
std::string ReplyAttributeList(const std::vector<std::uint8_t>& reply);

}  // namespace simlan
