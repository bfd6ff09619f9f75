#pragma once
// Puts IPv4 addresses on one interface of the simulator's own network
// namespace (rtnetlink), so a print server that an IP configuration moved
// answers on its new address; removes the addresses it added when it goes.
// Addresses that were there before are never removed. Needs CAP_NET_ADMIN
// (root in the test's namespace). Not thread-safe: its owner serialises
// the calls.

#include <netinet/in.h>

#include <string>
#include <utility>
#include <vector>

namespace simulator {

class InterfaceAddresses {
public:
    explicit InterfaceAddresses(std::string interfaceName);
    ~InterfaceAddresses();
    InterfaceAddresses(const InterfaceAddresses&) = delete;
    InterfaceAddresses& operator=(const InterfaceAddresses&) = delete;

    const std::string& Interface() const { return m_interface; }

    // True when `address` is on the interface afterwards (added now, or
    // there already); false with `error` otherwise.
    [[nodiscard]] bool Add(const in_addr& address, int prefixLength, std::string& error);

    // The prefix length of a contiguous mask; 32 for any other.
    static int PrefixLength(const in_addr& mask);

private:
    // One rtnetlink request and its acknowledgement: 0 or the negative errno.
    int Request(int type, int flags, const in_addr& address, int prefixLength, std::string& error);

    std::string m_interface;
    std::vector<std::pair<in_addr, int>> m_added;  // address, prefix length
};

}  // namespace simulator
