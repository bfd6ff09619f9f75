// Two real processes of the main program, on Qt's offscreen platform: a
// second start forwards "o" to the first, raises it, or replaces it with
// "restart".

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/testing/BuildTree.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/ui/WindowBus.h"
#include "platform/ui/tests/FolderWatch.h"
#include "platform/win/MachineRoot.h"
#include "support/MachineSetup.h"

namespace ui::testing {
namespace {

constexpr const char* kProgramName = "VELK Quillon";

class AppTwoInstances : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        MachineSetupOptions options;
        std::string error;
        ASSERT_TRUE(MachineSetup::Install(options, error)) << error;
    }
    std::unique_ptr<platform::testing::ChildProcess> Start(std::vector<std::string> arguments) {
        auto child = std::make_unique<platform::testing::ChildProcess>(platform::testing::BuildProgram("Quillon"), arguments);
        EXPECT_TRUE(child->Started()) << child->StartError();
        return child;
    }
    // The running instance's channel, once one other than `previous` is up.
    HWND WaitForChannel(HWND previous = nullptr) {
        HWND found = nullptr;
        platform::ui::testing::WaitForFolder(platform::FolderPath(platform::Folder::Run) / "bus", [&] {
            found = platform::ui::InstanceChannel::Find(kProgramName);
            return found != nullptr && found != previous;
        }, std::chrono::seconds(30));
        return found != previous ? found : nullptr;
    }
    bool WaitForLogLine(std::string_view text) {
        const auto log = platform::FolderPath(platform::Folder::System) / "Quillon.log";
        return platform::ui::testing::WaitForFolder(platform::FolderPath(platform::Folder::System), [&] {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) {
                if (line.find(text) != std::string::npos) return true;
            }
            return false;
        }, std::chrono::seconds(30));
    }
};

TEST_F(AppTwoInstances, SecondStartsForwardToTheFirst) {
    auto first = Start({});
    const HWND firstChannel = WaitForChannel();
    ASSERT_NE(firstChannel, nullptr) << first->ReadAll(std::chrono::seconds(1));

    auto options = Start({"-o"});
    EXPECT_EQ(options->Wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(WaitForLogLine("QuillonDlg::OnLaunchOptionsDlg - options requested"));

    auto plain = Start({});
    EXPECT_EQ(plain->Wait(std::chrono::seconds(30)), 0) << "a plain second start raises the first and ends";
    EXPECT_TRUE(first->Running());

    auto restart = Start({"-restart"});
    EXPECT_EQ(first->Wait(std::chrono::seconds(30)), 0) << "the old instance was told to quit";
    const HWND secondChannel = WaitForChannel(firstChannel);
    ASSERT_NE(secondChannel, nullptr);
    EXPECT_TRUE(restart->Running());

    ASSERT_TRUE(PostMessage(secondChannel, WM_QUIT, 0, 0));
    EXPECT_EQ(restart->Wait(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace ui::testing
