// The simulated NetBIOS network: the rules the transport and its test peers
// rely on, checked through Netbios() as a caller sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/netbios/Netbios.h"
#include "platform/netbios/NetbiosProvider.h"
#include "platform/netbios/SimulatedNetwork.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The parameter is a reference to a 16-byte array, so a pointer or a field of another size does
// not compile and the fixed-size copy stays in bounds.
void SetName(UCHAR (&field)[NCBNAMSZ], std::string_view text) {
    const NetbiosName name = MakeNetbiosName(text);
    std::memcpy(field, name.data(), NCBNAMSZ);
}

// Both names start as blanks, not zeros, so unused ones look like blank-padded text. In a reset
// block the call name holds limits instead, and there a blank left in place reads as 0x20, that is
// 32.
NCB Block(UCHAR command, UCHAR lana = 0) {
    NCB ncb{};
    ncb.ncb_command = command;
    ncb.ncb_lana_num = lana;
    std::memset(ncb.ncb_name, ' ', NCBNAMSZ);
    std::memset(ncb.ncb_callname, ' ', NCBNAMSZ);
    return ncb;
}

// The binding lasts for this one command, so one test thread can act for several stations in turn.
// A command without ASYNCH holds the thread until it completes, which is why tests run the ones
// that wait in a thread of their own.
UCHAR RunAs(SimulatedStation& station, NCB& ncb) {
    ScopedNetbiosBinding bind(station);
    return Netbios(&ncb);
}

// Adds `name`; returns its number or 0, and the code in `code`.
UCHAR AddName(SimulatedStation& station, std::string_view name, bool group = false, UCHAR lana = 0,
              UCHAR* code = nullptr) {
    // Callers use the number only after a good return, so 0 can stand for failure. A test that
    // needs the reason passes `code` or calls AddCode.
    NCB ncb = Block(group ? NCBADDGRNAME : NCBADDNAME, lana);
    SetName(ncb.ncb_name, name);
    const UCHAR rc = RunAs(station, ncb);
    if (code != nullptr) *code = rc;
    return rc == NRC_GOODRET ? ncb.ncb_num : 0;
}

UCHAR AddCode(SimulatedStation& station, std::string_view name, bool group = false, UCHAR lana = 0) {
    UCHAR rc = 0;
    AddName(station, name, group, lana, &rc);
    return rc;
}

// Each side has its own number for the same session. A command must carry the number of the
// station that submits it, never the peer's.
struct Session {
    UCHAR callerLsn = 0;
    UCHAR listenerLsn = 0;
};

// `listener` listens on `name`, `caller` calls it from `from`.
Session Connect(SimulatedNetwork& network, SimulatedStation& caller, std::string_view from,
                SimulatedStation& listener, std::string_view name, UCHAR rto = 0, UCHAR sto = 0) {
    // The listen has to be pending before the call goes out, since a call that finds none fails at
    // once with NRC_NOCALL. It blocks, so it runs in a second thread, and WaitForPending holds the
    // call back until the network has it.
    NCB listen = Block(NCBLISTEN);
    SetName(listen.ncb_name, name);
    SetName(listen.ncb_callname, "*");
    listen.ncb_rto = rto;
    listen.ncb_sto = sto;
    auto listened = std::async(std::launch::async, [&] { return RunAs(listener, listen); });
    EXPECT_TRUE(network.WaitForPending(listener.Name(), NCBLISTEN, 1, 5s));
    NCB call = Block(NCBCALL);
    SetName(call.ncb_name, from);
    SetName(call.ncb_callname, name);
    call.ncb_rto = rto;
    call.ncb_sto = sto;
    EXPECT_EQ(RunAs(caller, call), NRC_GOODRET);
    // The listen block belongs to the other thread until get() returns. Only after that may its
    // call name and session number be read.
    EXPECT_EQ(listened.get(), NRC_GOODRET);
    // The listen was posted for "*"; on completion that field has been overwritten with the name
    // of the actual caller.
    EXPECT_EQ(NetbiosNameText(listen.ncb_callname), NetbiosNameText(call.ncb_name));
    return {call.ncb_lsn, listen.ncb_lsn};
}

// The bytes are taken by value, so they stay alive for the whole blocking send, even when it waits
// for room in the peer's window.
UCHAR Send(SimulatedStation& station, UCHAR lsn, std::vector<UCHAR> bytes) {
    NCB ncb = Block(NCBSEND);
    ncb.ncb_lsn = lsn;
    ncb.ncb_buffer = bytes.data();
    ncb.ncb_length = static_cast<WORD>(bytes.size());
    return RunAs(station, ncb);
}

struct Received {
    UCHAR code;
    std::vector<UCHAR> bytes;
    std::string from;
};

// ncb_length goes in as the buffer size and comes back as the number of bytes received.
Received Receive(SimulatedStation& station, UCHAR lsn, std::size_t size) {
    std::vector<UCHAR> buffer(size);
    NCB ncb = Block(NCBRECV);
    ncb.ncb_lsn = lsn;
    ncb.ncb_buffer = buffer.data();
    ncb.ncb_length = static_cast<WORD>(size);
    const UCHAR rc = RunAs(station, ncb);
    // NRC_INCOMP also carries data: a 5-byte message read with size 3 gives NRC_INCOMP and 3
    // bytes. For other codes the length says nothing about data, so the result is empty.
    buffer.resize(rc == NRC_GOODRET || rc == NRC_INCOMP ? ncb.ncb_length : 0);
    return {rc, buffer, {}};
}

UCHAR HangUp(SimulatedStation& station, UCHAR lsn) {
    NCB ncb = Block(NCBHANGUP);
    ncb.ncb_lsn = lsn;
    return RunAs(station, ncb);
}

// Two stations share LANA 0 and `far` sits alone on LANA 1, for checks that segments do not hear
// each other. The network is declared first because the station members are initialised from it.
class SimulatedNetworkTest : public ::testing::Test {
protected:
    // Short units keep the time-out test quick: 2 units take 40 ms here and would take a second at
    // the default 500 ms. The other options keep their defaults, among them the 512-byte datagram
    // limit and the send window of 2.
    static SimulatedNetwork::Options Fast() {
        SimulatedNetwork::Options options;
        options.timeoutUnit = 20ms;
        return options;
    }
    SimulatedNetwork network{Fast()};
    SimulatedStation& pc = network.AddStation("pc", {0}, {0x00, 0x40, 0x8C, 0x1A, 0x0B, 0x05});
    SimulatedStation& srv = network.AddStation("srv", {0}, {0x02, 0, 0, 0, 0, 1});
    SimulatedStation& far = network.AddStation("far", {1});
};

}  // namespace

TEST_F(SimulatedNetworkTest, CommandsRefusedAtOnce) {
    ASSERT_NE(AddName(pc, "PC"), 0);
    // One byte above the default datagram limit of 512. Several cases store a pointer into this
    // buffer, so it must outlive the loop that submits them.
    std::vector<UCHAR> big(513);
    struct Case {
        const char* name;
        NCB ncb;
        UCHAR expected;
    };
    std::vector<Case> cases;
    // `fill` runs after Block, so a case can override anything, the LANA number included. The
    // finished block is copied into the list and submitted later.
    auto add = [&](const char* name, UCHAR command, UCHAR expected, auto fill) {
        NCB ncb = Block(command);
        fill(ncb);
        cases.push_back({name, ncb, expected});
    };
    auto none = [](NCB&) {};
    add("a LANA the station is not on", NCBADDNAME, NRC_BRIDGE, [](NCB& n) { n.ncb_lana_num = 7; SetName(n.ncb_name, "X"); });
    add("wildcard name", NCBADDNAME, NRC_NAMERR, [](NCB& n) { SetName(n.ncb_name, "*"); });
    add("send on an unknown session", NCBSEND, NRC_SNUMOUT, [](NCB& n) { n.ncb_lsn = 9; });
    add("receive on an unknown session", NCBRECV, NRC_SNUMOUT, [](NCB& n) { n.ncb_lsn = 9; });
    add("hang up an unknown session", NCBHANGUP, NRC_SNUMOUT, [](NCB& n) { n.ncb_lsn = 5; });
    add("datagram from an unknown name number", NCBDGSEND, NRC_ILLNN, [](NCB& n) { n.ncb_num = 77; });
    add("datagram one over 512 bytes", NCBDGSEND, NRC_BUFLEN, [&](NCB& n) {
        // NetBIOS keeps name number 1 for the adapter itself, so the \"PC\" added above is
        // expected to be 2. With a valid number the length is the only thing left to refuse.
        n.ncb_num = 2; n.ncb_buffer = big.data(); n.ncb_length = 513; SetName(n.ncb_callname, "PC"); });
    add("call without a listener", NCBCALL, NRC_NOCALL, [](NCB& n) { SetName(n.ncb_name, "PC"); SetName(n.ncb_callname, "NOBODY"); });
    add("call from a name not added", NCBCALL, NRC_NOWILD, [](NCB& n) { SetName(n.ncb_name, "OTHER"); SetName(n.ncb_callname, "PC"); });
    add("delete a name not added", NCBDELNAME, NRC_NOWILD, [](NCB& n) { SetName(n.ncb_name, "OTHER"); });
    // A target is given, but no pending command has that address, hence NRC_CANOCCR. The next case
    // leaves the buffer null and gets NRC_CANCEL instead.
    add("cancel of nothing pending", NCBCANCEL, NRC_CANOCCR, [&](NCB& n) { n.ncb_buffer = big.data(); });
    add("cancel without a target", NCBCANCEL, NRC_CANCEL, none);
    // Nobody on the segment can answer for the name, so the code is that of a time-out rather than
    // of a bad name.
    add("remote status of a name nobody holds", NCBASTAT, NRC_CMDTMO, [&](NCB& n) {
        n.ncb_buffer = big.data(); n.ncb_length = 100; SetName(n.ncb_callname, "NOBODY"); });
    add("command this layer does not offer", NCBTRACE, NRC_ILLCMD, none);
    add("unknown command", 0x5A, NRC_ILLCMD, none);
    // A completion is reported by event or by post routine, not both. The refusal has to come
    // before either is used, since the handle is not a real event.
    add("post and event together", NCBDGSEND | ASYNCH, NRC_ILLCMD, [](NCB& n) {
        n.ncb_post = [](NCB*) {}; n.ncb_event = reinterpret_cast<HANDLE>(1); });
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunAs(pc, c.ncb), c.expected);
        EXPECT_EQ(c.ncb.ncb_retcode, c.expected);
        EXPECT_EQ(NcbCompletion(c.ncb), c.expected);
    }
}

TEST_F(SimulatedNetworkTest, EnumAndAdapterStatus) {
    // The LANAs are given as 3, 0 but the enumeration is expected in ascending order, 0 then 3.
    SimulatedStation& multi = network.AddStation("multi", {3, 0});
    LANA_ENUM lanas{};
    NCB enumerate = Block(NCBENUM);
    enumerate.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
    enumerate.ncb_length = sizeof lanas;
    ASSERT_EQ(RunAs(multi, enumerate), NRC_GOODRET);
    ASSERT_EQ(lanas.length, 2);
    EXPECT_EQ(lanas.lana[0], 0);
    EXPECT_EQ(lanas.lana[1], 3);

    ASSERT_NE(AddName(srv, "VELK_NPS", true), 0);
    std::vector<UCHAR> buffer(4650);
    NCB status = Block(NCBASTAT);
    // \"*\" asks for the status of the submitting station's own adapter; a real name asks
    // whichever station on the segment holds it.
    SetName(status.ncb_callname, "*");
    status.ncb_buffer = buffer.data();
    status.ncb_length = static_cast<WORD>(buffer.size());
    ASSERT_EQ(RunAs(pc, status), NRC_GOODRET);
    ADAPTER_STATUS local;
    // The reply is copied out of the byte buffer instead of being read through a cast pointer,
    // which avoids alignment and aliasing trouble.
    std::memcpy(&local, buffer.data(), sizeof local);
    const UCHAR expected[6] = {0x00, 0x40, 0x8C, 0x1A, 0x0B, 0x05};
    EXPECT_EQ(std::memcmp(local.adapter_address, expected, 6), 0);
    // The name added just before belongs to srv. The local status of pc counts its own table only,
    // which is still empty.
    EXPECT_EQ(local.name_count, 0);

    // A remote status names the holder's names, group flag included.
    SetName(status.ncb_callname, "VELK_NPS");
    // The previous call replaced ncb_length with the bytes it returned, so the full size must be
    // set again before the block is reused. Otherwise the second call would be offered a buffer
    // too short for the name entry.
    status.ncb_length = static_cast<WORD>(buffer.size());
    ASSERT_EQ(RunAs(pc, status), NRC_GOODRET);
    ADAPTER_STATUS remote;
    std::memcpy(&remote, buffer.data(), sizeof remote);
    EXPECT_EQ(remote.adapter_address[0], 0x02);
    ASSERT_EQ(remote.name_count, 1);
    NAME_BUFFER name;
    // The name entries follow directly after the fixed status part, so the first one starts at its
    // size.
    std::memcpy(&name, buffer.data() + sizeof remote, sizeof name);
    EXPECT_EQ(name.name_flags, GROUP_NAME | REGISTERED);
    EXPECT_EQ(status.ncb_length, sizeof(ADAPTER_STATUS) + sizeof(NAME_BUFFER));

    // A buffer too short for the names: the part that fits, NRC_INCOMP.
    status.ncb_length = sizeof(ADAPTER_STATUS);
    // The buffer holds just the fixed part and srv has one name, so the entry is cut off and the
    // length reports only what was written.
    EXPECT_EQ(RunAs(pc, status), NRC_INCOMP);
    EXPECT_EQ(status.ncb_length, sizeof(ADAPTER_STATUS));
}

TEST_F(SimulatedNetworkTest, NameRules) {
    EXPECT_NE(AddName(pc, "VK_5b1a8c400"), 0);
    EXPECT_EQ(AddCode(pc, "VK_5b1a8c400"), NRC_DUPNAME);
    EXPECT_EQ(AddCode(srv, "VK_5b1a8c400"), NRC_INUSE);   // unique on the segment
    EXPECT_EQ(AddCode(srv, "VK_5b1a8c400", true), NRC_INUSE);
    EXPECT_EQ(AddCode(far, "VK_5b1a8c400", false, 1), NRC_GOODRET);  // another segment

    // A group name may be held by several stations of one segment at once, each with a number from
    // its own table.
    const UCHAR a = AddName(pc, "VELK_SRV", true);
    const UCHAR b = AddName(srv, "VELK_SRV", true);
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    // Both refusals would fit here, as srv holds the name itself and pc holds it too. The
    // station's own table decides first, giving NRC_DUPNAME and not NRC_INUSE.
    EXPECT_EQ(AddCode(srv, "VELK_SRV"), NRC_DUPNAME);
    EXPECT_EQ(AddCode(far, "VELK_SRV", false, 1), NRC_GOODRET);
    SimulatedStation& third = network.AddStation("third", {0});
    EXPECT_EQ(AddCode(third, "VELK_SRV"), NRC_INUSE);  // unique against a group

    // No station has this name in its table. The claim alone makes the segment answer as if
    // another machine owned it.
    network.ClaimName(0, "TAKEN");
    EXPECT_EQ(AddCode(third, "TAKEN"), NRC_INUSE);
}

TEST_F(SimulatedNetworkTest, ResetSetsLimitsAndIsRequiredWhenAsked) {
    SimulatedNetwork::Options options = Fast();
    options.requireReset = true;
    SimulatedNetwork strict(options);
    SimulatedStation& station = strict.AddStation("s", {0});
    EXPECT_EQ(AddCode(station, "A"), NRC_ENVNOTDEF);

    NCB reset = Block(NCBRESET);
    // The first byte asks for 18 sessions and the third for 2 names. So \"A\" and \"B\" fit, a
    // group name counting like a unique one, and \"C\" is refused with NRC_NAMTFUL.
    reset.ncb_callname[0] = 18;
    reset.ncb_callname[1] = 0x20;
    reset.ncb_callname[2] = 2;
    reset.ncb_callname[3] = 0x20;
    ASSERT_EQ(RunAs(station, reset), NRC_GOODRET);
    EXPECT_EQ(AddCode(station, "A"), NRC_GOODRET);
    EXPECT_EQ(AddCode(station, "B", true), NRC_GOODRET);
    EXPECT_EQ(AddCode(station, "C"), NRC_NAMTFUL);
    // The same block is submitted again and asks for the same limits. \"A\" can then be added
    // without NRC_DUPNAME, which shows the table was emptied.
    ASSERT_EQ(RunAs(station, reset), NRC_GOODRET);  // drops the names
    EXPECT_EQ(AddCode(station, "A"), NRC_GOODRET);

    const auto trace = strict.Trace();
    ASSERT_FALSE(trace.empty());
    // The first entry is the add refused before the reset: commands that fail at once are traced
    // as well.
    EXPECT_EQ(trace.front().retcode, NRC_ENVNOTDEF);
    EXPECT_EQ(trace.back().command, NCBADDNAME);
}

TEST_F(SimulatedNetworkTest, DeleteNameWithSessionOpen) {
    ASSERT_NE(AddName(pc, "PC"), 0);
    ASSERT_NE(AddName(srv, "PRN1"), 0);
    const Session s = Connect(network, pc, "PC", srv, "PRN1");

    NCB del = Block(NCBDELNAME);
    SetName(del.ncb_name, "PC");
    // NRC_ACTSES here means the deletion is accepted but put off. The name keeps its place in the
    // table until the session using it ends.
    EXPECT_EQ(RunAs(pc, del), NRC_ACTSES);
    EXPECT_EQ(AddCode(pc, "PC"), NRC_DUPNAME);      // still in the table
    EXPECT_EQ(Send(pc, s.callerLsn, {1, 2}), NRC_GOODRET);  // the session lives on
    EXPECT_EQ(Receive(srv, s.listenerLsn, 10).bytes, (std::vector<UCHAR>{1, 2}));
    EXPECT_EQ(HangUp(pc, s.callerLsn), NRC_GOODRET);
    // A name still in the table would give NRC_DUPNAME, so the good return proves that the hang-up
    // finished the deletion.
    EXPECT_EQ(AddCode(pc, "PC"), NRC_GOODRET);      // freed with its last session
}

TEST_F(SimulatedNetworkTest, SessionMessagesKeepOrderAndUnits) {
    ASSERT_NE(AddName(pc, "VK_1"), 0);
    ASSERT_NE(AddName(srv, "PRN1"), 0);
    const Session s = Connect(network, pc, "VK_1", srv, "PRN1");

    // The sends need their own thread. With a window of 2, the third would wait for a receive that
    // this thread could then never issue.
    std::thread sender([&] {
        // Length and content both depend on the index: message 7 is 107 bytes of value 7. A lost,
        // merged, split or reordered message therefore fails the comparison.
        for (UCHAR i = 0; i < 20; ++i) EXPECT_EQ(Send(pc, s.callerLsn, std::vector<UCHAR>(100 + i, i)), NRC_GOODRET);
    });
    for (UCHAR i = 0; i < 20; ++i) {
        const Received r = Receive(srv, s.listenerLsn, 4096);
        ASSERT_EQ(r.code, NRC_GOODRET);
        EXPECT_EQ(r.bytes, std::vector<UCHAR>(100 + i, i));
    }
    sender.join();

    // A short buffer: the first part with NRC_INCOMP, the rest next.
    ASSERT_EQ(Send(pc, s.callerLsn, {1, 2, 3, 4, 5}), NRC_GOODRET);
    // Five bytes are read in two steps of at most 3. The first receive gets 1, 2, 3 and leaves the
    // message at the head of the queue; the second gets 4, 5 and ends it with NRC_GOODRET.
    Received part = Receive(srv, s.listenerLsn, 3);
    EXPECT_EQ(part.code, NRC_INCOMP);
    EXPECT_EQ(part.bytes, (std::vector<UCHAR>{1, 2, 3}));
    Received rest = Receive(srv, s.listenerLsn, 3);
    EXPECT_EQ(rest.code, NRC_GOODRET);
    EXPECT_EQ(rest.bytes, (std::vector<UCHAR>{4, 5}));
}

TEST(SimulatedNetworkLimits, SendLargerThanAllowedRefused) {
    SimulatedNetwork::Options options;
    options.maxSessionMessage = 4350;
    SimulatedNetwork network(options);
    SimulatedStation& pc = network.AddStation("pc", {0});
    SimulatedStation& srv = network.AddStation("srv", {0});
    ASSERT_NE(AddName(pc, "VK_1"), 0);
    ASSERT_NE(AddName(srv, "PRN1"), 0);
    const Session s = Connect(network, pc, "VK_1", srv, "PRN1");
    // Tests both sides of the limit: 4351 bytes are refused and 4350 pass. The receive that
    // follows gets exactly 4350, so nothing of the refused message was queued.
    EXPECT_EQ(Send(pc, s.callerLsn, std::vector<UCHAR>(4351)), NRC_BUFLEN);
    EXPECT_EQ(Send(pc, s.callerLsn, std::vector<UCHAR>(4350)), NRC_GOODRET);  // the session survives
    EXPECT_EQ(Receive(srv, s.listenerLsn, 8192).bytes.size(), 4350u);
}

TEST_F(SimulatedNetworkTest, HangUpWakesPendingReceives) {
    ASSERT_NE(AddName(pc, "VK_1"), 0);
    ASSERT_NE(AddName(srv, "PRN1"), 0);
    Session s = Connect(network, pc, "VK_1", srv, "PRN1");

    // The peer hangs up: queued data first, then NRC_SCLOSED; the lsn is gone.
    auto pending = std::async(std::launch::async, [&] { return Receive(srv, s.listenerLsn, 64).code; });
    // Without this wait the hang-up could come before the receive, and the test would no longer
    // cover waking a command that is already blocked.
    ASSERT_TRUE(network.WaitForPending("srv", NCBRECV, 1, 5s));
    EXPECT_EQ(HangUp(pc, s.callerLsn), NRC_GOODRET);
    EXPECT_EQ(pending.get(), NRC_SCLOSED);
    // NRC_SCLOSED is reported once. The pending receive took it, which released the number on this
    // side, so the next use is an unknown session.
    EXPECT_EQ(Receive(srv, s.listenerLsn, 64).code, NRC_SNUMOUT);
    EXPECT_EQ(Send(pc, s.callerLsn, {1}), NRC_SNUMOUT);

    // Our own hang-up ends our own pending receive.
    s = Connect(network, pc, "VK_1", srv, "PRN1");
    // This message is still unread when pc hangs up, so it has to outlive the sender's side of the
    // session.
    ASSERT_EQ(Send(pc, s.callerLsn, {9}), NRC_GOODRET);
    auto own = std::async(std::launch::async, [&] { return Receive(pc, s.callerLsn, 64).code; });
    ASSERT_TRUE(network.WaitForPending("pc", NCBRECV, 1, 5s));
    EXPECT_EQ(HangUp(pc, s.callerLsn), NRC_GOODRET);
    EXPECT_EQ(own.get(), NRC_SCLOSED);
    const Received queued = Receive(srv, s.listenerLsn, 64);
    EXPECT_EQ(queued.code, NRC_GOODRET);  // what was sent before the hang-up arrives
    EXPECT_EQ(queued.bytes, std::vector<UCHAR>{9});
    // The end of the session shows only once the queue is empty: first the byte 9, then
    // NRC_SCLOSED.
    EXPECT_EQ(Receive(srv, s.listenerLsn, 64).code, NRC_SCLOSED);
}

TEST_F(SimulatedNetworkTest, TimeOutsInUnits) {
    ASSERT_NE(AddName(pc, "VK_1"), 0);
    ASSERT_NE(AddName(srv, "PRN1"), 0);
    // rto/sto 2 units of 20 ms.
    const Session s = Connect(network, pc, "VK_1", srv, "PRN1", 2, 2);
    const auto start = std::chrono::steady_clock::now();
    // Nothing was sent to pc, so the receive runs for its full 2 units, 40 ms. Only the lower
    // bound is checked, as a loaded machine may take longer.
    EXPECT_EQ(Receive(pc, s.callerLsn, 10).code, NRC_CMDTMO);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    EXPECT_EQ(Send(pc, s.callerLsn, {1}), NRC_GOODRET);  // a receive time-out keeps the session

    // A receiver that stalls: the window fills, the send times out and the
    // session is lost for both sides.
    EXPECT_EQ(Send(pc, s.callerLsn, {2}), NRC_GOODRET);
    // srv has read nothing, so {1} and {2} fill the window of 2. {3} waits for room until its own
    // 2 units run out.
    EXPECT_EQ(Send(pc, s.callerLsn, {3}), NRC_CMDTMO);
    // The abort discards what was queued: srv gets NRC_SABORT and not {1}. An orderly hang-up
    // would have delivered it first.
    EXPECT_EQ(Receive(srv, s.listenerLsn, 10).code, NRC_SABORT);
    EXPECT_EQ(Send(pc, s.callerLsn, {4}), NRC_SABORT);
}

TEST_F(SimulatedNetworkTest, SessionLimitAndFaults) {
    ASSERT_NE(AddName(pc, "VK_1"), 0);
    ASSERT_NE(AddName(srv, "PRN1"), 0);
    NCB reset = Block(NCBRESET);
    // Allows one session. The byte for names keeps its blank from Block, so it asks for 32.
    reset.ncb_callname[0] = 1;
    ASSERT_EQ(RunAs(pc, reset), NRC_GOODRET);
    // The reset also dropped the names of pc, so the caller's name has to be added again before
    // Connect.
    ASSERT_NE(AddName(pc, "VK_1"), 0);
    const Session s = Connect(network, pc, "VK_1", srv, "PRN1");
    NCB call = Block(NCBCALL);
    SetName(call.ncb_name, "VK_1");
    SetName(call.ncb_callname, "PRN1");
    // Nobody listens at this point either, yet the code is NRC_LOCTFUL and not NRC_NOCALL: the
    // caller's own session limit is checked before a listener is looked for.
    EXPECT_EQ(RunAs(pc, call), NRC_LOCTFUL);

    // The injected failure replaces the command, so the session is not hung up and AbortSession
    // still finds it.
    network.FailNext("pc", NCBHANGUP, NRC_SYSTEM);
    EXPECT_EQ(HangUp(pc, s.callerLsn), NRC_SYSTEM);
    EXPECT_TRUE(network.AbortSession("pc", 0, s.callerLsn));
    EXPECT_EQ(Receive(srv, s.listenerLsn, 10).code, NRC_SABORT);
    // Reporting NRC_SABORT releases the session on this side. The next abort therefore finds
    // nothing, and the single session slot is free for the calls below.
    EXPECT_EQ(HangUp(pc, s.callerLsn), NRC_SABORT);
    EXPECT_FALSE(network.AbortSession("pc", 0, s.callerLsn));

    network.FailNext("", NCBCALL, NRC_NOCALL);
    // ASYNCH lets this thread leave a listen pending and go on. With neither event nor post
    // routine set, its state is polled with NcbCompletion, and the block must stay in place until
    // it completes.
    NCB listen = Block(NCBLISTEN | ASYNCH);
    SetName(listen.ncb_name, "PRN1");
    SetName(listen.ncb_callname, "*");
    ASSERT_EQ(RunAs(srv, listen), NRC_GOODRET);
    EXPECT_EQ(RunAs(pc, call), NRC_NOCALL);  // refused although a listen is pending
    EXPECT_EQ(NcbCompletion(listen), NRC_PENDING);

    // A delayed call can still be cancelled.
    network.SetCallDelay(10s);
    auto delayed = std::async(std::launch::async, [&] { return RunAs(pc, call); });
    ASSERT_TRUE(network.WaitForPending("pc", NCBCALL, 1, 5s));
    NCB cancel = Block(NCBCANCEL);
    // A cancel names its target by the address of the block, passed in the buffer field. It must
    // be the very block that was submitted; a copy would not match.
    cancel.ncb_buffer = reinterpret_cast<PUCHAR>(&call);
    EXPECT_EQ(RunAs(pc, cancel), NRC_GOODRET);
    EXPECT_EQ(delayed.get(), NRC_CMDCAN);
    network.SetCallDelay(0ms);
    // The cancelled call never reached the listen, so the same listen is still there and pairs
    // with this one.
    EXPECT_EQ(RunAs(pc, call), NRC_GOODRET);
    EXPECT_EQ(NcbCompletion(listen), NRC_GOODRET);
}

TEST_F(SimulatedNetworkTest, DatagramsAndBroadcasts) {
    const UCHAR pcSrv = AddName(pc, "VELK_SRV", true);
    const UCHAR pcNps = AddName(pc, "VELK_NPS", true);
    const UCHAR srvNps = AddName(srv, "VELK_NPS", true);
    ASSERT_NE(AddName(far, "VELK_NPS", true, 1), 0);
    ASSERT_TRUE(pcSrv && pcNps && srvNps);

    struct Receiver {
        NCB ncb;
        std::vector<UCHAR> buffer;
    };
    auto post = [&](SimulatedStation& station, UCHAR command, UCHAR num, std::size_t size, UCHAR lana = 0) {
        // The network writes to the block and buffer until the command completes, so their
        // addresses must not change. On the heap, only the pointer moves when the receiver is
        // returned.
        auto r = std::make_unique<Receiver>();
        r->buffer.resize(size);
        r->ncb = Block(command | ASYNCH, lana);
        r->ncb.ncb_num = num;
        r->ncb.ncb_buffer = r->buffer.data();
        r->ncb.ncb_length = static_cast<WORD>(size);
        // For an ASYNCH command the good return means accepted. The outcome comes later in the
        // block.
        EXPECT_EQ(RunAs(station, r->ncb), NRC_GOODRET);
        return r;
    };
    // Completions arrive on the network's thread, so the result is polled, at most 500 times 10
    // ms, about 5 seconds. If it never comes, NRC_PENDING is returned and the caller's check
    // fails.
    auto wait = [](Receiver& r) {
        for (int i = 0; i < 500 && NcbCompletion(r.ncb) == NRC_PENDING; ++i) std::this_thread::sleep_for(10ms);
        return NcbCompletion(r.ncb);
    };
    auto own = post(pc, NCBDGRECV, pcNps, 16);
    auto other = post(srv, NCBDGRECV, srvNps, 16);
    // A second receive for the same name, with room for one byte. It must wait behind `other`, and
    // later shows what a datagram longer than the buffer does.
    auto tiny = post(srv, NCBDGRECV, srvNps, 1);
    auto farAway = post(far, NCBDGRECV, 0xFF, 16, 1);

    UCHAR ping[2] = {0x02, 0x07};
    NCB send = Block(NCBDGSEND);
    // The number selects the name the datagram is sent from. Receivers find that name, not the
    // target, in their call name field.
    send.ncb_num = pcSrv;
    SetName(send.ncb_callname, "VELK_NPS");
    send.ncb_buffer = ping;
    send.ncb_length = 2;
    ASSERT_EQ(RunAs(pc, send), NRC_GOODRET);
    EXPECT_EQ(wait(*own), NRC_GOODRET);  // the sender hears itself
    EXPECT_EQ(wait(*other), NRC_GOODRET);
    EXPECT_EQ(other->ncb.ncb_length, 2);
    EXPECT_EQ(NetbiosNameText(other->ncb.ncb_callname), "VELK_SRV        ");
    EXPECT_EQ(NcbCompletion(tiny->ncb), NRC_PENDING);  // one receive per datagram, oldest first
    ASSERT_EQ(RunAs(pc, send), NRC_GOODRET);
    // The datagram has 2 bytes and the buffer 1, so the first byte is stored and the code is
    // NRC_INCOMP.
    EXPECT_EQ(wait(*tiny), NRC_INCOMP);
    EXPECT_EQ(tiny->buffer[0], 0x02);

    network.DropDatagrams(1);
    auto again = post(srv, NCBDGRECV, srvNps, 16);
    ASSERT_EQ(RunAs(pc, send), NRC_GOODRET);  // lost
    // The send reports success although the datagram is lost, and the receive stays pending. The
    // next one gets through to it, so the fault covered one datagram only.
    EXPECT_EQ(NcbCompletion(again->ncb), NRC_PENDING);
    ASSERT_EQ(RunAs(pc, send), NRC_GOODRET);
    EXPECT_EQ(wait(*again), NRC_GOODRET);

    auto broadcast = post(srv, NCBDGRECVBC, 0xFF, 16);
    auto plain = post(srv, NCBDGRECV, srvNps, 16);
    // The block still carries the group name as its target, but a broadcast does not use it, so
    // the receive posted for that name stays pending.
    send.ncb_command = NCBDGSENDBC;
    ASSERT_EQ(RunAs(pc, send), NRC_GOODRET);
    EXPECT_EQ(wait(*broadcast), NRC_GOODRET);
    EXPECT_EQ(NcbCompletion(plain->ncb), NRC_PENDING);  // a broadcast is not a datagram to the name
    EXPECT_EQ(NcbCompletion(farAway->ncb), NRC_PENDING);  // another segment hears nothing
    // The blocks must outlive their commands: cancel what is still pending.
    for (Receiver* r : {plain.get(), farAway.get()}) {
        NCB cancel = Block(NCBCANCEL, r == farAway.get() ? 1 : 0);
        cancel.ncb_buffer = reinterpret_cast<PUCHAR>(&r->ncb);
        EXPECT_EQ(RunAs(r == farAway.get() ? far : srv, cancel), NRC_GOODRET);
        // The cancel alone is not enough: the wait makes sure the target has completed before its
        // memory is freed.
        EXPECT_EQ(wait(*r), NRC_CMDCAN);
    }
}

TEST_F(SimulatedNetworkTest, CancelEndsBlockedCommands) {
    const UCHAR nps = AddName(pc, "VELK_NPS", true);
    UCHAR byte = 0;
    NCB receive = Block(NCBDGRECV);
    receive.ncb_num = nps;
    receive.ncb_buffer = &byte;
    receive.ncb_length = 1;
    auto blocked = std::async(std::launch::async, [&] { return RunAs(pc, receive); });
    // A cancel issued before the receive is pending would find nothing and return NRC_CANOCCR,
    // leaving the other thread blocked.
    ASSERT_TRUE(network.WaitForPending("pc", NCBDGRECV, 1, 5s));
    EXPECT_EQ(NcbCompletion(receive), NRC_PENDING);
    NCB cancel = Block(NCBCANCEL);
    cancel.ncb_buffer = reinterpret_cast<PUCHAR>(&receive);
    EXPECT_EQ(RunAs(srv, cancel), NRC_GOODRET);  // any thread may cancel
    EXPECT_EQ(blocked.get(), NRC_CMDCAN);
    // The same address is no longer a pending command, so a second cancel has no target.
    EXPECT_EQ(RunAs(pc, cancel), NRC_CANOCCR);

    // A cancelled send ends the session for both sides.
    ASSERT_NE(AddName(pc, "VK_1"), 0);
    ASSERT_NE(AddName(srv, "PRN1"), 0);
    const Session s = Connect(network, pc, "VK_1", srv, "PRN1");
    // Two unread messages fill the send window, so the next send has to block and can be cancelled
    // while it waits.
    ASSERT_EQ(Send(pc, s.callerLsn, {1}), NRC_GOODRET);
    ASSERT_EQ(Send(pc, s.callerLsn, {2}), NRC_GOODRET);
    std::vector<UCHAR> stalled{3};
    NCB send = Block(NCBSEND);
    send.ncb_lsn = s.callerLsn;
    send.ncb_buffer = stalled.data();
    send.ncb_length = 1;
    auto sending = std::async(std::launch::async, [&] { return RunAs(pc, send); });
    ASSERT_TRUE(network.WaitForPending("pc", NCBSEND, 1, 5s));
    cancel.ncb_buffer = reinterpret_cast<PUCHAR>(&send);
    EXPECT_EQ(RunAs(pc, cancel), NRC_GOODRET);
    EXPECT_EQ(sending.get(), NRC_CMDCAN);
    // The two messages sent successfully are lost as well: the abort takes precedence over queued
    // data.
    EXPECT_EQ(Receive(srv, s.listenerLsn, 10).code, NRC_SABORT);
}

namespace {

// A post routine receives nothing but the block, so what it sees goes into a global. It runs on
// another thread, and the mutex guards every field.
struct PostRecord {
    std::mutex mutex;
    std::condition_variable done;
    NCB* ncb = nullptr;
    std::thread::id thread;
    UCHAR lanaCount = 0;
};
PostRecord g_post;

void OnPost(NCB* ncb) {
    // The routine runs as the submitting station: a command from here is its.
    LANA_ENUM lanas{};
    NCB enumerate{};
    enumerate.ncb_command = NCBENUM;
    enumerate.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
    enumerate.ncb_length = sizeof lanas;
    // Submitted before the lock is taken, so the mutex is not held during a call into the network.
    Netbios(&enumerate);
    std::lock_guard lock(g_post.mutex);
    g_post.ncb = ncb;
    g_post.thread = std::this_thread::get_id();
    // The fixture sets no process default, so without a binding on this thread the production
    // provider would answer with no LANA. A count of 1 proves that the thread is bound to pc.
    g_post.lanaCount = lanas.length;
    g_post.done.notify_all();
}

}  // namespace

TEST_F(SimulatedNetworkTest, AsynchronousCompletionByEventAndPost) {
    ASSERT_NE(AddName(pc, "VK_1"), 0);
    ASSERT_NE(AddName(srv, "PRN1"), 0);
    const Session s = Connect(network, pc, "VK_1", srv, "PRN1");

    // Manual reset and initially set. If acceptance did not reset it, the zero-time wait below
    // would succeed at once and a caller would take the command for finished.
    HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);  // set: acceptance must reset it
    ASSERT_NE(event, nullptr);
    std::vector<UCHAR> buffer(16);
    NCB receive = Block(NCBRECV | ASYNCH);
    receive.ncb_lsn = s.listenerLsn;
    receive.ncb_buffer = buffer.data();
    receive.ncb_length = 16;
    receive.ncb_event = event;
    EXPECT_EQ(RunAs(srv, receive), NRC_GOODRET);  // accepted, pending
    EXPECT_EQ(NcbCompletion(receive), NRC_PENDING);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_EQ(Send(pc, s.callerLsn, {7, 8}), NRC_GOODRET);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    // Once the event is set, the block must already hold its final code and length; a waiter reads
    // them without further synchronisation.
    EXPECT_EQ(NcbCompletion(receive), NRC_GOODRET);
    EXPECT_EQ(receive.ncb_length, 2);
    // Closed only after the completion, since the network signals this handle when the command
    // ends.
    CloseHandle(event);

    NCB posted = Block(NCBRECV | ASYNCH);
    posted.ncb_lsn = s.callerLsn;
    posted.ncb_buffer = buffer.data();
    posted.ncb_length = 16;
    posted.ncb_post = &OnPost;
    EXPECT_EQ(RunAs(pc, posted), NRC_GOODRET);
    ASSERT_EQ(Send(srv, s.listenerLsn, {1}), NRC_GOODRET);
    std::unique_lock lock(g_post.mutex);
    // The routine may have run before this wait starts. The predicate looks at the recorded block,
    // so an earlier notification is not missed.
    ASSERT_TRUE(g_post.done.wait_for(lock, 5s, [] { return g_post.ncb != nullptr; }));
    EXPECT_EQ(g_post.ncb, &posted);
    EXPECT_NE(g_post.thread, std::this_thread::get_id());
    EXPECT_EQ(g_post.lanaCount, 1);
    EXPECT_EQ(posted.ncb_retcode, NRC_GOODRET);
}

TEST_F(SimulatedNetworkTest, TraceRecordsEveryCommand) {
    ASSERT_NE(AddName(pc, "VK_1"), 0);
    ASSERT_NE(AddName(srv, "PRN1"), 0);
    // Removes the two name adds, so the three commands that follow are the whole trace.
    network.ClearTrace();
    const Session s = Connect(network, pc, "VK_1", srv, "PRN1");
    EXPECT_EQ(HangUp(pc, s.callerLsn), NRC_GOODRET);
    const auto trace = network.Trace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].station, "pc");
    // The listen was submitted first but stands second: entries follow completion, and the call is
    // recorded before the listen it paired with.
    EXPECT_EQ(trace[0].command, NCBCALL);
    EXPECT_EQ(trace[1].station, "srv");
    EXPECT_EQ(trace[1].command, NCBLISTEN);
    EXPECT_EQ(trace[2].command, NCBHANGUP);
    EXPECT_EQ(trace[2].lsn, s.callerLsn);
    EXPECT_EQ(trace[2].retcode, NRC_GOODRET);
    EXPECT_EQ(trace[0].callName, "PRN1            ");
}

TEST(SimulatedNetworkConcurrency, ManyStationsInThreads) {
    constexpr int kClients = 6;
    constexpr int kJobs = 10;
    // Declared outside the block that holds the network and the threads, so it outlives every
    // thread that counts into it.
    std::atomic<int> received{0};
    {
        SimulatedNetwork network;
        SimulatedStation& server = network.AddStation("server", {0});
        ASSERT_NE(AddName(server, "PRN1"), 0);
        const UCHAR group = AddName(server, "VELK_NPS", true);
        std::vector<SimulatedStation*> clients;
        for (int i = 0; i < kClients; ++i) clients.push_back(&network.AddStation("c" + std::to_string(i), {0}));

        std::vector<std::thread> threads;
        // Two listeners serve six clients, so calls often find no listen pending. That makes the
        // clients' retry path part of the test.
        for (int listener = 0; listener < 2; ++listener)
            threads.emplace_back([&] {
                for (;;) {
                    NCB listen = Block(NCBLISTEN);
                    SetName(listen.ncb_name, "PRN1");
                    SetName(listen.ncb_callname, "*");
                    if (RunAs(server, listen) != NRC_GOODRET) return;  // cancelled at the end
                    for (;;) {
                        const Received r = Receive(server, listen.ncb_lsn, 64);
                        // The client's hang-up arrives here as a code other than NRC_GOODRET, and
                        // the thread goes back to listening for the next call.
                        if (r.code != NRC_GOODRET) break;
                        received.fetch_add(1);
                    }
                }
            });
        std::thread datagrams([&] {
            UCHAR byte = 0;
            for (;;) {
                NCB ncb = Block(NCBDGRECV);
                ncb.ncb_num = group;
                ncb.ncb_buffer = &byte;
                ncb.ncb_length = 1;
                // Datagrams that arrive between two receives are dropped, so they are not counted.
                // The thread only keeps this path busy beside the sessions.
                if (RunAs(server, ncb) != NRC_GOODRET) return;
            }
        });
        std::vector<std::thread> workers;
        for (int i = 0; i < kClients; ++i)
            workers.emplace_back([&, i] {
                SimulatedStation& me = *clients[static_cast<std::size_t>(i)];
                const std::string name = "VK_" + std::to_string(i);
                const UCHAR num = AddName(me, name);
                ASSERT_NE(AddName(me, "VELK_NPS", true), 0);
                // The counter moves only after a complete job. A refused call is tried again, so
                // each client delivers exactly 10 messages.
                for (int job = 0; job < kJobs;) {
                    NCB call = Block(NCBCALL);
                    SetName(call.ncb_name, name);
                    SetName(call.ncb_callname, "PRN1");
                    if (RunAs(me, call) != NRC_GOODRET) {  // both listeners busy: retry
                        std::this_thread::yield();
                        continue;
                    }
                    EXPECT_EQ(Send(me, call.ncb_lsn, {1, 2, 3}), NRC_GOODRET);
                    // Hanging up straight after the send must not lose the message, because the
                    // listener still reads what was queued. The total checked below depends on it.
                    EXPECT_EQ(HangUp(me, call.ncb_lsn), NRC_GOODRET);
                    UCHAR ping = 2;
                    NCB dg = Block(NCBDGSEND);
                    dg.ncb_num = num;
                    SetName(dg.ncb_callname, "VELK_NPS");
                    dg.ncb_buffer = &ping;
                    dg.ncb_length = 1;
                    EXPECT_EQ(RunAs(me, dg), NRC_GOODRET);
                    ++job;
                }
            });
        for (auto& t : workers) t.join();
        // The clients being done does not mean the listeners have read everything. The loop allows
        // about 5 seconds for all 6 times 10, that is 60, messages.
        for (int i = 0; i < 500 && received.load() < kClients * kJobs; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(received.load(), kClients * kJobs);
        // Network destruction below cancels the listeners' pending commands;
        // the threads must be joined after that, so hand them to a helper.
        std::thread stopper([&] {
            for (auto& t : threads) t.join();
            datagrams.join();
        });
        NCB reset = Block(NCBRESET);
        // Ends the endless loops above: the cancelled commands return something other than
        // NRC_GOODRET and the three threads leave. The helper is already joining them, and it must
        // finish before the scope destroys the network they use.
        EXPECT_EQ(RunAs(server, reset), NRC_GOODRET);  // cancels the listens and receives
        stopper.join();
    }
}
