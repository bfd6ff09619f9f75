#pragma once
// One TCP client connection of a transport to a print server. Connect,
// send, receive and close run on the transport's worker; Abort may come
// from another thread at any time and makes a call blocked in connect,
// send or receive fail at once: every wait is a poll on the socket and on a
// wake-up descriptor that Abort signals. A descriptor is closed only when
// no call uses it, and only once, so an abort never closes a number that
// has been given to another file meanwhile.
//
// Sends never raise SIGPIPE (MSG_NOSIGNAL); a connect gives up after
// kConnectTimeout; Abort resets the connection (the print server drops a
// job cut short); EndConnection shuts the sending side down and reads what
// the print server still sends until it closes (up to the 10-second
// linger), so unread data never turns the close into a reset that loses
// the end of the job. Every failure is logged and returned as false.
//
// The class-wide values (whether sockets are usable, the size of the
// pieces the transports send) are set by StartUp at library start and
// cleared by CleanUp at unload.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "monitor/WString.h"
#include "platform/win/FileIo.h"

struct in_addr;

namespace velkmon {

// What the system's socket start-up reported; on Linux there is no
// negotiation, so the production values are fixed (see StartUp).
struct SocketStartupReport {
    bool started = true;
    int majorVersion = 1;
    int minorVersion = 1;
    unsigned maxUdpDatagram = 65507;
    bool testSocketCreated = true;
};

class SocketHandler {
public:
    static constexpr std::chrono::seconds kConnectTimeout{20};
    static constexpr std::chrono::seconds kLingerTime{10};
    static constexpr int kDefaultChunkSize = 500;
    static constexpr int kMaxChunkSize = 4096;

    SocketHandler();
    virtual ~SocketHandler();
    SocketHandler(const SocketHandler&) = delete;
    SocketHandler& operator=(const SocketHandler&) = delete;

    // Library start: probes this machine (a test socket can be made).
    static void StartUp();
    // The same steps from a given report (tests of the start-up rules).
    static void StartUp(const SocketStartupReport& report);
    static void CleanUp();
    static bool IsWinSockUsable();
    static int SendChunkSize();

    // A dotted address is used as it is; any other text is resolved to its
    // first IPv4 address. An open connection is aborted first.
    bool StartConnection(const WString& host, std::uint16_t port);
    // All of `count` bytes; false on any failure.
    bool Send(const BYTE* data, std::size_t count);
    // At most `size` bytes; `received` 0 when the peer has closed.
    bool Receive(BYTE* buffer, std::size_t size, DWORD& received);
    // True when data (or an error) is waiting within the time.
    bool WaitForData(long seconds, long microseconds);
    // Whether a connection left idle can no longer carry a request: closed
    // here, closed or reset by the peer, or the peer sent bytes unasked
    // (an error text before it hangs up). Does not wait; logs nothing.
    bool IsDropped();
    bool EndConnection();
    void Abort();
    // Forgets an earlier Abort, so the next StartConnection can run; the
    // owner calls it before it starts a new operation.
    void ClearAbort();

    bool IsClosed() const;

    // Name resolution for tests; null restores the system's.
    using Resolver = std::function<bool(const std::string& host, in_addr& address)>;
    static void SetResolverForTesting(Resolver resolver);

private:
    enum class Wait { Ready, TimedOut, Aborted, Failed };
    // Marks a call as using the descriptor; false (with nothing marked)
    // when the connection is closed.
    bool Enter(int& fd);
    void Leave();
    Wait PollFor(int fd, short events, int timeoutMs);
    void CloseLocked(bool reset);
    void DrainWake();

    mutable std::mutex m_mutex;  // guards the members below; taken by the worker's calls and by Abort
    int m_fd = -1;
    bool m_closed = true;
    bool m_aborted = false;
    int m_callsInside = 0;
    bool m_closeOnLeave = false;
    platform::UniqueFd m_wake;  // eventfd: readable once Abort was called
};

}  // namespace velkmon
