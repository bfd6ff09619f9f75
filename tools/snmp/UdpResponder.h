#pragma once
// A scripted UDP peer on 127.0.0.1 for what real agents will not do: late,
// duplicate, foreign, empty, truncated or oversized replies. A worker
// thread records every datagram it receives and hands it to the handler,
// which may answer at once; the test can also answer any recorded request
// later, from this port or from another one.

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "tools/snmp/Ber.h"

namespace snmppeer {

class UdpResponder {
public:
    struct Datagram {
        Bytes bytes;
        sockaddr_in from{};
    };
    // Called on the worker thread for each datagram, with its number from
    // 0; answers with the datagrams to send back (none: silence).
    using Handler = std::function<std::vector<Bytes>(const Datagram& request, std::size_t number)>;

    UdpResponder();  // bound to 127.0.0.1 at a free port; silent until a handler is set
    ~UdpResponder();
    UdpResponder(const UdpResponder&) = delete;
    UdpResponder& operator=(const UdpResponder&) = delete;

    std::uint16_t Port() const { return m_port; }
    void SetHandler(Handler handler);

    // Waits up to `timeout` until `count` datagrams have arrived.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout);
    std::vector<Datagram> Requests() const;

    // Sends `bytes` to the source of `to` from this port, or from a port of
    // another socket.
    void ReplyTo(const Datagram& to, const Bytes& bytes);
    void ReplyFromOtherPort(const Datagram& to, const Bytes& bytes);

private:
    void Run(std::stop_token stop);

    int m_fd = -1;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;  // guards m_handler and m_requests; worker and test thread
    std::condition_variable m_arrived;
    Handler m_handler;
    std::vector<Datagram> m_requests;
    std::jthread m_worker;  // declared last: stopped and joined before the rest goes
};

}  // namespace snmppeer
