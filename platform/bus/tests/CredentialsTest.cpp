// Who may talk to whom: a window takes messages only from its own user and
// from root. These tests change users, so they need root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bus/Bus.h"
#include "platform/bus/BusWindow.h"
#include "platform/bus/tests/BusTestSupport.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/MachineRoot.h"

namespace platform::bus {
namespace {

using namespace std::chrono_literals;
using testing::StartHelper;
using testing::HandleFromText;
using testing::HandleText;
using testing::LogCapture;
using testing::TakeWithin;

constexpr auto kLineTimeout = 30s;
constexpr const char* kNobody = "65534";

class BusCredentialsTest : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user (uid 65534); CI runs as root";
    }

    // Lets another user reach the bus folder of the scratch root.
    void OpenRootToOtherUsers() {
        for (const auto& folder : {Root(), FolderPath(Folder::Run)}) {
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
        }
    }
};

TEST_F(BusCredentialsTest, DatagramFromAnotherUserIsRefused) {
    const UINT message = RegisterWindowMessage("QuillonStopOstrel");
    auto window = BusWindow::Create("", "Ostrel", {});
    ASSERT_TRUE(window);
    LogCapture log;

    // Connected while still root (the socket is the owner's only), sent as
    // uid 65534: only the credentials on the datagram tell.
    auto intruder = StartHelper(
        {"post-as-uid", kNobody, HandleText(window->Handle()), "QuillonStopOstrel", "1", "1"});
    ASSERT_TRUE(intruder);
    ASSERT_EQ(intruder->ReadLine(kLineTimeout), "sent");
    ASSERT_TRUE(testing::Readable(*window, kLineTimeout));
    MSG taken;
    EXPECT_FALSE(window->TakeMessage(taken)) << "a message of another user was delivered";
    EXPECT_TRUE(log.Contains("refused a message from uid 65534")) << log.All();

    // Root's datagram on the same path is taken.
    auto root = StartHelper({"post-as-uid", "0", HandleText(window->Handle()), "QuillonStopOstrel", "2", "2"});
    ASSERT_TRUE(root);
    ASSERT_EQ(root->ReadLine(kLineTimeout), "sent");
    ASSERT_TRUE(TakeWithin(*window, taken, kLineTimeout));
    EXPECT_EQ(taken.message, message);
    EXPECT_EQ(taken.wParam, 2u);
}

TEST_F(BusCredentialsTest, RootReachesEveryUserAndUsersReachOnlyThemselves) {
    OpenRootToOtherUsers();
    const UINT message = RegisterWindowMessage("QuillonRemoveTaskbarIcon");
    auto rootWindow = BusWindow::Create("", "Installer", {});
    ASSERT_TRUE(rootWindow);

    auto user = StartHelper({"--as-uid", kNobody, "window", "Pennick"});
    ASSERT_TRUE(user);
    const auto ready = user->WaitForLine("ready ", kLineTimeout);
    ASSERT_TRUE(ready);
    const HWND userWindow = HandleFromText(*ready);

    // Root's broadcast and root's FindWindow reach the user's window.
    ASSERT_TRUE(PostMessage(HWND_BROADCAST, message, 1, 0));
    EXPECT_TRUE(user->WaitForLine("got " + std::to_string(message) + " 1 0", kLineTimeout));
    EXPECT_EQ(FindWindow(nullptr, "Pennick"), userWindow);
    MSG taken;
    ASSERT_TRUE(TakeWithin(*rootWindow, taken, kLineTimeout)) << "root's broadcast reaches its own window too";
    EXPECT_EQ(taken.wParam, 1u);

    // The user neither finds root's window nor reaches it by broadcast.
    auto finder = StartHelper({"--as-uid", kNobody, "post", "Installer", "QuillonRemoveTaskbarIcon", "0", "0"});
    ASSERT_TRUE(finder);
    EXPECT_EQ(finder->ReadLine(kLineTimeout), "notfound");
    auto broadcaster =
        StartHelper({"--as-uid", kNobody, "broadcast", "QuillonRemoveTaskbarIcon", "7", "7"});
    ASSERT_TRUE(broadcaster);
    EXPECT_EQ(broadcaster->ReadLine(kLineTimeout), "done");
    EXPECT_TRUE(user->WaitForLine("got " + std::to_string(message) + " 7 7", kLineTimeout)) << "its own window";
    // Had the user's broadcast come through, it would be in the socket's
    // queue before this marker from another root process.
    auto marker = StartHelper({"post", "Installer", "QuillonTestMarker", "0", "0"});
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->ReadLine(kLineTimeout), "posted");
    ASSERT_TRUE(TakeWithin(*rootWindow, taken, kLineTimeout));
    EXPECT_EQ(taken.message, RegisterWindowMessage("QuillonTestMarker")) << "the user's broadcast reached root's window";
}

}  // namespace
}  // namespace platform::bus
