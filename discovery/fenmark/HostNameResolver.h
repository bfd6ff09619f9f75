#pragma once
// Name lookups for the printer records, behind an interface so tests can
// answer them without a name server. The system's resolver uses
// getaddrinfo and getnameinfo, which are safe from several threads.

#include <optional>
#include <string>

namespace fenmark {

class HostNameResolver {
public:
    virtual ~HostNameResolver() = default;
    // The first IPv4 address of `name`, dotted.
    virtual std::optional<std::string> FirstAddress(const std::string& name) = 0;
    // The name registered for a dotted IPv4 address.
    virtual std::optional<std::string> ReverseName(const std::string& address) = 0;
};

HostNameResolver& SystemResolver();

// Host -> IP address and DNS name, completed through the "LookupCache"
// ini file under its lock (see PrinterService). Failures leave the text
// empty and delete the key "OK" from the section that led to the attempt.
void ResolvePrinterHost(const std::string& host, HostNameResolver& resolver, std::string& ipAddress,
                        std::string& dnsName);

bool IsDottedAddress(const std::string& text);

}  // namespace fenmark
