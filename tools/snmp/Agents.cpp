#include "tools/snmp/Agents.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <fstream>
#include <sstream>

#include "tools/snmp/Ber.h"

namespace snmppeer {
namespace {

constexpr const char* kSysName = "1.3.6.1.2.1.1.5.0";
constexpr int kStartAttempts = 5;  // a free port may be taken before the agent binds it
constexpr auto kSnmpSimStartTimeout = std::chrono::seconds(30);
constexpr auto kSnmpdStartTimeout = std::chrono::seconds(10);

class UdpSocket {
public:
    UdpSocket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

bool ToAddress(const std::string& address, std::uint16_t port, sockaddr_in& out) {
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

bool WriteFile(const std::filesystem::path& file, const std::string& text, std::string& error) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        error = "cannot write " + file.string();
        return false;
    }
    ::chmod(file.c_str(), 0644);
    return true;
}

// A name no other agent of this machine has.
std::string UniqueSysName() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return "quillon-agent-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(random());
}

// Waits until our agent answers, or its process ended, or the time is up.
bool WaitReady(netns::ChildProcess& process, const std::string& address, std::uint16_t port,
               const std::string& community, const std::string& sysName,
               std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (process.Wait(std::chrono::milliseconds(0))) return false;
        if (ProbeAgent(address, port, community, sysName, std::chrono::milliseconds(200))) {
            return !process.Wait(std::chrono::milliseconds(0));
        }
    }
    return false;
}

std::string Tail(const std::string& text) { return text.size() > 2000 ? text.substr(text.size() - 2000) : text; }

}  // namespace

std::uint16_t FreeUdpPort(const std::string& address) {
    UdpSocket socket;
    sockaddr_in local{};
    if (socket.Fd() < 0 || !ToAddress(address, 0, local)) return 0;
    if (::bind(socket.Fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 0;
    socklen_t length = sizeof local;
    if (::getsockname(socket.Fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

std::string FindProgram(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::istringstream in(path);
        std::string folder;
        while (std::getline(in, folder, ':')) folders.push_back(folder);
    }
    folders.insert(folders.end(), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    for (const auto& folder : folders) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

std::optional<std::vector<std::uint8_t>> ExchangeDatagram(const std::string& address, std::uint16_t port,
                                                          const std::vector<std::uint8_t>& datagram,
                                                          std::chrono::milliseconds timeout) {
    UdpSocket socket;
    sockaddr_in agent{};
    if (socket.Fd() < 0 || !ToAddress(address, port, agent)) return std::nullopt;
    if (::connect(socket.Fd(), reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0) return std::nullopt;
    if (::send(socket.Fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0) return std::nullopt;
    pollfd entry{socket.Fd(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::vector<std::uint8_t> buffer(65536);
    const ssize_t count = ::recv(socket.Fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(count));
    return buffer;
}

bool ProbeAgent(const std::string& address, std::uint16_t port, const std::string& community,
                const std::string& sysName, std::chrono::milliseconds timeout) {
    const auto reply =
        ExchangeDatagram(address, port, Message(0, community, 0xA0, 1, 0, 0, {{kSysName, Null()}}), timeout);
    return reply && std::search(reply->begin(), reply->end(), sysName.begin(), sysName.end()) != reply->end();
}

std::optional<AgentFolder> AgentFolder::Make(std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillon-snmp-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a folder from " + pattern;
        return std::nullopt;
    }
    ::chmod(pattern.c_str(), 0755);
    return AgentFolder(pattern);
}

AgentFolder::AgentFolder(AgentFolder&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }

AgentFolder::~AgentFolder() {
    if (m_path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

SnmpSimAgent::SnmpSimAgent(AgentFolder folder, netns::ChildProcess process, std::string address, std::uint16_t port)
    : m_folder(std::move(folder)), m_process(std::move(process)), m_address(std::move(address)), m_port(port) {}

SnmpSimAgent::~SnmpSimAgent() {
    if (!m_process.Signal(SIGTERM, std::chrono::seconds(5))) m_process.Signal(SIGKILL, std::chrono::seconds(5));
}

std::unique_ptr<SnmpSimAgent> SnmpSimAgent::Start(const PrintServerSnmp& server, const std::string& community,
                                                  std::string& error, const std::string& address) {
    return StartWithRecords(SnmprecText(server), community, error, address);
}

std::unique_ptr<SnmpSimAgent> SnmpSimAgent::StartWithRecords(const std::string& snmprec, const std::string& community,
                                                             std::string& error, const std::string& address) {
    const std::string program = FindProgram("snmpsimd");
    const std::string env = FindProgram("env");
    if (program.empty() || env.empty()) {
        error = "snmpsimd is not installed (Debian package snmpsim)";
        return nullptr;
    }
    // A community naming a file must be a plain name.
    if (community.empty() || community.find('/') != std::string::npos || community[0] == '.') {
        error = "community unfit for a data file name";
        return nullptr;
    }
    auto folder = AgentFolder::Make(error);
    if (!folder) return nullptr;
    const auto data = folder->Path() / "data";
    const auto cache = folder->Path() / "cache";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(cache);
    ::chmod(data.c_str(), 0755);
    // snmpsim refuses to run as root; it then runs as nobody, who builds the
    // index in the cache.
    ::chmod(cache.c_str(), 0777);
    // sysName.0 sorts before every object of the print server.
    const std::string sysName = UniqueSysName();
    if (!WriteFile(data / (community + ".snmprec"), std::string(kSysName) + "|4|" + sysName + "\n" + snmprec, error)) {
        return nullptr;
    }

    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const std::uint16_t port = FreeUdpPort(address);
        if (port == 0) {
            error = "no free UDP port on " + address;
            return nullptr;
        }
        std::vector<std::string> argv = {env,
                                         "HOME=" + folder->Path().string(),
                                         program,
                                         "--data-dir=" + data.string(),
                                         "--cache-dir=" + cache.string(),
                                         "--agent-udpv4-endpoint=" + address + ":" + std::to_string(port),
                                         "--logging-method=stdout"};
        if (::geteuid() == 0) {
            argv.push_back("--process-user=nobody");
            argv.push_back("--process-group=nogroup");
        }
        auto process = netns::ChildProcess::Start(argv);
        if (!process) {
            error = "cannot start " + program;
            return nullptr;
        }
        if (WaitReady(*process, address, port, community, sysName, kSnmpSimStartTimeout)) {
            return std::unique_ptr<SnmpSimAgent>(new SnmpSimAgent(std::move(*folder), std::move(*process), address, port));
        }
        error = "snmpsimd did not answer on " + address + ":" + std::to_string(port) + ": " + Tail(process->Output());
        if (!process->Signal(SIGTERM, std::chrono::seconds(5))) process->Signal(SIGKILL, std::chrono::seconds(5));
    }
    return nullptr;
}

SnmpdAgent::SnmpdAgent(AgentFolder folder, netns::ChildProcess process, std::uint16_t port)
    : m_folder(std::move(folder)), m_process(std::move(process)), m_port(port) {}

SnmpdAgent::~SnmpdAgent() {
    if (!m_process.Signal(SIGTERM, std::chrono::seconds(5))) m_process.Signal(SIGKILL, std::chrono::seconds(5));
}

std::unique_ptr<SnmpdAgent> SnmpdAgent::Start(const std::string& community, const std::vector<Override>& overrides,
                                              std::string& error) {
    const std::string program = FindProgram("snmpd");
    const std::string env = FindProgram("env");
    if (program.empty() || env.empty()) {
        error = "snmpd is not installed (Debian package snmpd)";
        return nullptr;
    }
    auto folder = AgentFolder::Make(error);
    if (!folder) return nullptr;
    const std::string sysName = UniqueSysName();
    std::string config = "rocommunity " + community + " 127.0.0.1\nsysName " + sysName + "\n";
    for (const auto& line : overrides) config += "override " + line.oid + " " + line.type + " " + line.value + "\n";
    const auto configFile = folder->Path() / "snmpd.conf";
    if (!WriteFile(configFile, config, error)) return nullptr;
    const auto persistent = folder->Path() / "persistent";
    std::filesystem::create_directories(persistent);

    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const std::uint16_t port = FreeUdpPort();
        if (port == 0) {
            error = "no free UDP port";
            return nullptr;
        }
        // -C: no configuration but ours; MIBS empty: no MIB files are needed.
        const std::vector<std::string> argv = {env,
                                               "SNMP_PERSISTENT_DIR=" + persistent.string(),
                                               "MIBS=",
                                               "HOME=" + folder->Path().string(),
                                               program,
                                               "-f",
                                               "-C",
                                               "-c",
                                               configFile.string(),
                                               "-Lf",
                                               (folder->Path() / "snmpd.log").string(),
                                               "-p",
                                               (folder->Path() / "snmpd.pid").string(),
                                               "udp:127.0.0.1:" + std::to_string(port)};
        auto process = netns::ChildProcess::Start(argv);
        if (!process) {
            error = "cannot start " + program;
            return nullptr;
        }
        if (WaitReady(*process, "127.0.0.1", port, community, sysName, kSnmpdStartTimeout)) {
            return std::unique_ptr<SnmpdAgent>(new SnmpdAgent(std::move(*folder), std::move(*process), port));
        }
        std::ifstream log(folder->Path() / "snmpd.log");
        std::stringstream text;
        text << log.rdbuf();
        error = "snmpd did not answer on port " + std::to_string(port) + ": " + Tail(process->Output() + text.str());
        if (!process->Signal(SIGTERM, std::chrono::seconds(5))) process->Signal(SIGKILL, std::chrono::seconds(5));
    }
    return nullptr;
}

}  // namespace snmppeer
