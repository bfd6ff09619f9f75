/*
 * Netbios() turns away a null block and passes any other to the provider that
 * CurrentNetbiosProvider picks: the thread's binding, then the process default, then the built-in
 * provider without adapters. That last one answers within Submit, so its result is final on
 * return. Result codes are published with release stores and read with acquire loads.
 */
#include "platform/netbios/Netbios.h"

#include <atomic>

#include "platform/netbios/NetbiosProvider.h"

namespace platform {
namespace {

std::atomic<NetbiosProvider*> g_default{nullptr};
// One per thread, so a binding is not seen by other threads and needs no lock.
thread_local NetbiosProvider* t_bound = nullptr;

bool IsKnownCommand(UCHAR command) {
    switch (command) {
    case NCBCALL: case NCBLISTEN: case NCBHANGUP: case NCBSEND: case NCBRECV: case NCBRECVANY:
    case NCBCHAINSEND: case NCBDGSEND: case NCBDGRECV: case NCBDGSENDBC: case NCBDGRECVBC:
    case NCBADDNAME: case NCBDELNAME: case NCBRESET: case NCBASTAT: case NCBSSTAT: case NCBCANCEL:
    case NCBADDGRNAME: case NCBENUM: case NCBUNLINK: case NCBSENDNA: case NCBCHAINSENDNA:
    case NCBLANSTALERT: case NCBACTION: case NCBFINDNAME: case NCBTRACE:
        return true;
    default:
        return false;
    }
}

}  // namespace

UCHAR NoAdapterProvider::Submit(NCB& ncb) {
    // ASYNCH is masked off, so 0xB7 is handled as NCBENUM (0x37).
    const UCHAR command = ncb.ncb_command & static_cast<UCHAR>(~ASYNCH);
    UCHAR result = NRC_BRIDGE;
    if (!IsKnownCommand(command)) {
        result = NRC_ILLCMD;
    } else if (command == NCBENUM) {
        if (ncb.ncb_buffer == nullptr || ncb.ncb_length < 1) {
            result = NRC_BUFLEN;
        } else {
            ncb.ncb_buffer[0] = 0;  // LANA_ENUM::length: no adapter
            ncb.ncb_length = 1;
            result = NRC_GOODRET;
        }
    }
    ncb.ncb_retcode = result;
    // Stored last: a thread that sees the code through NcbCompletion also sees the buffer and
    // ncb_retcode.
    std::atomic_ref<UCHAR>(ncb.ncb_cmd_cplt).store(result, std::memory_order_release);
    return result;
}

NetbiosProvider& ProductionNetbiosProvider() {
    static NoAdapterProvider provider;
    return provider;
}

void SetDefaultNetbiosProvider(NetbiosProvider* provider) {
    g_default.store(provider, std::memory_order_release);
}

ScopedNetbiosBinding::ScopedNetbiosBinding(NetbiosProvider& provider) : m_previous(t_bound) {
    t_bound = &provider;
}

ScopedNetbiosBinding::~ScopedNetbiosBinding() {
    // Restores the outer binding, so nested scopes must end in reverse order, on the thread that
    // opened them.
    t_bound = m_previous;
}

NetbiosProvider& CurrentNetbiosProvider() {
    if (t_bound != nullptr) return *t_bound;
    if (NetbiosProvider* provider = g_default.load(std::memory_order_acquire)) return *provider;
    return ProductionNetbiosProvider();
}

}  // namespace platform

UCHAR Netbios(PNCB ncb) {
    if (ncb == nullptr) return NRC_INVADDRESS;
    return platform::CurrentNetbiosProvider().Submit(*ncb);
}

UCHAR NcbCompletion(const NCB& ncb) {
    // atomic_ref needs a mutable object; the read does not change it.
    return std::atomic_ref<UCHAR>(const_cast<UCHAR&>(ncb.ncb_cmd_cplt)).load(std::memory_order_acquire);
}
