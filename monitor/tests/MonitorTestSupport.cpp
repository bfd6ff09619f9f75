#include "monitor/tests/MonitorTestSupport.h"

#include <fstream>
#include <sstream>

#include "monitor/LanguageHelp.h"
#include "monitor/MonitorLog.h"
#include "monitor/RAWPortInterface.h"
#include "monitor/SocketHandler.h"
#include "monitor/tests/FakeTransport.h"
#include "platform/resources/InstallBundles.h"
#include "platform/win/Clock.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/TextCodec.h"

namespace velkmon::testing {
namespace {

HKEY CreateKey(const std::string& key, HKEY hive) {
    HKEY handle = nullptr;
    EXPECT_EQ(RegCreateKeyEx(hive, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              static_cast<LONG>(ERROR_SUCCESS))
        << key;
    return handle;
}

}  // namespace

bool WaitDone(const PortInterface& transport, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    platform::SteadyClock clock;
    while (!transport.IsDone()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        clock.SleepFor(std::chrono::milliseconds(100), transport.DoneToken());
    }
    return true;
}

std::string Narrow(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

void SetRegString(const std::string& key, const std::string& name, const std::string& value, HKEY hive) {
    HKEY handle = CreateKey(key, hive);
    if (handle == nullptr) return;
    EXPECT_EQ(RegSetValueEx(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1)),
              static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(handle);
}

void SetRegDword(const std::string& key, const std::string& name, DWORD value, HKEY hive) {
    HKEY handle = CreateKey(key, hive);
    if (handle == nullptr) return;
    EXPECT_EQ(RegSetValueEx(handle, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(handle);
}

std::optional<std::string> GetRegString(const std::string& key, const std::string& name, HKEY hive) {
    HKEY handle = nullptr;
    if (RegOpenKeyEx(hive, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::string> value;
    if (RegQueryValueEx(handle, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        std::string data(size, '\0');
        if (RegQueryValueEx(handle, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
            ERROR_SUCCESS) {
            data.resize(data.find('\0') == std::string::npos ? size : data.find('\0'));
            value = data;
        }
    }
    RegCloseKey(handle);
    return value;
}

std::optional<DWORD> GetRegDword(const std::string& key, const std::string& name, HKEY hive) {
    HKEY handle = nullptr;
    if (RegOpenKeyEx(hive, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const bool read = RegQueryValueEx(handle, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                          ERROR_SUCCESS &&
                      type == REG_DWORD;
    RegCloseKey(handle);
    return read ? std::optional<DWORD>(value) : std::nullopt;
}

void DeleteRegValue(const std::string& key, const std::string& name, HKEY hive) {
    HKEY handle = nullptr;
    if (RegOpenKeyEx(hive, key.c_str(), 0, KEY_ALL_ACCESS, &handle) != ERROR_SUCCESS) return;
    RegDeleteValue(handle, name.c_str());
    RegCloseKey(handle);
}

bool RegKeyExists(const std::string& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

void InstallMonitorLanguage(const std::string& language) {
    const std::string programPath = platform::FolderPath(platform::Folder::ProgramPath).string();
    SetRegString(kSuiteKey, "Program Path", programPath);
    SetRegString(kSuiteKey, "LangPrefix", "QLN");
    SetRegString(kSuiteKey, "Program Language", language);
    SetRegString(kPrintMonitorKey, "Program Path", programPath);
    SetRegString(kPrintMonitorKey, "LangPrefix", "VPM");
    ASSERT_TRUE(platform::resources::InstallLanguageBundles(platform::FolderPath(platform::Folder::System)));
}

int RecordingDesktop::MessageBox(HWND, const WString& text, const WString& caption, UINT style) {
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back({text.Narrow(), caption.Narrow(), style});
    }
    m_changed.notify_all();
    return IDOK;
}

bool RecordingDesktop::RunDialog(MonitorDialog& dialog, std::stop_token stop) {
    std::function<bool(MonitorDialog&, std::stop_token)> handler;
    {
        std::lock_guard lock(m_mutex);
        m_dialogs.push_back(dialog.TemplateId());
        handler = m_handler;
    }
    m_changed.notify_all();
    return handler ? handler(dialog, stop) : false;
}

void RecordingDesktop::ShowHelp(HWND, const WString&, UINT, ULONG_PTR) {}

void RecordingDesktop::OnDialog(std::function<bool(MonitorDialog&, std::stop_token)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<ShownMessage> RecordingDesktop::Messages() {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<UINT> RecordingDesktop::Dialogs() {
    std::lock_guard lock(m_mutex);
    return m_dialogs;
}

bool RecordingDesktop::WaitForDialogs(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_dialogs.size() >= count; });
}

void MonitorTest::SetUp() {
    MonitorLog::Instance().Restart();
    SetDesktop(&m_desktop);
    SocketHandler::StartUp();
}

void MonitorTest::TearDown() {
    SetDesktop(nullptr);
    LanguageHelp::Unload();
}

std::unique_ptr<PortMonitor> MonitorTest::MakeMonitor(platform::Clock& clock, std::shared_ptr<FakeScript> script) {
    auto monitor = std::make_unique<PortMonitor>(clock);
    monitor->RegisterInterface(std::make_unique<RAWPortInterface>(), false);
    if (script != nullptr) monitor->RegisterInterface(std::make_unique<FakeTransport>(script, WString()), false);
    monitor->Initialize(kMonitorRoot);
    return monitor;
}

std::string MonitorTest::LogText() {
    std::ifstream file(MonitorLog::Instance().Path());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace velkmon::testing
