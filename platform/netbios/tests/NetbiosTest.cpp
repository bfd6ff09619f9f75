// The production provider and the choice of provider per thread.
#include <gtest/gtest.h>

#include <thread>

#include "platform/netbios/Netbios.h"
#include "platform/netbios/NetbiosProvider.h"
#include "platform/netbios/SimulatedNetwork.h"

using namespace platform;

namespace {

// Value-initialises the block, so buffer, length, post routine and event start as zero or null,
// and a test sets only what its command needs.
NCB Block(UCHAR command, UCHAR lana = 0) {
    NCB ncb{};
    ncb.ncb_command = command;
    ncb.ncb_lana_num = lana;
    return ncb;
}

}  // namespace

TEST(NoAdapterProvider, EnumeratesNoLanaAndRefusesTheRest) {
    LANA_ENUM lanas;
    // The count starts at 99 so that the later check for 0 proves the provider wrote it. Starting
    // from 0, an untouched buffer would pass too.
    lanas.length = 99;
    NCB enumerate = Block(NCBENUM);
    enumerate.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
    enumerate.ncb_length = sizeof lanas;
    EXPECT_EQ(Netbios(&enumerate), NRC_GOODRET);
    EXPECT_EQ(lanas.length, 0);
    EXPECT_EQ(NcbCompletion(enumerate), NRC_GOODRET);

    struct Case { const char* name; UCHAR command; UCHAR expected; };
    const Case cases[] = {
        {"reset", NCBRESET, NRC_BRIDGE},
        {"add name", NCBADDNAME, NRC_BRIDGE},
        {"add group name", NCBADDGRNAME, NRC_BRIDGE},
        {"adapter status", NCBASTAT, NRC_BRIDGE},
        {"call", NCBCALL, NRC_BRIDGE},
        {"datagram receive, asynchronous: refused at once", NCBDGRECV | ASYNCH, NRC_BRIDGE},
        {"cancel", NCBCANCEL, NRC_BRIDGE},
        {"unknown command", 0x55, NRC_ILLCMD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NCB ncb = Block(c.command);
        EXPECT_EQ(Netbios(&ncb), c.expected);
        // The code must agree in the return value, in the block and through NcbCompletion, even
        // for the ASYNCH case, which is refused without ever going pending.
        EXPECT_EQ(ncb.ncb_retcode, c.expected);
        EXPECT_EQ(NcbCompletion(ncb), c.expected);
    }
    EXPECT_EQ(Netbios(nullptr), NRC_INVADDRESS);
}

TEST(NetbiosBinding, ThreadBindingWinsOverDefaultAndNests) {
    SimulatedNetwork network;
    SimulatedStation& monitor = network.AddStation("monitor", {0, 3});
    SimulatedStation& server = network.AddStation("server", {5});

    // The LANA count tells which provider answers: 0 for production, 2 for monitor, 1 for server.
    auto lanaCount = [] {
        LANA_ENUM lanas{};
        NCB ncb = Block(NCBENUM);
        ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
        ncb.ncb_length = sizeof lanas;
        EXPECT_EQ(Netbios(&ncb), NRC_GOODRET);
        return static_cast<int>(lanas.length);
    };
    EXPECT_EQ(lanaCount(), 0);  // production
    SetDefaultNetbiosProvider(&monitor);
    EXPECT_EQ(lanaCount(), 2);
    {
        ScopedNetbiosBinding bind(server);
        EXPECT_EQ(lanaCount(), 1);
        {
            ScopedNetbiosBinding inner(ProductionNetbiosProvider());
            EXPECT_EQ(lanaCount(), 0);
        }
        EXPECT_EQ(lanaCount(), 1);
        // -1 is no possible count, so the check fails if the thread never ran. The join comes
        // before the read.
        int other = -1;
        std::thread([&] { other = lanaCount(); }).join();
        EXPECT_EQ(other, 2);  // another thread sees the process default
    }
    EXPECT_EQ(lanaCount(), 2);
    // The default is process-wide while monitor dies with the local network, so it must be cleared
    // before the test ends.
    SetDefaultNetbiosProvider(nullptr);
    EXPECT_EQ(lanaCount(), 0);
}
