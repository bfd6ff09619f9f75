#include "platform/spooler/SpoolerClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/spooler/SpoolerLog.h"
#include "platform/spooler/WinSpool.h"
#include "platform/spooler/Wire.h"
#include "platform/win/MachineRoot.h"

namespace platform::spooler {
namespace {

constexpr std::chrono::milliseconds kStallLimit{30000};
constexpr std::chrono::milliseconds kConnectLimit{5000};
constexpr std::size_t kMaxIdle = 8;

// An idle pooled connection the daemon closed (it restarted) reads as
// readable or hung up; such a connection is dropped before use.
bool StillOpen(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

}  // namespace

std::filesystem::path SpoolerSocketPath() { return FolderPath(Folder::Run) / "spooler.sock"; }

UniqueFd SpoolerClient::Acquire(DWORD& error) {
    const std::filesystem::path path = SpoolerSocketPath();
    {
        std::lock_guard lock(m_mutex);
        if (path != m_path) {
            m_idle.clear();
            m_path = path;
        }
        while (!m_idle.empty()) {
            UniqueFd connection = std::move(m_idle.back());
            m_idle.pop_back();
            if (StillOpen(connection.Get())) return connection;
        }
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) {
        SpoolerLog("SpoolerClient::Acquire - socket path too long: " + text);
        error = RPC_S_SERVER_UNAVAILABLE;
        return {};
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection.Valid()) {
        error = ErrorFromErrno(errno, ERROR_NOT_ENOUGH_MEMORY);
        return {};
    }
    // Documents travel in pieces of a few MiB; a send buffer that holds one
    // saves a round of wake-ups per piece (the kernel caps what it grants).
    const int bufferSize = static_cast<int>(kMaxWriteChunk);
    ::setsockopt(connection.Get(), SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));
    const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
    for (;;) {
        if (::connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
        if (errno == EINTR) continue;
        // A full backlog (EAGAIN) clears as the daemon accepts; anything
        // else means no daemon listens.
        if (errno != EAGAIN || std::chrono::steady_clock::now() > deadline) {
            error = RPC_S_SERVER_UNAVAILABLE;
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return connection;
}

void SpoolerClient::Release(UniqueFd connection) {
    std::lock_guard lock(m_mutex);
    if (m_idle.size() < kMaxIdle && SpoolerSocketPath() == m_path) m_idle.push_back(std::move(connection));
}

void SpoolerClient::Disconnect() {
    std::lock_guard lock(m_mutex);
    m_idle.clear();
}

template <typename In, typename Out>
DWORD SpoolerClient::Call(Operation operation, const In& input, Out& output) {
    DWORD error = ERROR_SUCCESS;
    UniqueFd connection = Acquire(error);
    if (!connection.Valid()) return error;
    WireWriter writer;
    writer(static_cast<std::uint32_t>(operation));
    writer(input);
    if (writer.Bytes().size() > kMaxFrame) return ERROR_INVALID_PARAMETER;
    if (SendFrame(connection.Get(), writer.Bytes(), kStallLimit) != FrameResult::Ok) return RPC_S_SERVER_UNAVAILABLE;
    std::vector<BYTE> reply;
    const FrameResult received = ReceiveFrame(connection.Get(), reply, kMaxFrame, {}, std::nullopt, kStallLimit);
    if (received != FrameResult::Ok) return RPC_S_SERVER_UNAVAILABLE;
    WireReader reader(reply);
    std::uint32_t answer = 0;
    reader(answer);
    if (answer == ERROR_SUCCESS) reader(output);
    if (!reader.Complete()) {
        SpoolerLog("SpoolerClient::Call - malformed reply");
        return RPC_S_SERVER_UNAVAILABLE;
    }
    Release(std::move(connection));
    return answer;
}

#define QUILLON_SPOOLER_CLIENT_DEFINE(name, in, out)                                   \
    DWORD SpoolerClient::name(const Caller&, const in& input, out& output) {           \
        return Call(Operation::name, input, output);                                   \
    }
QUILLON_SPOOLER_OPERATIONS(QUILLON_SPOOLER_CLIENT_DEFINE)
#undef QUILLON_SPOOLER_CLIENT_DEFINE

}  // namespace platform::spooler
