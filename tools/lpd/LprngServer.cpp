#include "tools/lpd/LprngServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/BuildTree.h"

namespace lprng {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLpd = "/usr/sbin/lpd";
constexpr const char* kLpr = "/usr/bin/lpr";
constexpr const char* kSystemConfig = "/etc/lprng/lpd.conf";
// LPRng's daemon drops to this user for its spool work.
constexpr const char* kDaemonUser = "daemon";

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file);
}

bool OwnByDaemon(const std::filesystem::path& folder) {
    const passwd* user = ::getpwnam(kDaemonUser);
    if (user == nullptr) return false;
    bool owned = ::chown(folder.c_str(), user->pw_uid, user->pw_gid) == 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        owned = ::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid) == 0 && owned;
    }
    return owned && !error;
}

// Whether 127.0.0.1:515 accepts a connection on this thread's network.
bool Accepts() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(LprngServer::kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

std::optional<std::string> WhyUnavailable() {
    if (auto why = netns::WhyNamespacesUnavailable()) return why;
    if (::access(kLpd, X_OK) != 0 || ::access(kLpr, X_OK) != 0 || ::access(kSystemConfig, R_OK) != 0) {
        return "LPRng is not installed (Debian package lprng; scripts/deps installs it)";
    }
    if (::getpwnam(kDaemonUser) == nullptr) return "there is no user daemon for LPRng's lpd";
    if (::access(platform::testing::BuildProgram("lprng-run").c_str(), X_OK) != 0) {
        return "lprng-run is not built";
    }
    return std::nullopt;
}

LprngServer::LprngServer(std::vector<std::string> queues) : m_queues(std::move(queues)) {}

LprngServer::~LprngServer() {
    Stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

std::filesystem::path LprngServer::OutputFile(const std::string& queue) const {
    return m_folder / "out" / (queue + ".bin");
}

bool LprngServer::WriteConfiguration(std::string& error) {
    // Outside any test's private root: lpd's user must reach the folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-lprng-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make the server's folder";
        return false;
    }
    m_folder = pattern;
    std::error_code made;
    for (const char* sub : {"spool", "out", "tmp"}) std::filesystem::create_directories(m_folder / sub, made);
    const std::string f = m_folder.string();
    std::string config;
    config += "lpd_port=" + std::to_string(kPort) + "\n";
    config += "lpd_listen_port=127.0.0.1%" + std::to_string(kPort) + "\n";
    config += "lockfile=" + f + "/lpd.lock\n";
    config += "printcap_path=" + f + "/printcap\n";
    config += "lpd_printcap_path=" + f + "/printcap\n";
    config += "perms_path=" + f + "/lpd.perms\n";
    config += "unix_socket_path=off\n";
    config += "server_tmp_dir=" + f + "/tmp\n";
    config += "default_tmp_dir=" + f + "/tmp\n";
    config += "user=" + std::string(kDaemonUser) + "\ngroup=" + kDaemonUser + "\n";
    std::string printcap;
    for (const auto& queue : m_queues) {
        std::filesystem::create_directories(m_folder / "spool" / queue, made);
        WriteText(OutputFile(queue), "");
        // A file as the device, no banner, no size limit.
        printcap += queue + ":\\\n  :sd=" + f + "/spool/" + queue + ":\\\n  :lp=" + OutputFile(queue).string() +
                    ":\\\n  :sh:mx=0:\n";
    }
    if (made || !WriteText(ConfigFile(), config) || !WriteText(m_folder / "printcap", printcap) ||
        !WriteText(m_folder / "lpd.perms", "DEFAULT ACCEPT\n") || !WriteText(m_folder / "lpd.log", "")) {
        error = "cannot write the configuration in " + f;
        return false;
    }
    // The folder itself stays searchable: the parent's temporary folder is
    // shared, the daemon works inside.
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
    if (!OwnByDaemon(m_folder)) {
        error = "cannot give " + f + " to the user " + kDaemonUser;
        return false;
    }
    return true;
}

bool LprngServer::Start(netns::Namespace& ns, std::string& error) {
    if (auto why = WhyUnavailable()) {
        error = *why;
        return false;
    }
    if (m_folder.empty() && !WriteConfiguration(error)) return false;
    auto daemon = ns.Start({platform::testing::BuildProgram("lprng-run").string(), ConfigFile().string(), kLpd, "-F",
                            "-L", (m_folder / "lpd.log").string()});
    if (!daemon) {
        error = "cannot start lpd";
        return false;
    }
    m_daemon.emplace(std::move(*daemon));
    bool accepting = false;
    const bool inside = ns.RunInside([&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!accepting && std::chrono::steady_clock::now() < deadline) {
            accepting = Accepts();
            if (!accepting) std::this_thread::sleep_for(50ms);
        }
    });
    if (!inside || !accepting) {
        error = "lpd does not listen on 127.0.0.1:515: " + m_daemon->Output() + " " + Log();
        Stop();
        return false;
    }
    return true;
}

void LprngServer::Stop() {
    if (m_daemon) {
        // lpd ends the servers it forked when it ends.
        m_daemon->Signal(SIGTERM, 10s);
        m_daemon.reset();
    }
}

std::uint64_t LprngServer::OutputSize(const std::string& queue) const {
    std::error_code error;
    const auto size = std::filesystem::file_size(OutputFile(queue), error);
    return error ? 0 : size;
}

std::string LprngServer::Output(const std::string& queue) const { return ReadAll(OutputFile(queue)); }

bool LprngServer::WaitForOutput(const std::string& queue, std::uint64_t size, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint64_t last = ~std::uint64_t{0};
    for (;;) {
        const std::uint64_t now = OutputSize(queue);
        // At the size, and no longer growing: a longer output shows too.
        if (now >= size && now == last && QueuedJobs(queue) == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        last = now;
        std::this_thread::sleep_for(100ms);
    }
}

bool LprngServer::ClearOutput(const std::string& queue) const {
    std::error_code error;
    std::filesystem::resize_file(OutputFile(queue), 0, error);
    return !error;
}

std::size_t LprngServer::QueuedJobs(const std::string& queue) const {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder / "spool" / queue, error)) {
        if (entry.path().filename().string().rfind("cfA", 0) == 0) ++count;
    }
    return count;
}

std::string LprngServer::Log() const { return m_folder.empty() ? std::string() : ReadAll(m_folder / "lpd.log"); }

std::optional<int> LprngServer::Lpr(netns::Namespace& ns, const std::string& queue, const std::filesystem::path& file,
                                    std::chrono::milliseconds timeout, std::string* output) const {
    return netns::RunProgram({platform::testing::BuildProgram("lprng-run").string(), ConfigFile().string(), kLpr,
                              "-P", queue + "@127.0.0.1", "-b", file.string()},
                             timeout, output, ns.Path());
}

}  // namespace lprng
