#include "platform/win/MachineRoot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/testing/ScratchRoot.h"

using namespace platform;

TEST(MachineRoot, ComesFromTheEnvironment) {
    SetMachineRoot({});
    setenv("QUILLON_ROOT", "/srv/q", 1);
    EXPECT_EQ(MachineRoot(), "/srv/q");
    unsetenv("QUILLON_ROOT");
    setenv("XDG_STATE_HOME", "/home/u/.state", 1);
    EXPECT_EQ(MachineRoot(), "/home/u/.state/quillon");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(MachineRoot(), "/home/u/.local/state/quillon");
}

TEST(MachineRoot, OverrideWinsAndFoldersFollowIt) {
    setenv("QUILLON_ROOT", "/srv/q", 1);
    SetMachineRoot("/tmp/other");
    EXPECT_EQ(FolderPath(Folder::System), "/tmp/other/programs/Quillon/System");
    EXPECT_EQ(FolderPath(Folder::Drivers), "/tmp/other/windows/system32/spool/drivers/w32x86");
    EXPECT_EQ(FolderPath(Folder::Run), "/tmp/other/run");
    SetMachineRoot({});
    EXPECT_EQ(FolderPath(Folder::Spool), "/srv/q/spool");
    unsetenv("QUILLON_ROOT");
}

TEST(MachineRoot, ScratchRootMakesEveryFolder) {
    platform::testing::ScratchRoot root;
    for (const Folder f : {Folder::Registry, Folder::System, Folder::Inf, Folder::Drivers, Folder::Spool,
                           Folder::Run, Folder::Temp}) {
        EXPECT_TRUE(std::filesystem::is_directory(FolderPath(f))) << FolderPath(f);
    }
    EXPECT_EQ(MachineRoot(), root.Path());
}
