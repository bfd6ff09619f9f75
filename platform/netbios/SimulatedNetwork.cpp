/*
 * Simulates a NetBIOS network inside one process: stations exchange session messages and datagrams
 * by copying bytes between control blocks. Submit wraps each block in a Pending record, and
 * Execute either completes it at once or leaves it on the pending list until another command, a
 * timeout or a cancel finishes it through Complete. One mutex guards the shared state, and one
 * condition variable wakes both synchronous callers and the worker. The worker handles timeouts
 * and delays, and makes the ASYNCH notifications with the mutex released, so that a post routine
 * can submit again.
 */
#include "platform/netbios/SimulatedNetwork.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <stdexcept>

#include "platform/kernel/Kernel.h"

namespace platform {

// Pads with spaces to 16 bytes and cuts longer text: "SERVER" becomes six letters and ten spaces.
// Names are compared over all 16 bytes, so both sides must pad alike.
NetbiosName MakeNetbiosName(std::string_view text) {
    NetbiosName name;
    name.fill(' ');
    std::memcpy(name.data(), text.data(), std::min<std::size_t>(text.size(), NCBNAMSZ));
    return name;
}

std::string NetbiosNameText(const UCHAR (&name)[NCBNAMSZ]) {
    return std::string(reinterpret_cast<const char*>(name), NCBNAMSZ);
}

UCHAR SimulatedStation::Submit(NCB& ncb) {
    return m_network.Submit(*this, ncb);
}

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
// Stands for no deadline: it is later than any clock reading, so Tick never finds it due, and
// std::min drops it when a real time exists.
constexpr SteadyTime kNever = SteadyTime::max();

NetbiosName NameOf(const UCHAR (&field)[NCBNAMSZ]) {
    NetbiosName name;
    std::memcpy(name.data(), field, NCBNAMSZ);
    return name;
}

void StoreName(UCHAR (&field)[NCBNAMSZ], const NetbiosName& name) {
    std::memcpy(field, name.data(), NCBNAMSZ);
}

bool IsWildcard(const NetbiosName& name) {
    return name[0] == '*';
}

// Closed means the other end hung up, and messages already queued may still be read; Aborted means
// they were discarded. An end that has left Open does not return to it.
enum class SessionState { Open, Closed, Aborted };

struct Message {
    std::vector<UCHAR> bytes;
    SteadyTime readyAt;
};

struct StationState;

// One side of a session, as its own station sees it. The station's table owns it and the peer link
// is weak, so a hangup can free one end while the other stays until its station is told of the
// close.
struct SessionEnd {
    StationState* station = nullptr;
    UCHAR lana = 0;
    UCHAR lsn = 0;
    UCHAR localNum = 0;
    NetbiosName localName{};
    NetbiosName remoteName{};
    SessionState state = SessionState::Open;
    std::weak_ptr<SessionEnd> peer;
    std::deque<Message> inbound;
    std::chrono::milliseconds receiveTimeout{0};
    std::chrono::milliseconds sendTimeout{0};
};

// A deleted name that sessions still use stays here as deregistered: it keeps its number and
// blocks a second add, but new calls and listens do not find it.
struct NameEntry {
    NetbiosName name{};
    bool group = false;
    bool deregistered = false;
};

// Both maps are keyed by the number handed to the caller: name numbers run from 2 to 254, session
// numbers from 1 to 254. A limit of 0, as before the first reset, means the network's default.
struct StationLana {
    bool reset = false;
    UCHAR maxSessions = 0;
    UCHAR maxNames = 0;
    std::map<UCHAR, NameEntry> names;
    std::map<UCHAR, std::shared_ptr<SessionEnd>> sessions;
};

// Held by unique_ptr and not removed while the network lives, so the raw pointers in Pending and
// SessionEnd stay valid. AddStation fixes the set of LANAs.
struct StationState {
    std::unique_ptr<SimulatedStation> provider;
    std::string name;
    std::array<UCHAR, 6> address{};
    std::map<UCHAR, StationLana> lanas;
};

// A submitted block with the values copied from it on entry. Code that completes several commands
// first copies their shared_ptrs, since Complete takes each record off the pending list.
struct Pending {
    NCB* ncb = nullptr;
    StationState* station = nullptr;
    UCHAR rawCommand = 0;
    UCHAR command = 0;
    UCHAR lana = 0;
    bool async = false;
    bool twoNotifications = false;  // ncb_post and ncb_event both set: refused
    HANDLE event = nullptr;
    void (*post)(NCB*) = nullptr;
    SteadyTime deadline = kNever;
    SteadyTime notBefore = kNever;  // a delayed call looks for a listener then
    std::shared_ptr<SessionEnd> session;
    std::vector<UCHAR> data;  // a send's bytes, copied when accepted
    bool done = false;
    UCHAR result = NRC_PENDING;
};

using PendingPtr = std::shared_ptr<Pending>;

struct Fault {
    UCHAR retcode = 0;
    int count = 0;
};

}  // namespace

struct SimulatedNetwork::Impl {
    Options options;
    mutable std::mutex mutex;  // guards everything below, for every thread
    std::condition_variable changed;
    std::vector<std::unique_ptr<StationState>> stations;  // in order of creation
    std::list<PendingPtr> pending;                        // in order of submission
    std::deque<PendingPtr> completions;                   // ASYNCH, for the worker
    std::vector<TraceEntry> trace;
    std::map<std::pair<std::string, UCHAR>, Fault> faults;
    std::map<UCHAR, std::vector<NetbiosName>> claims;
    int dropDatagrams = 0;
    std::chrono::milliseconds callDelay{0};
    std::chrono::milliseconds deliveryDelay{0};
    bool stopping = false;
    int inFlight = 0;  // threads inside Submit
    std::thread worker;

    // --- completion ---
    void Complete(const PendingPtr& p, UCHAR result) {
        // A command can be finished by another path while a copied list still holds it; the first
        // result stands.
        if (p->done) return;
        NCB& ncb = *p->ncb;
        ncb.ncb_retcode = result;
        p->result = result;
        p->done = true;
        // The trace is taken before the store below, since the owner may reuse the block as soon
        // as it reads a final code.
        trace.push_back({p->station->name, p->rawCommand, ncb.ncb_lana_num, ncb.ncb_lsn, ncb.ncb_num,
                         NetbiosNameText(ncb.ncb_name), NetbiosNameText(ncb.ncb_callname), ncb.ncb_length,
                         result});
        std::atomic_ref<UCHAR>(ncb.ncb_cmd_cplt).store(result, std::memory_order_release);
        pending.remove(p);
        if (p->async) completions.push_back(p);
        changed.notify_all();
    }

    void Pend(const PendingPtr& p) {
        pending.push_back(p);
        changed.notify_all();
    }

    // --- lookup ---
    StationLana* LanaOf(StationState& station, UCHAR lana) {
        auto it = station.lanas.find(lana);
        return it == station.lanas.end() ? nullptr : &it->second;
    }

    static UCHAR FindNum(const StationLana& sl, const NetbiosName& name, bool includeDeregistered) {
        for (const auto& [num, entry] : sl.names)
            if (entry.name == name && (includeDeregistered || !entry.deregistered)) return num;
        return 0;
    }

    // Pending calls and listens reserve a slot: with a limit of 2, one session and one waiting
    // listen make the next call fail with NRC_LOCTFUL. The new command is not on the list yet, so
    // it does not count itself.
    std::size_t SessionSlotsUsed(StationState& station, UCHAR lana, const StationLana& sl) {
        std::size_t used = sl.sessions.size();
        for (const auto& p : pending)
            if (p->station == &station && p->lana == lana && (p->command == NCBCALL || p->command == NCBLISTEN))
                ++used;
        return used;
    }

    // Takes an end out of its table and, when it was the last session on a deleted name, frees
    // that name and its number. A second call for the same end does nothing.
    void ReleaseSession(const std::shared_ptr<SessionEnd>& end) {
        StationLana* sl = LanaOf(*end->station, end->lana);
        if (sl == nullptr) return;
        auto it = sl->sessions.find(end->lsn);
        // The lsn may by now belong to a newer session, so the entry must be this very end.
        if (it == sl->sessions.end() || it->second != end) return;
        sl->sessions.erase(it);
        auto name = sl->names.find(end->localNum);
        if (name != sl->names.end() && name->second.deregistered) {
            bool used = std::any_of(sl->sessions.begin(), sl->sessions.end(),
                                    [&](const auto& s) { return s.second->localNum == end->localNum; });
            if (!used) sl->names.erase(name);
        }
    }

    std::vector<PendingPtr> PendingOn(const std::shared_ptr<SessionEnd>& end) {
        std::vector<PendingPtr> found;
        for (const auto& p : pending)
            if (p->session == end) found.push_back(p);
        return found;
    }

    // Both ends aborted; their pending commands end with NRC_SABORT.
    void AbortSessionPair(const std::shared_ptr<SessionEnd>& end) {
        std::shared_ptr<SessionEnd> peer = end->peer.lock();
        for (const auto& e : {end, peer}) {
            if (!e) continue;
            e->state = SessionState::Aborted;
            e->inbound.clear();
            for (const auto& p : PendingOn(e)) Complete(p, NRC_SABORT);
        }
        // The aborted state is reported once by the next command on the lsn;
        // nothing is pending now, so the ends wait in their tables for it.
    }

    // Moves sends of `from` into its peer while the window allows, and
    // hands the peer's ready messages to its pending receives.
    void Pump(const std::shared_ptr<SessionEnd>& from) {
        // Each round may free window space for the next. With a window of 2, three sends and three
        // large enough receives waiting and no delay, round one moves and delivers two messages,
        // round two the third, and round three finds nothing to do.
        bool progress = true;
        while (progress) {
            progress = false;
            std::shared_ptr<SessionEnd> to = from->peer.lock();
            if (!to || from->state != SessionState::Open) return;
            for (const auto& p : PendingOn(from)) {
                if (p->command != NCBSEND) continue;
                if (to->inbound.size() >= options.sendWindow) break;
                // The send counts as done once its bytes are in the peer's queue; the sender does
                // not wait for them to be read.
                to->inbound.push_back({std::move(p->data), std::chrono::steady_clock::now() + deliveryDelay});
                Complete(p, NRC_GOODRET);
                progress = true;
            }
            if (DeliverReceives(to)) progress = true;
        }
    }

    // True when a message was taken.
    bool DeliverReceives(const std::shared_ptr<SessionEnd>& end) {
        bool took = false;
        const SteadyTime now = std::chrono::steady_clock::now();
        for (const auto& p : PendingOn(end)) {
            if (p->command != NCBRECV) continue;
            if (end->inbound.empty() || end->inbound.front().readyAt > now) break;
            TakeMessage(*end, p);
            took = true;
        }
        // Queued messages are handed out before the end of the session is reported, so a receiver
        // still gets what was queued before a hangup.
        if (end->inbound.empty() && end->state != SessionState::Open) {
            for (const auto& p : PendingOn(end))
                if (p->command == NCBRECV) {
                    Complete(p, end->state == SessionState::Closed ? NRC_SCLOSED : NRC_SABORT);
                    // Reporting the end uses up the session: later commands on this lsn get
                    // NRC_SNUMOUT until the number is reused.
                    ReleaseSession(end);
                }
        }
        return took;
    }

    // Copies as much of the oldest message as the buffer takes and keeps the rest for the next
    // receive. For 100 bytes and buffers of 60, the first receive gets 60 with NRC_INCOMP and the
    // next the last 40 with NRC_GOODRET. The queue must not be empty.
    void TakeMessage(SessionEnd& end, const PendingPtr& p) {
        Message& message = end.inbound.front();
        NCB& ncb = *p->ncb;
        const std::size_t n = std::min<std::size_t>(message.bytes.size(), ncb.ncb_length);
        if (n > 0) std::memcpy(ncb.ncb_buffer, message.bytes.data(), n);
        ncb.ncb_length = static_cast<WORD>(n);
        UCHAR result = NRC_GOODRET;
        if (n < message.bytes.size()) {
            message.bytes.erase(message.bytes.begin(), message.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            result = NRC_INCOMP;
        } else {
            end.inbound.pop_front();
        }
        Complete(p, result);
    }

    // --- datagrams ---
    void DeliverDatagram(const PendingPtr& receive, const std::vector<UCHAR>& bytes, const NetbiosName& sender,
                         UCHAR receiverNum) {
        // Unlike a session message, a datagram that does not fit loses its rest: 100 bytes into a
        // buffer of 60 give 60 and NRC_INCOMP.
        NCB& ncb = *receive->ncb;
        const std::size_t n = std::min<std::size_t>(bytes.size(), ncb.ncb_length);
        if (n > 0) std::memcpy(ncb.ncb_buffer, bytes.data(), n);
        ncb.ncb_length = static_cast<WORD>(n);
        StoreName(ncb.ncb_callname, sender);
        // A receive posted for 0xFF learns here which of its names was addressed; 0 marks a
        // broadcast, which leaves the field alone.
        if (receiverNum != 0) ncb.ncb_num = receiverNum;
        Complete(receive, n < bytes.size() ? NRC_INCOMP : NRC_GOODRET);
    }

    // The list is in submission order, so the receive that has waited longest is served first. One
    // posted with 0xFF matches whatever num is asked for.
    PendingPtr OldestPending(StationState* station, UCHAR lana, UCHAR command, UCHAR num) {
        for (const auto& p : pending)
            if (p->station == station && p->lana == lana && p->command == command &&
                (p->ncb->ncb_num == num || p->ncb->ncb_num == 0xFF))
                return p;
        return nullptr;
    }

    // --- calls ---
    void TryCall(const PendingPtr& call) {
        NCB& ncb = *call->ncb;
        const NetbiosName target = NameOf(ncb.ncb_callname);
        const NetbiosName caller = NameOf(ncb.ncb_name);
        StationLana* callerLana = LanaOf(*call->station, call->lana);
        const UCHAR callerNum = callerLana ? FindNum(*callerLana, caller, false) : 0;
        if (callerNum == 0) return Complete(call, NRC_NOWILD);
        // Searches all stations, the caller's own included, for the oldest listen on the same LANA
        // number that has the called name and accepts this caller.
        for (const auto& listen : pending) {
            if (listen->command != NCBLISTEN || listen->lana != call->lana) continue;
            NCB& l = *listen->ncb;
            if (NameOf(l.ncb_name) != target) continue;
            const NetbiosName wanted = NameOf(l.ncb_callname);
            if (!IsWildcard(wanted) && wanted != caller) continue;
            StationLana* listenLana = LanaOf(*listen->station, listen->lana);
            const UCHAR listenNum = FindNum(*listenLana, target, false);
            if (listenNum == 0) continue;
            // MakeEnd enters each end in its table at once, so when a station calls itself the two
            // ends get different numbers, for instance 1 and 2.
            auto a = MakeEnd(*call->station, call->lana, *callerLana, callerNum, caller, target, ncb);
            auto b = MakeEnd(*listen->station, listen->lana, *listenLana, listenNum, target, caller, l);
            if (!a || !b) {
                // One table was full; an end already made must go, or it would hold an lsn without
                // a peer.
                if (a) ReleaseSession(a);
                if (b) ReleaseSession(b);
                return Complete(call, NRC_LOCTFUL);
            }
            a->peer = b;
            b->peer = a;
            ncb.ncb_lsn = a->lsn;
            l.ncb_lsn = b->lsn;
            // A listen for '*' learns here who called. All fields are filled before Complete,
            // which hands the blocks back to their owners.
            StoreName(l.ncb_callname, caller);
            PendingPtr keepListen = listen;  // Complete edits the list we walk
            Complete(call, NRC_GOODRET);
            Complete(keepListen, NRC_GOODRET);
            return;
        }
        // A call does not wait for a listener to appear; callDelay only postpones the single
        // attempt.
        Complete(call, NRC_NOCALL);
    }

    // Gives the lowest free number from 1 to 254, or null when all are taken. Each end takes its
    // time-outs from its own block: ncb_rto 4 with a timeoutUnit of 10 ms gives 40 ms, and 0 gives
    // none.
    std::shared_ptr<SessionEnd> MakeEnd(StationState& station, UCHAR lana, StationLana& sl, UCHAR num,
                                        const NetbiosName& local, const NetbiosName& remote, const NCB& ncb) {
        for (int lsn = 1; lsn <= 254; ++lsn) {
            if (sl.sessions.count(static_cast<UCHAR>(lsn)) != 0) continue;
            auto end = std::make_shared<SessionEnd>();
            end->station = &station;
            end->lana = lana;
            end->lsn = static_cast<UCHAR>(lsn);
            end->localNum = num;
            end->localName = local;
            end->remoteName = remote;
            end->receiveTimeout = options.timeoutUnit * ncb.ncb_rto;
            end->sendTimeout = options.timeoutUnit * ncb.ncb_sto;
            sl.sessions[end->lsn] = end;
            return end;
        }
        return nullptr;
    }

    // --- the commands ---
    void Execute(const PendingPtr& p);
    void ExecuteCancel(const PendingPtr& p);
    void ExecuteReset(const PendingPtr& p, StationLana& sl);
    void ExecuteAddName(const PendingPtr& p, StationLana& sl, bool group);
    void ExecuteDeleteName(const PendingPtr& p, StationLana& sl);
    void ExecuteAdapterStatus(const PendingPtr& p, StationLana& sl);
    void ExecuteSessionStatus(const PendingPtr& p, StationLana& sl);
    void ExecuteSessionCommand(const PendingPtr& p, StationLana& sl);
    void ExecuteDatagram(const PendingPtr& p, StationLana& sl);

    void Tick();
    SteadyTime NextWake() const;
    void Run();
};

// Completes p or leaves it pending, with the mutex held. The order of the checks decides which
// code a caller gets: injected fault, two notifications, unknown command, unknown LANA, missing
// reset.
void SimulatedNetwork::Impl::Execute(const PendingPtr& p) {
    NCB& ncb = *p->ncb;
    // A fault set for this station is used up before one filed under an empty name, which applies
    // to every station.
    for (const std::string& key : {p->station->name, std::string()}) {
        auto fault = faults.find({key, p->command});
        if (fault != faults.end() && fault->second.count > 0) {
            const UCHAR retcode = fault->second.retcode;
            if (--fault->second.count == 0) faults.erase(fault);
            return Complete(p, retcode);
        }
    }
    if (p->twoNotifications) return Complete(p, NRC_ILLCMD);

    switch (p->command) {
    case NCBENUM: {
        if (ncb.ncb_buffer == nullptr || ncb.ncb_length < 1) return Complete(p, NRC_BUFLEN);
        // For LANAs 0 and 3 the bytes are 2, 0, 3. A buffer of 2 bytes gets the first two and
        // NRC_INCOMP, with the full count still in byte 0.
        LANA_ENUM lanas{};
        for (const auto& [lana, state] : p->station->lanas) lanas.lana[lanas.length++] = lana;
        const std::size_t n = std::min<std::size_t>(1u + lanas.length, ncb.ncb_length);
        std::memcpy(ncb.ncb_buffer, &lanas, n);
        ncb.ncb_length = static_cast<WORD>(n);
        return Complete(p, n < 1u + lanas.length ? NRC_INCOMP : NRC_GOODRET);
    }
    case NCBCANCEL:
        return ExecuteCancel(p);
    case NCBRESET: case NCBADDNAME: case NCBADDGRNAME: case NCBDELNAME: case NCBASTAT: case NCBSSTAT:
    case NCBCALL: case NCBLISTEN: case NCBHANGUP: case NCBSEND: case NCBRECV:
    case NCBDGSEND: case NCBDGRECV: case NCBDGSENDBC: case NCBDGRECVBC:
        break;
    default:
        return Complete(p, NRC_ILLCMD);
    }

    StationLana* sl = LanaOf(*p->station, p->lana);
    if (sl == nullptr) return Complete(p, NRC_BRIDGE);
    // Must come before the next check, because a reset is what satisfies it.
    if (p->command == NCBRESET) return ExecuteReset(p, *sl);
    if (options.requireReset && !sl->reset) return Complete(p, NRC_ENVNOTDEF);

    switch (p->command) {
    case NCBADDNAME: return ExecuteAddName(p, *sl, false);
    case NCBADDGRNAME: return ExecuteAddName(p, *sl, true);
    case NCBDELNAME: return ExecuteDeleteName(p, *sl);
    case NCBASTAT: return ExecuteAdapterStatus(p, *sl);
    case NCBSSTAT: return ExecuteSessionStatus(p, *sl);
    case NCBDGSEND: case NCBDGRECV: case NCBDGSENDBC: case NCBDGRECVBC: return ExecuteDatagram(p, *sl);
    default: return ExecuteSessionCommand(p, *sl);
    }
}

// ncb_buffer holds the address of the block to cancel. It is only compared with the addresses of
// pending blocks, not read through, so an address that matches none gives NRC_CANOCCR.
void SimulatedNetwork::Impl::ExecuteCancel(const PendingPtr& p) {
    NCB* target = reinterpret_cast<NCB*>(p->ncb->ncb_buffer);
    if (target == nullptr) return Complete(p, NRC_CANCEL);
    PendingPtr found;
    for (const auto& q : pending)
        if (q->ncb == target) found = q;
    if (!found) return Complete(p, NRC_CANOCCR);
    Complete(found, NRC_CMDCAN);
    // NetBIOS cannot take back part of a message: a cancelled send ends the session.
    if (found->command == NCBSEND && found->session) AbortSessionPair(found->session);
    Complete(p, NRC_GOODRET);
}

// Empties the LANA: commands, then sessions, then names. The station's own commands go first so
// that they end with NRC_CMDCAN and not with the NRC_SABORT of the session abort.
void SimulatedNetwork::Impl::ExecuteReset(const PendingPtr& p, StationLana& sl) {
    NCB& ncb = *p->ncb;
    std::vector<PendingPtr> own;
    for (const auto& q : pending)
        if (q->station == p->station && q->lana == p->lana) own.push_back(q);
    for (const auto& q : own) Complete(q, NRC_CMDCAN);
    auto sessions = sl.sessions;
    for (const auto& [lsn, end] : sessions) {
        if (auto peer = end->peer.lock()) {
            if (peer->state == SessionState::Open) AbortSessionPair(end);
        }
    }
    sl.sessions.clear();
    sl.names.clear();
    sl.reset = true;
    // Bytes 0 and 2 of ncb_callname carry the wanted limits for sessions and names; 0 takes the
    // default.
    sl.maxSessions = ncb.ncb_callname[0] != 0 ? ncb.ncb_callname[0] : options.defaultSessions;
    sl.maxNames = ncb.ncb_callname[2] != 0 ? ncb.ncb_callname[2] : options.defaultNames;
    Complete(p, NRC_GOODRET);
}

// Refuses a name held by this LANA, by a claim or by another station on the same LANA number. Two
// stations may share a name only when both add it as a group name.
void SimulatedNetwork::Impl::ExecuteAddName(const PendingPtr& p, StationLana& sl, bool group) {
    NCB& ncb = *p->ncb;
    const NetbiosName name = NameOf(ncb.ncb_name);
    if (name[0] == 0 || IsWildcard(name)) return Complete(p, NRC_NAMERR);
    // Deregistered names count here, so a deleted name cannot be added again until its last
    // session is gone.
    if (FindNum(sl, name, true) != 0) return Complete(p, NRC_DUPNAME);
    const std::size_t limit = sl.maxNames != 0 ? sl.maxNames : options.defaultNames;
    if (sl.names.size() >= limit) return Complete(p, NRC_NAMTFUL);
    for (const NetbiosName& claimed : claims[p->lana])
        if (claimed == name) return Complete(p, NRC_INUSE);
    for (const auto& other : stations) {
        if (other.get() == p->station) continue;
        StationLana* osl = LanaOf(*other, p->lana);
        if (osl == nullptr) continue;
        const UCHAR num = FindNum(*osl, name, true);
        if (num != 0 && (!group || !osl->names[num].group)) return Complete(p, NRC_INUSE);
    }
    // Takes the lowest free number: with 2 and 4 in use, the new name gets 3. 255 is 0xFF, which
    // means any name in a datagram receive, so the range stops at 254.
    UCHAR num = 2;  // 1 is the adapter's permanent name
    while (num < 255 && sl.names.count(num) != 0) ++num;
    if (num == 255) return Complete(p, NRC_NAMTFUL);
    sl.names[num] = NameEntry{name, group, false};
    ncb.ncb_num = num;
    Complete(p, NRC_GOODRET);
}

// Ends the commands waiting on the name, then removes it. While sessions still use it, the name is
// only marked and the caller gets NRC_ACTSES.
void SimulatedNetwork::Impl::ExecuteDeleteName(const PendingPtr& p, StationLana& sl) {
    const NetbiosName name = NameOf(p->ncb->ncb_name);
    const UCHAR num = FindNum(sl, name, false);
    if (num == 0) return Complete(p, NRC_NOWILD);
    std::vector<PendingPtr> onName;
    // Sends and receives belong to a session and are left alone, so open sessions keep working.
    // Datagram receives posted for 0xFF are not tied to one name and stay as well.
    for (const auto& q : pending)
        if (q->station == p->station && q->lana == p->lana && !q->session &&
            (((q->command == NCBDGRECV || q->command == NCBDGRECVBC) && q->ncb->ncb_num == num) ||
             ((q->command == NCBLISTEN || q->command == NCBCALL) && NameOf(q->ncb->ncb_name) == name)))
            onName.push_back(q);
    for (const auto& q : onName) Complete(q, NRC_NAMERR);
    const bool inUse = std::any_of(sl.sessions.begin(), sl.sessions.end(),
                                   [&](const auto& s) { return s.second->localNum == num; });
    if (inUse) {
        sl.names[num].deregistered = true;  // freed with its last session
        return Complete(p, NRC_ACTSES);
    }
    sl.names.erase(num);
    Complete(p, NRC_GOODRET);
}

// Builds the whole reply first and then copies what fits. Two names give 60 + 2 * 18 = 96 bytes; a
// 60-byte buffer gets the status alone with NRC_INCOMP, and name_count still says 2.
void SimulatedNetwork::Impl::ExecuteAdapterStatus(const PendingPtr& p, StationLana& sl) {
    NCB& ncb = *p->ncb;
    if (ncb.ncb_buffer == nullptr) return Complete(p, NRC_BUFLEN);
    const NetbiosName target = NameOf(ncb.ncb_callname);
    StationState* station = nullptr;
    StationLana* tsl = nullptr;
    if (IsWildcard(target)) {
        station = p->station;
        tsl = &sl;
    } else {
        for (const auto& other : stations) {
            StationLana* osl = LanaOf(*other, p->lana);
            if (osl != nullptr && FindNum(*osl, target, false) != 0) {
                station = other.get();
                tsl = osl;
                break;
            }
        }
        if (station == nullptr) return Complete(p, NRC_CMDTMO);  // nobody answers
    }
    std::vector<UCHAR> bytes(sizeof(ADAPTER_STATUS));
    ADAPTER_STATUS status{};
    std::memcpy(status.adapter_address, station->address.data(), 6);
    status.rev_major = 3;
    status.max_dgram_size = options.maxDatagram;
    status.max_cfg_sess = status.max_sess = tsl->maxSessions != 0 ? tsl->maxSessions : options.defaultSessions;
    status.pending_sess = static_cast<WORD>(tsl->sessions.size());
    status.max_sess_pkt_size = options.maxSessionMessage;
    status.name_count = static_cast<WORD>(tsl->names.size());
    std::memcpy(bytes.data(), &status, sizeof status);
    for (const auto& [num, entry] : tsl->names) {
        NAME_BUFFER nb{};
        std::memcpy(nb.name, entry.name.data(), NCBNAMSZ);
        nb.name_num = num;
        // A registered group name gives 0x84, a deregistered unique name 0x05.
        nb.name_flags = static_cast<UCHAR>((entry.group ? GROUP_NAME : UNIQUE_NAME) |
                                           (entry.deregistered ? DEREGISTERED : REGISTERED));
        const auto* raw = reinterpret_cast<const UCHAR*>(&nb);
        bytes.insert(bytes.end(), raw, raw + sizeof nb);
    }
    const std::size_t n = std::min<std::size_t>(bytes.size(), ncb.ncb_length);
    std::memcpy(ncb.ncb_buffer, bytes.data(), n);
    ncb.ncb_length = static_cast<WORD>(n);
    Complete(p, n < bytes.size() ? NRC_INCOMP : NRC_GOODRET);
}

// Lists the sessions of one name, or of all names for a wildcard, in order of lsn. One session
// takes 4 + 36 = 40 bytes; a buffer smaller than the header is refused.
void SimulatedNetwork::Impl::ExecuteSessionStatus(const PendingPtr& p, StationLana& sl) {
    NCB& ncb = *p->ncb;
    if (ncb.ncb_buffer == nullptr || ncb.ncb_length < sizeof(SESSION_HEADER)) return Complete(p, NRC_BUFLEN);
    const NetbiosName name = NameOf(ncb.ncb_name);
    UCHAR num = 0;
    if (!IsWildcard(name)) {
        // Deleted names are found too, since their remaining sessions can still be asked about.
        num = FindNum(sl, name, true);
        if (num == 0) return Complete(p, NRC_NOWILD);
    }
    SESSION_HEADER header{};
    header.sess_name = num;
    std::vector<UCHAR> entries;
    for (const auto& [lsn, end] : sl.sessions) {
        if (num != 0 && end->localNum != num) continue;
        SESSION_BUFFER sb{};
        sb.lsn = lsn;
        sb.state = end->state == SessionState::Open     ? SESSION_ESTABLISHED
                   : end->state == SessionState::Closed ? HANGUP_COMPLETE
                                                        : SESSION_ABORTED;
        std::memcpy(sb.local_name, end->localName.data(), NCBNAMSZ);
        std::memcpy(sb.remote_name, end->remoteName.data(), NCBNAMSZ);
        for (const auto& q : PendingOn(end)) {
            if (q->command == NCBRECV) ++sb.rcvs_outstanding;
            if (q->command == NCBSEND) ++sb.sends_outstanding;
        }
        ++header.num_sess;
        const auto* raw = reinterpret_cast<const UCHAR*>(&sb);
        entries.insert(entries.end(), raw, raw + sizeof sb);
    }
    for (const auto& q : pending)
        if (q->station == p->station && q->lana == p->lana && q->command == NCBDGRECV &&
            (num == 0 || q->ncb->ncb_num == num))
            ++header.rcv_dg_outstanding;
    std::vector<UCHAR> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.insert(bytes.end(), entries.begin(), entries.end());
    const std::size_t n = std::min<std::size_t>(bytes.size(), ncb.ncb_length);
    std::memcpy(ncb.ncb_buffer, bytes.data(), n);
    ncb.ncb_length = static_cast<WORD>(n);
    Complete(p, n < bytes.size() ? NRC_INCOMP : NRC_GOODRET);
}

// Handles call and listen by name and the other commands by lsn. An end that is no longer Open
// reports its state to a send, a hangup or a receive with nothing left to read, and is then
// released so that its number becomes free.
void SimulatedNetwork::Impl::ExecuteSessionCommand(const PendingPtr& p, StationLana& sl) {
    NCB& ncb = *p->ncb;
    const auto now = std::chrono::steady_clock::now();
    if (p->command == NCBCALL || p->command == NCBLISTEN) {
        if (FindNum(sl, NameOf(ncb.ncb_name), false) == 0) return Complete(p, NRC_NOWILD);
        const std::size_t limit = sl.maxSessions != 0 ? sl.maxSessions : options.defaultSessions;
        if (SessionSlotsUsed(*p->station, p->lana, sl) >= limit) return Complete(p, NRC_LOCTFUL);
        if (p->command == NCBLISTEN) return Pend(p);
        if (callDelay.count() == 0) return TryCall(p);
        // Tick makes the attempt when this time comes; until then the call holds a session slot.
        p->notBefore = now + callDelay;
        return Pend(p);
    }

    auto it = sl.sessions.find(ncb.ncb_lsn);
    if (it == sl.sessions.end()) return Complete(p, NRC_SNUMOUT);
    std::shared_ptr<SessionEnd> end = it->second;
    p->session = end;

    if (p->command == NCBHANGUP) {
        const SessionState state = end->state;
        if (state == SessionState::Open) {
            for (const auto& q : PendingOn(end)) Complete(q, NRC_SCLOSED);
            if (auto peer = end->peer.lock(); peer && peer->state == SessionState::Open) {
                // Set before DeliverReceives, which reports a close only for an end that is not
                // Open. The peer's receives are left to it, so that they get the queued messages
                // first.
                peer->state = SessionState::Closed;
                for (const auto& q : PendingOn(peer))
                    if (q->command == NCBSEND) Complete(q, NRC_SCLOSED);
                DeliverReceives(peer);
            }
        }
        ReleaseSession(end);
        p->session.reset();
        return Complete(p, state == SessionState::Open     ? NRC_GOODRET
                           : state == SessionState::Closed ? NRC_SCLOSED
                                                           : NRC_SABORT);
    }

    if (p->command == NCBSEND) {
        if (end->state != SessionState::Open) {
            ReleaseSession(end);
            return Complete(p, end->state == SessionState::Closed ? NRC_SCLOSED : NRC_SABORT);
        }
        if (ncb.ncb_length > options.maxSessionMessage || (ncb.ncb_length > 0 && ncb.ncb_buffer == nullptr))
            return Complete(p, NRC_BUFLEN);
        p->data.assign(ncb.ncb_buffer, ncb.ncb_buffer + ncb.ncb_length);
        if (end->sendTimeout.count() > 0) p->deadline = now + end->sendTimeout;
        // Pended first, because Pump takes sends from the pending list; with room in the window
        // the send completes within this call.
        Pend(p);
        return Pump(end);
    }

    // NCBRECV
    if (ncb.ncb_length > 0 && ncb.ncb_buffer == nullptr) return Complete(p, NRC_BUFLEN);
    if (end->receiveTimeout.count() > 0) p->deadline = now + end->receiveTimeout;
    // Pended even when a message is ready, as DeliverReceives serves only pending receives, oldest
    // first.
    Pend(p);
    DeliverReceives(end);
    // Taking a message may have made room in the window for a send the peer has waiting.
    if (auto peer = end->peer.lock()) Pump(peer);
}

// A receive waits on the pending list; a send is copied to receives already waiting and is not
// stored, so a station without one misses it. The sender gets NRC_GOODRET either way.
void SimulatedNetwork::Impl::ExecuteDatagram(const PendingPtr& p, StationLana& sl) {
    NCB& ncb = *p->ncb;
    // With 0xFF, own may be the end iterator. That is allowed only for receives, which return
    // before own is read.
    const bool anyName = ncb.ncb_num == 0xFF && (p->command == NCBDGRECV || p->command == NCBDGRECVBC);
    auto own = sl.names.find(ncb.ncb_num);
    if (!anyName && own == sl.names.end()) return Complete(p, NRC_ILLNN);
    if (ncb.ncb_length > 0 && ncb.ncb_buffer == nullptr) return Complete(p, NRC_BUFLEN);
    if (p->command == NCBDGRECV || p->command == NCBDGRECVBC) return Pend(p);

    if (ncb.ncb_length > options.maxDatagram) return Complete(p, NRC_BUFLEN);
    if (dropDatagrams > 0) {
        --dropDatagrams;
        return Complete(p, NRC_GOODRET);  // lost on the wire: the sender cannot tell
    }
    const std::vector<UCHAR> bytes(ncb.ncb_buffer, ncb.ncb_buffer + ncb.ncb_length);
    const NetbiosName sender = own->second.name;
    const NetbiosName target = NameOf(ncb.ncb_callname);
    // Each station gets the datagram at most once, the sender's own included if it has a matching
    // receive. A group name reaches every holder that has one waiting.
    for (const auto& station : stations) {
        StationLana* osl = LanaOf(*station, p->lana);
        if (osl == nullptr) continue;
        if (p->command == NCBDGSENDBC) {
            if (PendingPtr r = OldestPending(station.get(), p->lana, NCBDGRECVBC, 0xFF); r)
                DeliverDatagram(r, bytes, sender, 0);
            continue;
        }
        const UCHAR num = FindNum(*osl, target, false);
        if (num == 0) continue;
        if (PendingPtr r = OldestPending(station.get(), p->lana, NCBDGRECV, num); r)
            DeliverDatagram(r, bytes, sender, num);
    }
    Complete(p, NRC_GOODRET);
}

// Run by the worker under the mutex. Due commands are copied first, since completing one changes
// the list and can finish others.
void SimulatedNetwork::Impl::Tick() {
    const SteadyTime now = std::chrono::steady_clock::now();
    std::vector<PendingPtr> due;
    for (const auto& p : pending)
        if (p->deadline <= now || p->notBefore <= now) due.push_back(p);
    for (const auto& p : due) {
        if (p->done) continue;
        if (p->command == NCBCALL && p->notBefore <= now) {
            p->notBefore = kNever;
            TryCall(p);
        } else if (p->deadline <= now) {
            Complete(p, NRC_CMDTMO);
            // A send that timed out may have been partly sent: the session is lost.
            if (p->command == NCBSEND && p->session) AbortSessionPair(p->session);
        }
    }
    if (deliveryDelay.count() > 0) {
        for (const auto& station : stations)
            for (auto& [lana, sl] : station->lanas) {
                // A copy, since DeliverReceives can release an end from the table.
                auto sessions = sl.sessions;
                for (const auto& [lsn, end] : sessions) {
                    DeliverReceives(end);
                    if (auto peer = end->peer.lock()) Pump(peer);
                }
            }
    }
}

// The earliest time at which Tick may have work; kNever makes the worker sleep until it is
// notified.
SteadyTime SimulatedNetwork::Impl::NextWake() const {
    SteadyTime next = kNever;
    for (const auto& p : pending) next = std::min({next, p->deadline, p->notBefore});
    if (deliveryDelay.count() > 0)
        for (const auto& station : stations)
            for (const auto& [lana, sl] : station->lanas)
                for (const auto& [lsn, end] : sl.sessions)
                    if (!end->inbound.empty()) next = std::min(next, end->inbound.front().readyAt);
    return next;
}

// Worker loop: notifications go first, then timed work. It returns once the network is stopping,
// no thread is in Submit and nothing is pending or left to notify.
void SimulatedNetwork::Impl::Run() {
    std::unique_lock lock(mutex);
    for (;;) {
        if (!completions.empty()) {
            PendingPtr p = completions.front();
            completions.pop_front();
            // Submit locks the same mutex, so holding it here would deadlock a post routine that
            // issues a command. Timed work waits while the routine runs, as this thread does both.
            lock.unlock();
            {
                // A post routine may issue the next command as its station.
                ScopedNetbiosBinding binding(*p->station->provider);
                if (p->event != nullptr) SetEvent(p->event);
                if (p->post != nullptr) p->post(p->ncb);
            }
            lock.lock();
            continue;
        }
        if (stopping && inFlight == 0 && pending.empty()) return;
        Tick();
        if (!completions.empty()) continue;
        // Worked out and waited on under one lock, so no command can be pended unseen in between.
        const SteadyTime next = NextWake();
        if (next == kNever)
            changed.wait(lock);
        else
            changed.wait_until(lock, next);
    }
}

SimulatedNetwork::SimulatedNetwork() : SimulatedNetwork(Options{}) {}

SimulatedNetwork::SimulatedNetwork(Options options) : m_impl(std::make_unique<Impl>()) {
    m_impl->options = options;
    // Started last, once the options are in place. The thread uses the Impl through a raw pointer,
    // so the destructor must join it before m_impl goes.
    m_impl->worker = std::thread([impl = m_impl.get()] { impl->Run(); });
}

// Cancels what is pending, waits for callers to leave Submit, then lets the worker deliver the
// last notifications before joining it. Events and blocks of ASYNCH commands must therefore stay
// valid until it returns; a post routine that submits meanwhile gets NRC_SYSTEM.
SimulatedNetwork::~SimulatedNetwork() {
    {
        std::unique_lock lock(m_impl->mutex);
        m_impl->stopping = true;
        auto all = m_impl->pending;
        for (const auto& p : all) m_impl->Complete(p, NRC_CMDCAN);
        m_impl->changed.notify_all();
        m_impl->changed.wait(lock, [&] { return m_impl->inFlight == 0; });
        m_impl->changed.notify_all();
    }
    m_impl->worker.join();
}

// Throws std::invalid_argument for a name in use. Repeated LANA numbers fold into one. The
// reference stays valid for the life of the network.
SimulatedStation& SimulatedNetwork::AddStation(const std::string& name, std::vector<UCHAR> lanas,
                                               std::array<UCHAR, 6> address) {
    std::lock_guard lock(m_impl->mutex);
    for (const auto& station : m_impl->stations)
        if (station->name == name) throw std::invalid_argument("station exists: " + name);
    auto state = std::make_unique<StationState>();
    state->provider.reset(new SimulatedStation(*this, name));
    state->name = name;
    state->address = address;
    for (UCHAR lana : lanas) state->lanas[lana];
    m_impl->stations.push_back(std::move(state));
    return *m_impl->stations.back()->provider;
}

// Runs Execute under the mutex and, for a synchronous command, waits until it is done. The wait
// releases the mutex, so other threads can submit the command that completes this one, such as the
// call that meets a listen.
UCHAR SimulatedNetwork::Submit(SimulatedStation& station, NCB& ncb) {
    Impl& impl = *m_impl;
    std::unique_lock lock(impl.mutex);
    if (impl.stopping) {
        ncb.ncb_retcode = NRC_SYSTEM;
        std::atomic_ref<UCHAR>(ncb.ncb_cmd_cplt).store(NRC_SYSTEM, std::memory_order_release);
        return NRC_SYSTEM;
    }
    StationState* state = nullptr;
    for (const auto& s : impl.stations)
        if (s->provider.get() == &station) state = s.get();
    auto p = std::make_shared<Pending>();
    p->ncb = &ncb;
    p->station = state;
    p->rawCommand = ncb.ncb_command;
    p->command = ncb.ncb_command & static_cast<UCHAR>(~ASYNCH);
    p->async = (ncb.ncb_command & ASYNCH) != 0;
    p->lana = ncb.ncb_lana_num;
    if (p->async && ncb.ncb_event != nullptr && ncb.ncb_post != nullptr) {
        p->twoNotifications = true;
    } else if (p->async) {
        p->event = ncb.ncb_event;
        p->post = ncb.ncb_post;
    }
    // Set before Execute, which may finish the command and store the final code at once.
    ncb.ncb_retcode = NRC_PENDING;
    std::atomic_ref<UCHAR>(ncb.ncb_cmd_cplt).store(NRC_PENDING, std::memory_order_release);
    // Reset before the command can complete, or the signal of a quick completion would be wiped
    // out.
    if (p->event != nullptr) ResetEvent(p->event);
    ++impl.inFlight;
    impl.Execute(p);
    if (!p->async) impl.changed.wait(lock, [&] { return p->done; });
    --impl.inFlight;
    impl.changed.notify_all();
    // A command finished at once returns its code here, and the worker still signals its event or
    // calls its post routine.
    if (p->async) return p->done ? p->result : NRC_GOODRET;
    return p->result;
}

// Replaces an earlier fault for the same station and command; a count of 0 or less injects
// nothing. The command may be given with or without ASYNCH.
void SimulatedNetwork::FailNext(const std::string& station, UCHAR command, UCHAR retcode, int count) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults[{station, static_cast<UCHAR>(command & ~ASYNCH)}] = Fault{retcode, count};
}

void SimulatedNetwork::DropDatagrams(int count) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->dropDatagrams = count;
}

// Applies to calls submitted later; one already waiting keeps its time.
void SimulatedNetwork::SetCallDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->callDelay = delay;
}

void SimulatedNetwork::SetDeliveryDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->deliveryDelay = delay;
    // The worker may be asleep and must work out its next wake time with the new delay.
    m_impl->changed.notify_all();
}

// Returns false for an unknown station, LANA or lsn and for a session that is no longer open.
// Otherwise both ends become Aborted.
bool SimulatedNetwork::AbortSession(const std::string& station, UCHAR lana, UCHAR lsn) {
    std::lock_guard lock(m_impl->mutex);
    for (const auto& s : m_impl->stations) {
        if (s->name != station) continue;
        StationLana* sl = m_impl->LanaOf(*s, lana);
        if (sl == nullptr) return false;
        auto it = sl->sessions.find(lsn);
        if (it == sl->sessions.end() || it->second->state != SessionState::Open) return false;
        m_impl->AbortSessionPair(it->second);
        return true;
    }
    return false;
}

// Affects later adds only; a station that already holds the name keeps it.
void SimulatedNetwork::ClaimName(UCHAR lana, std::string_view name) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->claims[lana].push_back(MakeNetbiosName(name));
}

// Returns a copy, so it can be read while commands go on. Entries are in order of completion, not
// of submission.
std::vector<SimulatedNetwork::TraceEntry> SimulatedNetwork::Trace() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->trace;
}

void SimulatedNetwork::ClearTrace() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->trace.clear();
}

std::size_t SimulatedNetwork::PendingCount(const std::string& station, UCHAR command) const {
    std::lock_guard lock(m_impl->mutex);
    const UCHAR base = command & static_cast<UCHAR>(~ASYNCH);
    return static_cast<std::size_t>(std::count_if(m_impl->pending.begin(), m_impl->pending.end(), [&](const auto& p) {
        return p->station->name == station && p->command == base;
    }));
}

// Returns true as soon as at least count commands wait, or false after the timeout. Pend notifies
// changed, so a test can wait for a listen to be in place before it calls.
bool SimulatedNetwork::WaitForPending(const std::string& station, UCHAR command, std::size_t count,
                                      std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_impl->mutex);
    const UCHAR base = command & static_cast<UCHAR>(~ASYNCH);
    return m_impl->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(m_impl->pending.begin(), m_impl->pending.end(), [&](const auto& p) {
                   return p->station->name == station && p->command == base;
               })) >= count;
    });
}

}  // namespace platform
