#include "discovery/fenmark/HostNameResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <vector>

#include "support/IniFile.h"

namespace fenmark {
namespace {

constexpr const char* kCacheName = "LookupCache";
constexpr const char* kOkKey = "OK";
constexpr DWORD kCacheLockTimeoutMs = 10000;

class SystemHostNameResolver final : public HostNameResolver {
public:
    std::optional<std::string> FirstAddress(const std::string& name) override {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
            return std::nullopt;
        }
        char text[INET_ADDRSTRLEN];
        const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        std::optional<std::string> result;
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) result = text;
        ::freeaddrinfo(found);
        return result;
    }
    std::optional<std::string> ReverseName(const std::string& address) override {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return std::nullopt;
        char host[NI_MAXHOST];
        if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) !=
            0) {
            return std::nullopt;
        }
        return std::string(host);
    }
};

std::string FirstLabel(const std::string& name) { return name.substr(0, name.find('.')); }

bool HasKeys(IniFile& cache, const std::string& section) {
    std::vector<std::string> keys;
    return cache.GetKeys(section, keys) && !keys.empty();
}

}  // namespace

HostNameResolver& SystemResolver() {
    static SystemHostNameResolver resolver;
    return resolver;
}

bool IsDottedAddress(const std::string& text) {
    in_addr ignored{};
    return inet_pton(AF_INET, text.c_str(), &ignored) == 1;
}

void ResolvePrinterHost(const std::string& host, HostNameResolver& resolver, std::string& ipAddress,
                        std::string& dnsName) {
    ipAddress.clear();
    dnsName.clear();
    IniFile cache(kCacheName);
    const bool locked = cache.Lock(kCacheLockTimeoutMs);
    if (!IsDottedAddress(host)) {
        dnsName = FirstLabel(host);
        // Only names the program has seen answer (a section with keys) are
        // looked up, so an unknown network costs no lookups. The full host
        // is asked: its first label alone may not resolve outside its domain.
        if (HasKeys(cache, dnsName)) {
            if (auto address = resolver.FirstAddress(host)) {
                ipAddress = *address;
            } else {
                (void)cache.DeleteKey(dnsName, kOkKey);
            }
        }
    } else {
        ipAddress = host;
        if (HasKeys(cache, host)) {
            bool confirmed = false;
            if (auto name = resolver.ReverseName(host)) {
                const std::string shortName = FirstLabel(*name);
                const auto back = resolver.FirstAddress(shortName);
                if (!shortName.empty() && back && *back == host) {
                    dnsName = shortName;
                    confirmed = true;
                }
            }
            if (!confirmed) (void)cache.DeleteKey(host, kOkKey);
        }
    }
    if (locked) cache.Unlock();
}

}  // namespace fenmark
