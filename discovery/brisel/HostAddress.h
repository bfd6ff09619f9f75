#pragma once
// Turning the host texts Brisel is given into IPv4 addresses.

#include <netinet/in.h>

#include <string>

namespace brisel {

// A target address: four "."-separated decimal numbers give their low
// bytes ("10.0.0.300" is 10.0.0.44); any other text is looked up as a host
// name (first IPv4 address). False when neither gives an address.
bool ReadTargetAddress(const std::string& text, in_addr& out);

// A URL's host: a dotted IPv4 address or a name (first IPv4 address).
bool ResolveHost(const std::string& host, in_addr& out);

}  // namespace brisel
