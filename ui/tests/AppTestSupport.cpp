#include "ui/tests/AppTestSupport.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/bus/BusWindow.h"
#include "platform/kernel/Kernel.h"
#include "platform/resources/LanguageBundles.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/testing/BuildTree.h"
#include "platform/ui/WindowBus.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/OsInfo.h"
#include "support/DebugLog.h"
#include "support/MachineSetup.h"
#include "support/MessageBoxHook.h"

namespace ui::testing {

void AppTest::SetUp() {
    MachineSetupOptions options;
    std::string error;
    ASSERT_TRUE(MachineSetup::Install(options, error)) << error;
    m_host = std::make_unique<platform::ui::ScriptedHost>(&m_clock);
}

void AppTest::TearDown() {
    if (m_host) {
        EXPECT_TRUE(m_host->UnscriptedModals().empty());
    }
    m_host.reset();
    if (HMODULE bundle = GetResourceModule()) {
        FreeResourceBundle(bundle);
        SetResourceModule(nullptr);
    }
    platform::SetOsTypeForTesting(std::nullopt);
    MessageBoxHook::SetHandler({});
    DebugLog::ResetForTesting();
}

std::filesystem::path AppTest::SystemFolder() const { return platform::FolderPath(platform::Folder::System); }

void AppTest::LoadEnglish() {
    const auto path = SystemFolder() / platform::resources::BundleFileName(platform::resources::kSuiteLangPrefix, "EN");
    HMODULE bundle = LoadResourceBundle(path.c_str());
    ASSERT_NE(bundle, nullptr) << path;
    SetResourceModule(bundle);
}

void AppTest::InstallProgramFile() {
    std::filesystem::copy_file(platform::testing::BuildProgram("Quillon"), SystemFolder() / "Quillon",
                               std::filesystem::copy_options::overwrite_existing);
}

namespace {

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

void SectionHeader(std::vector<std::uint8_t>& out, std::uint32_t name, std::uint32_t type, std::uint64_t offset,
                   std::uint64_t size) {
    Put(out, name, 4);
    Put(out, type, 4);
    Put(out, 0, 8);  // flags
    Put(out, 0, 8);  // address
    Put(out, offset, 8);
    Put(out, size, 8);
    Put(out, 0, 4);  // link
    Put(out, 0, 4);  // info
    Put(out, 1, 8);  // alignment
    Put(out, 0, 8);  // entry size
}

}  // namespace

void WriteVersionedFile(const std::filesystem::path& path, const platform::version::VersionRecord& record) {
    const auto section = platform::version::EncodeRecord(record);
    ASSERT_TRUE(section) << section.error();
    const std::string names = std::string("\0.quillon_version\0.shstrtab\0", 28);
    const std::uint64_t sectionOffset = 64;
    const std::uint64_t namesOffset = sectionOffset + section->size();
    const std::uint64_t tableOffset = namesOffset + names.size();
    std::vector<std::uint8_t> image = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put(image, 3, 2);   // shared object
    Put(image, 62, 2);  // x86-64
    Put(image, 1, 4);
    Put(image, 0, 8);   // entry
    Put(image, 0, 8);   // program headers
    Put(image, tableOffset, 8);
    Put(image, 0, 4);   // flags
    Put(image, 64, 2);  // header size
    Put(image, 0, 2);
    Put(image, 0, 2);
    Put(image, 64, 2);  // section entry size
    Put(image, 3, 2);   // sections
    Put(image, 2, 2);   // names section
    image.insert(image.end(), section->begin(), section->end());
    image.insert(image.end(), names.begin(), names.end());
    SectionHeader(image, 0, 0, 0, 0);
    SectionHeader(image, 1, 1, sectionOffset, section->size());
    SectionHeader(image, 18, 3, namesOffset, names.size());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

RunningInstance::RunningInstance(std::string title, bool iconic, bool withChannel) : m_iconic(iconic) {
    m_mutex = CreateMutex(nullptr, FALSE, "The Quillon instance mutex");
    if (!withChannel) return;
    m_thread = std::jthread([this, title](std::stop_token stop) { Run(stop, title); });
    // Ready once FindWindow sees it.
    platform::ui::WaitPumping([this] { return m_ready.load(); }, 10000);
}

RunningInstance::~RunningInstance() {
    m_thread = {};
    if (m_mutex != nullptr) CloseHandle(m_mutex);
}

void RunningInstance::Run(std::stop_token stop, std::string title) {
    const UINT requestMessage = platform::ui::WindowRequestMessage();
    auto window = platform::BusWindow::Create(platform::ui::kInstanceChannelClass, title,
                                              [this, requestMessage](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        std::lock_guard lock(m_recordMutex);
        if (message != requestMessage) {
            m_posted.push_back(message);
            return 0;
        }
        m_requests.push_back(wParam);
        using platform::ui::WindowRequest;
        switch (static_cast<WindowRequest>(wParam)) {
            case WindowRequest::IsIconic: return m_iconic ? TRUE : FALSE;
            case WindowRequest::GetShowCommand: return m_iconic ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
            case WindowRequest::SetShowCommand:
                m_showCommands.push_back(lParam);
                if (lParam == SW_RESTORE) m_iconic = false;
                return TRUE;
            default: return TRUE;
        }
    });
    if (!window) return;
    m_window = window->Handle();
    m_ready = true;
    while (!stop.stop_requested()) {
        const auto result = window->PumpMessages(std::chrono::milliseconds(100), stop);
        if (result.quit) {
            m_quit = true;
            window->Destroy();  // the old instance goes away
            return;
        }
    }
}

void RunningInstance::Sync() {
    if (m_quit || m_window == nullptr) return;
    const UINT marker = RegisterWindowMessage("AppTestMarker");
    if (!PostMessage(m_window, marker, 0, 0)) return;
    platform::ui::WaitPumping([this, marker] {
        if (m_quit) return true;
        const auto posted = Posted();
        return std::find(posted.begin(), posted.end(), marker) != posted.end();
    }, 10000);
}

std::vector<UINT> RunningInstance::Posted() const {
    std::lock_guard lock(m_recordMutex);
    return m_posted;
}

std::vector<WPARAM> RunningInstance::Requests() const {
    std::lock_guard lock(m_recordMutex);
    return m_requests;
}

std::vector<LPARAM> RunningInstance::ShowCommands() const {
    std::lock_guard lock(m_recordMutex);
    return m_showCommands;
}

}  // namespace ui::testing
