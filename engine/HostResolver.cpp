#include "engine/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

namespace {

class SystemResolver final : public HostResolver {
public:
    std::optional<std::string> AddressOf(std::string_view name) override {
        const std::string host(name);
        if (host.empty() || host.find('\0') != std::string::npos) return std::nullopt;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* result = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return std::nullopt;
        std::optional<std::string> address;
        for (const addrinfo* entry = result; entry != nullptr && !address; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) address = text;
        }
        freeaddrinfo(result);
        return address;
    }

    std::optional<std::string> NameOf(std::string_view dotted) override {
        if (!IsDottedQuad(dotted)) return std::nullopt;
        sockaddr_in in{};
        in.sin_family = AF_INET;
        if (inet_pton(AF_INET, std::string(dotted).c_str(), &in.sin_addr) != 1) return std::nullopt;
        char name[NI_MAXHOST] = {};
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, name, sizeof name, nullptr, 0,
                        NI_NAMEREQD) != 0) {
            return std::nullopt;
        }
        return std::string(name);
    }
};

SystemResolver g_systemResolver;
std::atomic<HostResolver*> g_resolver{nullptr};

}  // namespace

HostResolver& HostResolver::Current() {
    HostResolver* installed = g_resolver.load();
    return installed != nullptr ? *installed : g_systemResolver;
}

void HostResolver::SetForTesting(HostResolver* resolver) { g_resolver.store(resolver); }

bool HostResolver::IsInetAddr(std::string_view text) {
    const std::string copy(text);
    if (copy.find('\0') != std::string::npos) return false;
    in_addr address{};
    if (inet_aton(copy.c_str(), &address) == 0) return false;
    return address.s_addr != INADDR_NONE;
}

bool HostResolver::IsDottedQuad(std::string_view text) {
    if (text.size() > 15) return false;
    const std::string copy(text);
    in_addr address{};
    return copy.find('\0') == std::string::npos && inet_pton(AF_INET, copy.c_str(), &address) == 1;
}
