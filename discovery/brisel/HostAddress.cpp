#include "discovery/brisel/HostAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

namespace brisel {
namespace {

bool LookUp(const std::string& host, in_addr& out) {
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // getaddrinfo, not gethostbyname: several workers resolve at once.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

}  // namespace

bool ReadTargetAddress(const std::string& text, in_addr& out) {
    unsigned parts[4] = {};
    std::size_t part = 0;
    bool digitSeen = false;
    bool dotted = !text.empty();
    for (char c : text) {
        if (c == '.') {
            if (!digitSeen || ++part > 3) {
                dotted = false;
                break;
            }
            digitSeen = false;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
            parts[part] &= 0xFFFFFF;  // only the low byte is used; keep the sum bounded
            digitSeen = true;
        } else {
            dotted = false;
            break;
        }
    }
    if (dotted && part == 3 && digitSeen) {
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
                                       static_cast<std::uint8_t>(parts[2]), static_cast<std::uint8_t>(parts[3])};
        std::memcpy(&out.s_addr, bytes, 4);
        return true;
    }
    // A host name typed by the user; read as numbers it would become
    // 0.0.0.0, which reaches this machine instead.
    return LookUp(text, out);
}

bool ResolveHost(const std::string& host, in_addr& out) {
    if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    return LookUp(host, out);
}

}  // namespace brisel
