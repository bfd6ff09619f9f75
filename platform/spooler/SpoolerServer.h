#pragma once
// The daemon's socket: accepts connections on <machine root>/run/
// spooler.sock and serves one request at a time on each, on a thread per
// connection, against the engine. Every caller is who SO_PEERCRED says;
// the engine decides what that caller may do. When a process's last
// connection ends, the handles it left open are closed.

#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>

#include "platform/kernel/Thread.h"
#include "platform/spooler/SpoolerEngine.h"
#include "platform/win/FileIo.h"

namespace platform::spooler {

class SpoolerServer {
public:
    explicit SpoolerServer(SpoolerEngine& engine);
    ~SpoolerServer();  // ends the connections and joins their threads
    SpoolerServer(const SpoolerServer&) = delete;
    SpoolerServer& operator=(const SpoolerServer&) = delete;

    // Binds and listens at `path` (a stale socket there is replaced; the
    // caller holds the daemon's lock). Mode 0666: any local user may
    // connect, and is checked per request.
    [[nodiscard]] DWORD Listen(const std::filesystem::path& path);
    // Accepts until `stop` is asked (seen within a second).
    void Run(std::stop_token stop);

private:
    struct Connection {
        UniqueFd socket;
        std::atomic<bool> done{false};
        platform::Thread thread;
    };
    void Serve(Connection& connection, std::stop_token stop);
    std::string Dispatch(const Caller& caller, std::span<const BYTE> request, bool& malformed);
    void ReapFinished();
    void SessionEnded(std::int32_t pid);

    SpoolerEngine& m_engine;
    UniqueFd m_listener;
    std::filesystem::path m_path;
    std::mutex m_mutex;  // guards m_connections and m_sessions, for the accept thread and connection threads
    std::list<std::unique_ptr<Connection>> m_connections;
    std::map<std::int32_t, int> m_sessions;  // open connections per peer process
};

}  // namespace platform::spooler
