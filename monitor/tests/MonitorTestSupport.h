#pragma once
// What the monitor's tests share: a private machine root with the fake
// spooler bound and a desktop that records message boxes and dialogs,
// registry helpers, the installation of the monitor's language bundles,
// and monitors made the way the library makes its own.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitor/Desktop.h"
#include "monitor/MonitorDialog.h"
#include "monitor/PortMonitor.h"
#include "monitor/tests/FakeSpooler.h"
#include "monitor/tests/FakeTransport.h"
#include "platform/registry/Registry.h"
#include "platform/testing/ScratchRoot.h"

namespace velkmon::testing {

inline constexpr std::chrono::seconds kWait{20};
inline constexpr const char16_t* kMonitorRoot = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\VELK Port";
inline constexpr const char* kMonitorRootNarrow = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\VELK Port";
inline constexpr const char* kSuiteKey = "Software\\Velk Communications\\Quillon";
inline constexpr const char* kPrintMonitorKey = "Software\\Velk Communications\\PrintMonitor";
inline constexpr const char* kHandOffKey = "Software\\Velk Communications\\PrintMonitor\\AddPort";

std::string Narrow(std::u16string_view text);

void SetRegString(const std::string& key, const std::string& name, const std::string& value,
                  HKEY hive = HKEY_LOCAL_MACHINE);
void SetRegDword(const std::string& key, const std::string& name, DWORD value, HKEY hive = HKEY_LOCAL_MACHINE);
std::optional<std::string> GetRegString(const std::string& key, const std::string& name,
                                        HKEY hive = HKEY_LOCAL_MACHINE);
std::optional<DWORD> GetRegDword(const std::string& key, const std::string& name, HKEY hive = HKEY_LOCAL_MACHINE);
void DeleteRegValue(const std::string& key, const std::string& name, HKEY hive = HKEY_LOCAL_MACHINE);
bool RegKeyExists(const std::string& key);

// Real time: until the transport's operation is done; false when the time
// ran out.
bool WaitDone(const PortInterface& transport, std::chrono::milliseconds timeout = kWait);

// The installation's values (suite key and "PrintMonitor" key) and the
// monitor's bundles in the System folder; the language is HKLM's choice.
void InstallMonitorLanguage(const std::string& language = "English");

struct ShownMessage {
    std::string text;
    std::string caption;
    UINT style = 0;
};

class RecordingDesktop final : public Desktop {
public:
    int MessageBox(HWND owner, const WString& text, const WString& caption, UINT style) override;
    bool RunDialog(MonitorDialog& dialog, std::stop_token stop) override;
    void ShowHelp(HWND owner, const WString& path, UINT command, ULONG_PTR data) override;

    // Runs instead of refusing a dialog: its answer is RunDialog's.
    void OnDialog(std::function<bool(MonitorDialog&, std::stop_token)> handler);
    std::vector<ShownMessage> Messages();
    std::vector<UINT> Dialogs();
    bool WaitForDialogs(std::size_t count, std::chrono::milliseconds timeout = kWait);

private:
    std::mutex m_mutex;  // guards everything below, for the monitor's threads and the test
    std::condition_variable m_changed;
    std::vector<ShownMessage> m_messages;
    std::vector<UINT> m_dialogs;
    std::function<bool(MonitorDialog&, std::stop_token)> m_handler;
};

class MonitorTest : public platform::testing::MachineRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A monitor with the transports of this build (and the fake one, when
    // a script is given), initialised on the monitor key.
    std::unique_ptr<PortMonitor> MakeMonitor(platform::Clock& clock = platform::DefaultClock(),
                                             std::shared_ptr<FakeScript> script = nullptr);
    std::string LogText();

    RecordingDesktop m_desktop;
    FakeSpooler m_spooler;
};

}  // namespace velkmon::testing
