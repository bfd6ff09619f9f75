#pragma once
// The RAW transport's connection: a SocketHandler and the TCP port of the
// last connection. Owned by one RAWPortInterface; its calls run on that
// transport's worker, Abort on the spooler's thread.

#include <cstdint>

#include "monitor/SocketHandler.h"

namespace velkmon {

class RAWNetwork {
public:
    bool Connect(const WString& host, std::uint16_t port) {
        m_port = port;
        return m_socket.StartConnection(host, port);
    }
    bool Send(const BYTE* data, std::size_t count) { return m_socket.Send(data, count); }
    bool WaitForData(long seconds, long microseconds) { return m_socket.WaitForData(seconds, microseconds); }
    bool Receive(BYTE* buffer, std::size_t size, DWORD& received) { return m_socket.Receive(buffer, size, received); }
    bool Close() { return m_socket.EndConnection(); }
    void Abort() { m_socket.Abort(); }
    void ClearAbort() { m_socket.ClearAbort(); }
    std::uint16_t LastPort() const { return m_port; }

private:
    SocketHandler m_socket;
    std::uint16_t m_port = 0;
};

}  // namespace velkmon
