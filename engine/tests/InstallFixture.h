#pragma once
// What the installation tests share: a private machine root with a spooler
// engine of this process, the real port monitor (velkmon) installed in it,
// a test driver, the suite's "Monitor Registry Key", and the test bundle
// as the language module. Helpers read and write HKLM values and spooler
// records.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/spooler/SpoolerEngine.h"
#include "platform/spooler/WinSpool.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/testing/ScratchRoot.h"

namespace installtest {

inline constexpr const char* kMonitorName = "VELK Port";
inline constexpr const char* kDriverName = "Velk Test Driver";
inline constexpr const char* kMonitorKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\VELK Port";
inline constexpr const char* kSuiteKey = "Software\\Velk Communications\\Quillon";
inline constexpr const char* kHandOffKey = "Software\\Velk Communications\\PrintMonitor\\AddPort";

void SetString(HKEY hive, const std::string& key, const std::string& name, const std::string& value);
std::optional<std::string> GetString(HKEY hive, const std::string& key, const std::string& name);
// The names of the values of a key (empty when it cannot be opened).
std::vector<std::string> ValueNames(HKEY hive, const std::string& key);

struct PrinterView {
    std::string port;
    std::string driver;
    std::string share;
    std::string location;
    std::string comment;
    DWORD attributes = 0;
};
std::optional<PrinterView> ReadPrinter(const std::string& name);
using platform::spooler::testing::PortNames;
// The real port monitor and the test driver, through this process's
// spooler (the bound engine, or the daemon).
void InstallMonitorAndDriver();
// A level-2 printer with the test driver on `port`.
bool AddPlainPrinter(const std::string& name, const std::string& port);

class InstallTest : public platform::testing::MachineRootTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The port monitor's own value of one of its ports.
    std::optional<std::string> PortValue(const std::string& port, const std::string& name);

    std::unique_ptr<platform::spooler::SpoolerEngine> m_engine;

private:
    HMODULE m_bundle = nullptr;
};

}  // namespace installtest
