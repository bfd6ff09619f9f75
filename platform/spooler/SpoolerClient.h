#pragma once
// The spooler daemon as this process sees it: each operation is one request
// and one reply over <machine root>/run/spooler.sock. Connections are
// pooled, one call at a time on each, so threads call in parallel. With no
// daemon listening every call answers RPC_S_SERVER_UNAVAILABLE. A reply is
// awaited without a time-out (a monitor may keep AddPort for as long as
// its dialog is open), but a daemon that goes away ends the wait at once.
// Any thread.

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/spooler/SpoolerService.h"
#include "platform/win/FileIo.h"

namespace platform::spooler {

std::filesystem::path SpoolerSocketPath();

class SpoolerClient final : public SpoolerService {
public:
#define QUILLON_SPOOLER_CLIENT_METHOD(name, in, out) DWORD name(const Caller& caller, const in& input, out& output) override;
    QUILLON_SPOOLER_OPERATIONS(QUILLON_SPOOLER_CLIENT_METHOD)
#undef QUILLON_SPOOLER_CLIENT_METHOD

    // Drops the pooled connections (after a daemon restart, or a change of
    // machine root).
    void Disconnect();

private:
    template <typename In, typename Out>
    DWORD Call(Operation operation, const In& input, Out& output);
    UniqueFd Acquire(DWORD& error);
    void Release(UniqueFd connection);

    std::mutex m_mutex;  // guards m_idle and m_path, for every calling thread
    std::vector<UniqueFd> m_idle;
    std::filesystem::path m_path;  // the socket the idle connections lead to
};

}  // namespace platform::spooler
