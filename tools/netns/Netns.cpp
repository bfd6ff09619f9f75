#include "tools/netns/Netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace netns {
namespace {

constexpr auto kIpTimeout = std::chrono::seconds(30);
constexpr const char* kNamePrefix = "qt-";

std::string IpProgram() {
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    return "/usr/sbin/ip";
}

bool RunIp(std::vector<std::string> args) {
    args.insert(args.begin(), IpProgram());
    const auto code = RunProgram(args, kIpTimeout);
    return code && *code == 0;
}

std::atomic<int> g_labCounter{0};

// A namespace called qt-<label>-<pid>-<n> whose process is gone was left
// behind by a crashed test; remove it.
void ReapStaleNamespaces() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kNamePrefix, 0) != 0) continue;
        const auto last = name.rfind('-');
        if (last == std::string::npos || last == 0) continue;
        const auto beforeLast = name.rfind('-', last - 1);
        if (beforeLast == std::string::npos) continue;
        const std::string pidText = name.substr(beforeLast + 1, last - beforeLast - 1);
        char* end = nullptr;
        const long pid = std::strtol(pidText.c_str(), &end, 10);
        if (end == pidText.c_str() || *end != '\0' || pid <= 0) continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) RunIp({"netns", "delete", name});
    }
}

}  // namespace

std::optional<std::string> WhyNamespacesUnavailable() {
    if (::geteuid() != 0) return "needs root to make network namespaces";
    if (::access(IpProgram().c_str(), X_OK) != 0) return "iproute2's ip is not installed";
    static const bool works = [] {
        const std::string name = std::string(kNamePrefix) + "probe-" + std::to_string(::getpid()) + "-0";
        if (!RunIp({"netns", "add", name})) return false;
        RunIp({"netns", "delete", name});
        return true;
    }();
    if (!works) return "cannot make a network namespace here (ip netns add failed)";
    return std::nullopt;
}

Namespace::~Namespace() { RunIp({"netns", "delete", m_name}); }

bool Namespace::Ip(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-n", m_name};
    all.insert(all.end(), args.begin(), args.end());
    return RunIp(all);
}

bool Namespace::IpBatch(const std::vector<std::string>& lines) {
    char path[] = "/tmp/quillon-ipbatch-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return false;
    ::close(fd);
    {
        std::ofstream out(path);
        for (const auto& line : lines) out << line << '\n';
    }
    const bool ok = Ip({"-batch", path});
    ::unlink(path);
    return ok;
}

std::optional<ChildProcess> Namespace::Start(const std::vector<std::string>& argv) {
    return ChildProcess::Start(argv, Path());
}

bool Namespace::RunInside(const std::function<void()>& work) {
    const int fd = ::open(Path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool entered = false;
    // setns changes only the calling thread, so the test's own thread stays
    // where it was; a fresh thread enters and carries the work.
    std::jthread inside([&] {
        entered = ::setns(fd, CLONE_NEWNET) == 0;
        if (entered) work();
    });
    inside.join();
    ::close(fd);
    return entered;
}

Lab::Lab(std::string_view label) {
    ReapStaleNamespaces();
    std::string clean;
    for (char c : label) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) clean += c;
        if (clean.size() >= 24) break;
    }
    m_prefix = std::string(kNamePrefix) + clean + std::to_string(g_labCounter.fetch_add(1)) + "-" +
               std::to_string(::getpid()) + "-";
}

Lab::~Lab() {
    // Namespaces go in reverse order; their veth ends go with them.
    while (!m_namespaces.empty()) m_namespaces.pop_back();
}

Namespace* Lab::AddNamespace(std::string_view role) {
    (void)role;  // the role only helps a person reading `ip netns list`; the counter keeps names unique
    const std::string name = m_prefix + std::to_string(m_counter++);
    if (!RunIp({"netns", "add", name})) return nullptr;
    auto ns = std::unique_ptr<Namespace>(new Namespace(name));
    if (!ns->Ip({"link", "set", "lo", "up", "multicast", "on"})) return nullptr;
    m_namespaces.push_back(std::move(ns));
    return m_namespaces.back().get();
}

bool Lab::Link(Namespace& a, const std::string& interfaceA, const std::string& addressA, Namespace& b,
               const std::string& interfaceB, const std::string& addressB) {
    if (!RunIp({"link", "add", interfaceA, "netns", a.Name(), "type", "veth", "peer", "name", interfaceB, "netns",
                b.Name()})) {
        return false;
    }
    for (auto [ns, dev, address] : {std::tuple{&a, &interfaceA, &addressA}, std::tuple{&b, &interfaceB, &addressB}}) {
        if (!ns->IpBatch({"addr add " + *address + " dev " + *dev, "link set " + *dev + " up multicast on",
                          "route add 224.0.0.0/4 dev " + *dev})) {
            return false;
        }
    }
    return true;
}

bool Lab::AddAddresses(Namespace& ns, const std::string& interfaceName, const std::vector<std::string>& addresses) {
    std::vector<std::string> lines;
    lines.reserve(addresses.size());
    for (const auto& address : addresses) lines.push_back("addr add " + address + " dev " + interfaceName);
    return ns.IpBatch(lines);
}

}  // namespace netns
