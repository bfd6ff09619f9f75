#include "platform/spooler/SpoolerServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/spooler/PeerCredentials.h"
#include "platform/spooler/SpoolerLog.h"
#include "platform/spooler/Wire.h"

namespace platform::spooler {
namespace {

constexpr std::size_t kMaxConnections = 256;
constexpr std::chrono::milliseconds kStallLimit{30000};

template <typename In, typename Out>
std::string ServeOperation(SpoolerService& service, DWORD (SpoolerService::*operation)(const Caller&, const In&, Out&),
                  const Caller& caller, WireReader& reader, bool& malformed) {
    In input;
    reader(input);
    WireWriter writer;
    if (!reader.Complete()) {
        malformed = true;
        writer(static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
        return std::move(writer.Bytes());
    }
    Out output;
    const DWORD error = (service.*operation)(caller, input, output);
    writer(static_cast<std::uint32_t>(error));
    if (error == ERROR_SUCCESS) writer(output);
    return std::move(writer.Bytes());
}

}  // namespace

SpoolerServer::SpoolerServer(SpoolerEngine& engine) : m_engine(engine) {}

SpoolerServer::~SpoolerServer() {
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& connection : connections) {
        connection->thread.RequestStop();
        // Wakes a thread waiting for the peer; its own descriptor stays
        // open until it has ended.
        ::shutdown(connection->socket.Get(), SHUT_RDWR);
    }
    connections.clear();
    if (!m_path.empty()) ::unlink(m_path.c_str());
}

DWORD SpoolerServer::Listen(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.Valid()) return ErrorFromErrno(errno, ERROR_NOT_ENOUGH_MEMORY);
    ::unlink(text.c_str());
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
    }
    ::chmod(text.c_str(), 0666);
    if (::listen(listener.Get(), 64) != 0) return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
    m_listener = std::move(listener);
    m_path = path;
    return ERROR_SUCCESS;
}

void SpoolerServer::ReapFinished() {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    finished.clear();  // joins threads that have returned
}

void SpoolerServer::Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd entry{m_listener.Get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, 1000);
        ReapFinished();
        if (ready <= 0) continue;
        UniqueFd socket(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket.Valid()) continue;
        std::lock_guard lock(m_mutex);
        if (m_connections.size() >= kMaxConnections) {
            SpoolerLog("SpoolerServer::Run - too many connections, one refused");
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(socket);
        Connection& raw = *connection;
        connection->thread = platform::Thread("spooler connection", [this, &raw](std::stop_token connectionStop) {
            Serve(raw, connectionStop);
            raw.done.store(true);
        });
        m_connections.push_back(std::move(connection));
    }
}

void SpoolerServer::SessionEnded(std::int32_t pid) {
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_sessions.find(pid);
        if (found == m_sessions.end() || --found->second > 0) return;
        m_sessions.erase(found);
    }
    m_engine.CloseSession(pid);
}

void SpoolerServer::Serve(Connection& connection, std::stop_token stop) {
    const std::optional<Caller> caller = PeerOf(connection.socket.Get());
    if (!caller) {
        SpoolerLog("SpoolerServer::Serve - peer credentials unknown, connection refused");
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        ++m_sessions[caller->pid];
    }
    std::vector<BYTE> request;
    while (!stop.stop_requested()) {
        const FrameResult received =
            ReceiveFrame(connection.socket.Get(), request, kMaxFrame, stop, std::nullopt, kStallLimit);
        if (received != FrameResult::Ok) {
            if (received == FrameResult::TooLarge || received == FrameResult::TimedOut ||
                received == FrameResult::Failed) {
                SpoolerLog("SpoolerServer::Serve - bad frame from pid " + std::to_string(caller->pid) +
                           ", connection closed");
            }
            break;
        }
        bool malformed = false;
        const std::string reply = Dispatch(*caller, request, malformed);
        if (SendFrame(connection.socket.Get(), reply, kStallLimit) != FrameResult::Ok) break;
        if (malformed) {
            SpoolerLog("SpoolerServer::Serve - malformed request from pid " + std::to_string(caller->pid) +
                       ", connection closed");
            break;
        }
    }
    SessionEnded(caller->pid);
}

std::string SpoolerServer::Dispatch(const Caller& caller, std::span<const BYTE> request, bool& malformed) {
    WireReader reader(request);
    std::uint32_t operation = 0;
    reader(operation);
    switch (static_cast<Operation>(operation)) {
#define QUILLON_SPOOLER_DISPATCH(name, in, out) \
    case Operation::name: return ServeOperation<in, out>(m_engine, &SpoolerService::name, caller, reader, malformed);
        QUILLON_SPOOLER_OPERATIONS(QUILLON_SPOOLER_DISPATCH)
#undef QUILLON_SPOOLER_DISPATCH
        default: break;
    }
    malformed = true;
    WireWriter writer;
    writer(static_cast<std::uint32_t>(ERROR_NOT_SUPPORTED));
    return std::move(writer.Bytes());
}

}  // namespace platform::spooler
