#pragma once
// An in-process NetBIOS network for tests. Segments are LANA numbers:
// stations attached to the same LANA number hear each other. Each station
// is a NetbiosProvider with its own name table, sessions and resources per
// LANA; bind a thread to it (ScopedNetbiosBinding) or make it the process
// default, then call Netbios().
//
// Semantics (deterministic; nothing is lost unless a fault says so):
// - Names are 16 bytes. A unique name held by another station of the
//   segment, or a group/unique clash, gives NRC_INUSE; a name this station
//   already holds NRC_DUPNAME. Deleting a name with a session open gives
//   NRC_ACTSES and frees it when its last session ends.
// - A datagram (at most `maxDatagram` bytes, NRC_BUFLEN above) reaches every
//   station holding the name, the sender too, through that station's oldest
//   pending NCBDGRECV for the name's number (or 0xFF); with none pending it
//   is dropped, as NetBIOS does. Broadcasts go to pending NCBDGRECVBC.
// - NCBCALL pairs with the oldest NCBLISTEN for that name (call name "*" or
//   the caller); none pending gives NRC_NOCALL. Each NCBSEND is one message
//   (at most `maxSessionMessage` bytes); a receive with a short buffer gets
//   NRC_INCOMP and the rest on the next receive. A send waits while the
//   peer holds `sendWindow` unreceived messages.
// - ncb_rto/ncb_sto of CALL/LISTEN time the session's receives and sends in
//   `timeoutUnit`s (500 ms on Windows): NRC_CMDTMO; a timed-out send aborts
//   the session (NRC_SABORT for both sides afterwards).
// - NCBHANGUP completes the session's pending commands with NRC_SCLOSED;
//   the peer reads what was queued, then NRC_SCLOSED. NCBCANCEL completes
//   its target with NRC_CMDCAN (NRC_CANOCCR when none is pending); a
//   cancelled send aborts the session. NCBRESET drops the station's names
//   and sessions on the LANA and cancels its pending commands there.
// - ASYNCH completions are delivered on the network's thread: ncb_event
//   (reset on acceptance) is signalled, or ncb_post called with the thread
//   bound to the submitting station.
//
// Thread use: everything is safe from any thread. Destroying the network
// cancels every pending command (NRC_CMDCAN), waits for the callers to
// leave and joins its thread; stations die with it.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/netbios/NetbiosProvider.h"

namespace platform {

using NetbiosName = std::array<UCHAR, NCBNAMSZ>;

// `text` cut to 16 bytes and blank-padded.
NetbiosName MakeNetbiosName(std::string_view text);
// The 16 bytes as text, trailing blanks kept.
std::string NetbiosNameText(const UCHAR (&name)[NCBNAMSZ]);

class SimulatedNetwork;

class SimulatedStation final : public NetbiosProvider {
public:
    UCHAR Submit(NCB& ncb) override;
    const std::string& Name() const { return m_name; }

private:
    friend class SimulatedNetwork;
    SimulatedStation(SimulatedNetwork& network, std::string name) : m_network(network), m_name(std::move(name)) {}
    SimulatedNetwork& m_network;
    std::string m_name;
};

class SimulatedNetwork {
public:
    struct Options {
        std::chrono::milliseconds timeoutUnit{500};
        // NRC_ENVNOTDEF for every command (but ENUM, RESET, CANCEL) on a
        // LANA the station has not reset.
        bool requireReset = false;
        WORD maxDatagram = 512;
        WORD maxSessionMessage = 65535;
        std::size_t sendWindow = 2;
        // Used when NCBRESET asks for 0 sessions or names.
        UCHAR defaultSessions = 16;
        UCHAR defaultNames = 16;
    };

    // One finished command, in completion order.
    struct TraceEntry {
        std::string station;
        UCHAR command = 0;  // with ASYNCH as submitted
        UCHAR lana = 0;
        UCHAR lsn = 0;
        UCHAR num = 0;
        std::string name;      // ncb_name, 16 bytes
        std::string callName;  // ncb_callname, 16 bytes
        WORD length = 0;
        UCHAR retcode = 0;
    };

    SimulatedNetwork();
    explicit SimulatedNetwork(Options options);
    ~SimulatedNetwork();
    SimulatedNetwork(const SimulatedNetwork&) = delete;
    SimulatedNetwork& operator=(const SimulatedNetwork&) = delete;

    // A station on the segments `lanas`, with the hardware address NCBASTAT
    // reports. Names of stations are unique; the reference lives as long as
    // the network.
    SimulatedStation& AddStation(const std::string& name, std::vector<UCHAR> lanas,
                                 std::array<UCHAR, 6> address = {});

    // Fault injection.
    // The next `count` commands `command` of `station` fail at once with
    // `retcode` (0 for all stations: pass an empty name).
    void FailNext(const std::string& station, UCHAR command, UCHAR retcode, int count = 1);
    // Drops the next `count` datagrams or broadcasts sent on any segment.
    void DropDatagrams(int count);
    // Calls wait this long before they look for a listener (cancellable).
    void SetCallDelay(std::chrono::milliseconds delay);
    // Session messages reach the peer this long after the send completes.
    void SetDeliveryDelay(std::chrono::milliseconds delay);
    // Ends the session `lsn` of `station` on `lana` abnormally: both sides'
    // pending and later commands on it get NRC_SABORT. False if no such
    // session.
    bool AbortSession(const std::string& station, UCHAR lana, UCHAR lsn);
    // A phantom holder of the unique `name` on the segment `lana`, so that a
    // station's add of it is refused as a duplicate on the network.
    void ClaimName(UCHAR lana, std::string_view name);

    // Observation.
    std::vector<TraceEntry> Trace() const;
    void ClearTrace();
    // Waits (real time, up to `timeout`) until `station` has at least
    // `count` commands `command` pending; lets a test send only once the
    // peer listens.
    bool WaitForPending(const std::string& station, UCHAR command, std::size_t count,
                        std::chrono::milliseconds timeout);
    std::size_t PendingCount(const std::string& station, UCHAR command) const;

private:
    friend class SimulatedStation;
    struct Impl;
    UCHAR Submit(SimulatedStation& station, NCB& ncb);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
