#pragma once
// Who serves Netbios(). A provider is one NetBIOS station's view of the
// network: the production provider (no NetBEUI on Linux) or a station of a
// SimulatedNetwork. The provider a call uses is, in this order: the one
// bound to the calling thread by a ScopedNetbiosBinding, the process default
// set by SetDefaultNetbiosProvider, the production provider.
//
// So a test runs the monitor's threads (which it does not create) on the
// process default station and its simulated print server on threads bound
// to another station, in one process.

#include "platform/netbios/Netbios.h"

namespace platform {

class NetbiosProvider {
public:
    virtual ~NetbiosProvider() = default;
    // Netbios() for a non-null block, with Netbios()'s return rules.
    virtual UCHAR Submit(NCB& ncb) = 0;
};

// Reports that this machine has no NetBIOS adapter: NCBENUM gives zero
// LANAs; every command that names a LANA gets NRC_BRIDGE (no such adapter);
// an unknown command NRC_ILLCMD. Nothing is ever pending, so no completion
// is posted.
class NoAdapterProvider final : public NetbiosProvider {
public:
    UCHAR Submit(NCB& ncb) override;
};

NetbiosProvider& ProductionNetbiosProvider();

// The process default (nullptr: the production provider). The provider
// must outlive every call made through it.
void SetDefaultNetbiosProvider(NetbiosProvider* provider);

// Binds the calling thread to `provider` for the scope; nests.
class ScopedNetbiosBinding {
public:
    explicit ScopedNetbiosBinding(NetbiosProvider& provider);
    ~ScopedNetbiosBinding();
    ScopedNetbiosBinding(const ScopedNetbiosBinding&) = delete;
    ScopedNetbiosBinding& operator=(const ScopedNetbiosBinding&) = delete;

private:
    NetbiosProvider* m_previous;
};

// The provider a Netbios() call on this thread would use now.
NetbiosProvider& CurrentNetbiosProvider();

}  // namespace platform
