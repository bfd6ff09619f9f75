#pragma once
// The main program's tests: a private machine root with the suite installed
// as the installation leaves it, a scripted host, and a stand-in for an
// instance of the program that is already running.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "platform/ui/ScriptedHost.h"
#include "platform/version/VersionInfo.h"
#include "platform/win/Clock.h"

namespace ui::testing {

class AppTest : public platform::testing::MachineRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path SystemFolder() const;
    // Loads the English bundle of the installation as the resource module.
    void LoadEnglish();
    // The main program file the About box reads, as the installation puts it.
    void InstallProgramFile();

    platform::FakeClock m_clock{1000};
    std::unique_ptr<platform::ui::ScriptedHost> m_host;
};

// An ELF shared object that holds `record` as its version section.
void WriteVersionedFile(const std::filesystem::path& path, const platform::version::VersionRecord& record);

// A running instance, as a second start sees it: it holds the instance
// mutex and, on a thread of its own, the instance channel's window, which
// records what it is sent and ends on WM_QUIT.
class RunningInstance {
public:
    RunningInstance(std::string title, bool iconic, bool withChannel = true);
    ~RunningInstance();

    // Waits until everything posted to it so far has arrived (a marker
    // sent after it has); at once when it has quit.
    void Sync();
    std::vector<UINT> Posted() const;
    std::vector<WPARAM> Requests() const;
    std::vector<LPARAM> ShowCommands() const;
    bool Quit() const { return m_quit.load(); }

private:
    void Run(std::stop_token stop, std::string title);

    HANDLE m_mutex = nullptr;
    HWND m_window = nullptr;  // set before m_ready
    std::atomic<bool> m_iconic;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_ready{false};
    mutable std::mutex m_recordMutex;  // guards the three records below; the channel's thread writes, the test reads
    std::vector<UINT> m_posted;
    std::vector<WPARAM> m_requests;
    std::vector<LPARAM> m_showCommands;
    std::jthread m_thread;
};

}  // namespace ui::testing
