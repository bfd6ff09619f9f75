#pragma once
// The Win32 NetBIOS interface: one call, `Netbios(NCB*)`, that runs a network
// control block. Linux has no NetBEUI, so the call is served by a provider
// (NetbiosProvider.h): the production one reports no adapter, the simulated
// network (SimulatedNetwork.h) serves tests.
//
// Differences from the Windows header that callers must know:
// - `ncb_cmd_cplt` is written by the provider's threads while a command is
//   pending; read it from another thread only through NcbCompletion().
// - The record layout is our own (no ABI promise), field names and sizes are
//   those of Win32.

#include <cstdint>

#include "platform/win/Types.h"

using UCHAR = std::uint8_t;
using PUCHAR = UCHAR*;

inline constexpr int NCBNAMSZ = 16;
inline constexpr int MAX_LANA = 254;

struct NCB;
using PNCB = NCB*;

struct NCB {
    UCHAR ncb_command;
    UCHAR ncb_retcode;
    UCHAR ncb_lsn;
    UCHAR ncb_num;
    PUCHAR ncb_buffer;
    WORD ncb_length;
    UCHAR ncb_callname[NCBNAMSZ];
    UCHAR ncb_name[NCBNAMSZ];
    UCHAR ncb_rto;  // receive time-out, 500 ms units, 0 = none (CALL/LISTEN)
    UCHAR ncb_sto;  // send time-out, 500 ms units, 0 = none (CALL/LISTEN)
    void (*ncb_post)(NCB*);
    UCHAR ncb_lana_num;
    UCHAR ncb_cmd_cplt;
    UCHAR ncb_reserve[18];
    HANDLE ncb_event;
};

// Commands (ncb_command).
inline constexpr UCHAR NCBCALL = 0x10;
inline constexpr UCHAR NCBLISTEN = 0x11;
inline constexpr UCHAR NCBHANGUP = 0x12;
inline constexpr UCHAR NCBSEND = 0x14;
inline constexpr UCHAR NCBRECV = 0x15;
inline constexpr UCHAR NCBRECVANY = 0x16;
inline constexpr UCHAR NCBCHAINSEND = 0x17;
inline constexpr UCHAR NCBDGSEND = 0x20;
inline constexpr UCHAR NCBDGRECV = 0x21;
inline constexpr UCHAR NCBDGSENDBC = 0x22;
inline constexpr UCHAR NCBDGRECVBC = 0x23;
inline constexpr UCHAR NCBADDNAME = 0x30;
inline constexpr UCHAR NCBDELNAME = 0x31;
inline constexpr UCHAR NCBRESET = 0x32;
inline constexpr UCHAR NCBASTAT = 0x33;
inline constexpr UCHAR NCBSSTAT = 0x34;
inline constexpr UCHAR NCBCANCEL = 0x35;
inline constexpr UCHAR NCBADDGRNAME = 0x36;
inline constexpr UCHAR NCBENUM = 0x37;
inline constexpr UCHAR NCBUNLINK = 0x70;
inline constexpr UCHAR NCBSENDNA = 0x71;
inline constexpr UCHAR NCBCHAINSENDNA = 0x72;
inline constexpr UCHAR NCBLANSTALERT = 0x73;
inline constexpr UCHAR NCBACTION = 0x77;
inline constexpr UCHAR NCBFINDNAME = 0x78;
inline constexpr UCHAR NCBTRACE = 0x79;

inline constexpr UCHAR ASYNCH = 0x80;

// Return codes (ncb_retcode, ncb_cmd_cplt and the result of Netbios).
inline constexpr UCHAR NRC_GOODRET = 0x00;
inline constexpr UCHAR NRC_BUFLEN = 0x01;
inline constexpr UCHAR NRC_ILLCMD = 0x03;
inline constexpr UCHAR NRC_CMDTMO = 0x05;
inline constexpr UCHAR NRC_INCOMP = 0x06;
inline constexpr UCHAR NRC_BADDR = 0x07;
inline constexpr UCHAR NRC_SNUMOUT = 0x08;
inline constexpr UCHAR NRC_NORES = 0x09;
inline constexpr UCHAR NRC_SCLOSED = 0x0a;
inline constexpr UCHAR NRC_CMDCAN = 0x0b;
inline constexpr UCHAR NRC_DUPNAME = 0x0d;
inline constexpr UCHAR NRC_NAMTFUL = 0x0e;
inline constexpr UCHAR NRC_ACTSES = 0x0f;
inline constexpr UCHAR NRC_LOCTFUL = 0x11;
inline constexpr UCHAR NRC_REMTFUL = 0x12;
inline constexpr UCHAR NRC_ILLNN = 0x13;
inline constexpr UCHAR NRC_NOCALL = 0x14;
inline constexpr UCHAR NRC_NOWILD = 0x15;
inline constexpr UCHAR NRC_INUSE = 0x16;
inline constexpr UCHAR NRC_NAMERR = 0x17;
inline constexpr UCHAR NRC_SABORT = 0x18;
inline constexpr UCHAR NRC_NAMCONF = 0x19;
inline constexpr UCHAR NRC_IFBUSY = 0x21;
inline constexpr UCHAR NRC_TOOMANY = 0x22;
inline constexpr UCHAR NRC_BRIDGE = 0x23;
inline constexpr UCHAR NRC_CANOCCR = 0x24;
inline constexpr UCHAR NRC_CANCEL = 0x26;
inline constexpr UCHAR NRC_DUPENV = 0x30;
inline constexpr UCHAR NRC_ENVNOTDEF = 0x34;
inline constexpr UCHAR NRC_OSRESNOTAV = 0x35;
inline constexpr UCHAR NRC_MAXAPPS = 0x36;
inline constexpr UCHAR NRC_NOSAPS = 0x37;
inline constexpr UCHAR NRC_NORESOURCES = 0x38;
inline constexpr UCHAR NRC_INVADDRESS = 0x39;
inline constexpr UCHAR NRC_INVDDID = 0x3b;
inline constexpr UCHAR NRC_LOCKFAIL = 0x3c;
inline constexpr UCHAR NRC_OPENERR = 0x3f;
inline constexpr UCHAR NRC_SYSTEM = 0x40;
inline constexpr UCHAR NRC_PENDING = 0xff;

// NCBENUM's buffer.
struct LANA_ENUM {
    UCHAR length;
    UCHAR lana[MAX_LANA + 1];
};
static_assert(sizeof(LANA_ENUM) == 256);

// NCBASTAT's buffer: one ADAPTER_STATUS, then name_count NAME_BUFFERs.
struct ADAPTER_STATUS {
    UCHAR adapter_address[6];
    UCHAR rev_major;
    UCHAR reserved0;
    UCHAR adapter_type;
    UCHAR rev_minor;
    WORD duration;
    WORD frmr_recv;
    WORD frmr_xmit;
    WORD iframe_recv_err;
    WORD xmit_aborts;
    DWORD xmit_success;
    DWORD recv_success;
    WORD iframe_xmit_err;
    WORD recv_buff_unavail;
    WORD t1_timeouts;
    WORD ti_timeouts;
    DWORD reserved1;
    WORD free_ncbs;
    WORD max_cfg_ncbs;
    WORD max_ncbs;
    WORD xmit_buf_unavail;
    WORD max_dgram_size;
    WORD pending_sess;
    WORD max_cfg_sess;
    WORD max_sess;
    WORD max_sess_pkt_size;
    WORD name_count;
};
static_assert(sizeof(ADAPTER_STATUS) == 60);

struct NAME_BUFFER {
    UCHAR name[NCBNAMSZ];
    UCHAR name_num;
    UCHAR name_flags;
};
static_assert(sizeof(NAME_BUFFER) == 18);

// name_flags.
inline constexpr UCHAR NAME_FLAGS_MASK = 0x87;
inline constexpr UCHAR GROUP_NAME = 0x80;
inline constexpr UCHAR UNIQUE_NAME = 0x00;
inline constexpr UCHAR REGISTERING = 0x00;
inline constexpr UCHAR REGISTERED = 0x04;
inline constexpr UCHAR DEREGISTERED = 0x05;
inline constexpr UCHAR DUPLICATE = 0x06;
inline constexpr UCHAR DUPLICATE_DEREG = 0x07;

// NCBSSTAT's buffer: one SESSION_HEADER, then num_sess SESSION_BUFFERs.
struct SESSION_HEADER {
    UCHAR sess_name;
    UCHAR num_sess;
    UCHAR rcv_dg_outstanding;
    UCHAR rcv_any_outstanding;
};
static_assert(sizeof(SESSION_HEADER) == 4);

struct SESSION_BUFFER {
    UCHAR lsn;
    UCHAR state;
    UCHAR local_name[NCBNAMSZ];
    UCHAR remote_name[NCBNAMSZ];
    UCHAR rcvs_outstanding;
    UCHAR sends_outstanding;
};
static_assert(sizeof(SESSION_BUFFER) == 36);

// SESSION_BUFFER::state.
inline constexpr UCHAR LISTEN_OUTSTANDING = 0x01;
inline constexpr UCHAR CALL_PENDING = 0x02;
inline constexpr UCHAR SESSION_ESTABLISHED = 0x03;
inline constexpr UCHAR HANGUP_PENDING = 0x04;
inline constexpr UCHAR HANGUP_COMPLETE = 0x05;
inline constexpr UCHAR SESSION_ABORTED = 0x06;

// Runs `ncb` on the provider bound to this thread (NetbiosProvider.h).
// Synchronous: returns ncb_retcode once the command is complete.
// ASYNCH: returns 0 while the command is pending (completion later sets
// ncb_cmd_cplt, signals ncb_event, which was reset on acceptance, or calls
// ncb_post, on a provider thread), or the return code when it completed or
// was refused at once. A null `ncb` gives NRC_INVADDRESS.
UCHAR Netbios(PNCB ncb);

// ncb_cmd_cplt read with acquire order: safe from any thread while a
// provider thread may complete the command. NRC_PENDING while pending; once
// it is not, the other result fields of `ncb` may be read.
UCHAR NcbCompletion(const NCB& ncb);
