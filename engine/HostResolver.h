#pragma once
// The system's name service, as the engine uses it: the first IPv4 address
// of a name and the official name of an IPv4 address. The system resolver
// uses getaddrinfo and getnameinfo, which are safe to call from several
// threads at once (the old gethostby* calls hand out shared static storage).
// Tests install a resolver with tables of their own.

#include <optional>
#include <string>
#include <string_view>

class HostResolver {
public:
    virtual ~HostResolver() = default;
    // The first IPv4 address of `name` in dotted decimal; empty when it has
    // none. May block as long as the resolver takes.
    virtual std::optional<std::string> AddressOf(std::string_view name) = 0;
    // The official (fully qualified) name of the IPv4 address `dotted`;
    // empty when there is none. `dotted` must be four decimal parts.
    virtual std::optional<std::string> NameOf(std::string_view dotted) = 0;

    // The resolver in use: the system's unless a test installed another.
    static HostResolver& Current();
    // Installs `resolver` (not owned; nullptr restores the system's). Call
    // before other threads resolve.
    static void SetForTesting(HostResolver* resolver);

    // Whether `text` is an IPv4 address as inet_addr takes it (also the
    // short and hexadecimal forms), except 255.255.255.255, which inet_addr
    // cannot tell from its failure value and so treats as a name.
    static bool IsInetAddr(std::string_view text);
    // Four decimal parts 0-255 exactly (inet_pton's form); the form in which
    // addresses are compared and stored.
    static bool IsDottedQuad(std::string_view text);
};
