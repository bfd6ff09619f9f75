#pragma once
// The class library's socket start-up and the datagram socket that a
// program's start-up creates to learn whether networking works. The socket
// is bound to port 0 of every local address and never sends.

#include "platform/ui/AfxTypes.h"

inline constexpr int SOCK_STREAM_TYPE = 1;
inline constexpr int SOCK_DGRAM_TYPE = 2;
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;

// Sockets need no start-up here; TRUE.
BOOL AfxSocketInit();

class CAsyncSocket {
public:
    CAsyncSocket() = default;
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // A socket of `type` (SOCK_DGRAM_TYPE or SOCK_STREAM_TYPE) bound to
    // `port` of `address` (nullptr: every address). The event mask is
    // kept for the shape of the call; nothing is delivered. FALSE, with
    // the reason as the last error, when it cannot be made.
    BOOL Create(UINT port = 0, int type = SOCK_STREAM_TYPE, long events = 63, const char* address = nullptr);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
