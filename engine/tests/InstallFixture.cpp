#include "engine/tests/InstallFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/registry/Registry.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/testing/BuildTree.h"
#include "platform/win/MachineRoot.h"
#include "support/RegistryHelper.h"

namespace installtest {

void SetString(HKEY hive, const std::string& key, const std::string& name, const std::string& value) {
    ASSERT_NE(RegistryHelper::WriteString(key, name, value, hive, UseRoot::No), RegistryHelper::kWriteFailed)
        << key << "\\" << name;
}

std::optional<std::string> GetString(HKEY hive, const std::string& key, const std::string& name) {
    std::string text;
    if (!RegistryHelper::ReadString(key, name, text, hive, UseRoot::No)) return std::nullopt;
    return text;
}

std::vector<std::string> ValueNames(HKEY hive, const std::string& key) {
    std::vector<std::string> names;
    HKEY opened = nullptr;
    if (RegOpenKeyEx(hive, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return names;
    for (DWORD index = 0;; ++index) {
        char name[512];
        DWORD length = sizeof name;
        if (RegEnumValue(opened, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    RegCloseKey(opened);
    return names;
}

std::optional<PrinterView> ReadPrinter(const std::string& name) {
    HANDLE handle = nullptr;
    if (!OpenPrinter(name.c_str(), &handle, nullptr)) return std::nullopt;
    DWORD needed = 0;
    (void)GetPrinter(handle, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed == 0 ? 1 : needed);
    std::optional<PrinterView> view;
    if (needed != 0 && GetPrinter(handle, 2, buffer.data(), needed, &needed)) {
        const auto* record = reinterpret_cast<const PRINTER_INFO_2*>(buffer.data());
        auto text = [](const char* value) { return value == nullptr ? std::string() : std::string(value); };
        view = PrinterView{text(record->pPortName), text(record->pDriverName), text(record->pShareName),
                           text(record->pLocation), text(record->pComment), record->Attributes};
    }
    ClosePrinter(handle);
    return view;
}

bool AddPlainPrinter(const std::string& name, const std::string& port) {
    PRINTER_INFO_2 info{};
    info.pPrinterName = const_cast<char*>(name.c_str());
    info.pPortName = const_cast<char*>(port.c_str());
    info.pDriverName = const_cast<char*>(kDriverName);
    info.pPrintProcessor = const_cast<char*>("winprint");
    HANDLE handle = AddPrinter(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    if (handle == nullptr) return false;
    ClosePrinter(handle);
    return true;
}

void InstallMonitorAndDriver() {
    const std::string library =
        (platform::testing::BuildProgram("spoolerd").parent_path().parent_path() / "lib" / "velkmon.so").string();
    MONITOR_INFO_2 monitor{const_cast<char*>(kMonitorName), const_cast<char*>(kSpoolerEnvironment),
                           const_cast<char*>(library.c_str())};
    ASSERT_TRUE(AddMonitor(nullptr, 2, reinterpret_cast<BYTE*>(&monitor))) << GetLastError();

    const std::filesystem::path folder = platform::FolderPath(platform::Folder::Drivers);
    std::filesystem::create_directories(folder);
    for (const char* file : {"velkdrv.so", "velkdrv.dat", "velkui.so"}) std::ofstream(folder / file) << file;
    DRIVER_INFO_3 driver{};
    driver.cVersion = 3;
    driver.pName = const_cast<char*>(kDriverName);
    driver.pDriverPath = const_cast<char*>("velkdrv.so");
    driver.pDataFile = const_cast<char*>("velkdrv.dat");
    driver.pConfigFile = const_cast<char*>("velkui.so");
    ASSERT_TRUE(AddPrinterDriver(nullptr, 3, reinterpret_cast<BYTE*>(&driver))) << GetLastError();
}

void InstallTest::SetUp() {
    m_bundle = LoadResourceBundle(QUILLON_INSTALL_TEST_BUNDLE);
    ASSERT_NE(m_bundle, nullptr) << QUILLON_INSTALL_TEST_BUNDLE;
    SetResourceModule(m_bundle);
    SetString(HKEY_LOCAL_MACHINE, kSuiteKey, "Monitor Registry Key", kMonitorKey);

    m_engine = std::make_unique<platform::spooler::SpoolerEngine>();
    ASSERT_EQ(m_engine->Start(), ERROR_SUCCESS);
    platform::spooler::BindSpooler(m_engine.get());

    InstallMonitorAndDriver();
}

void InstallTest::TearDown() {
    if (m_engine) {
        EXPECT_TRUE(m_engine->Shutdown());
    }
    platform::spooler::BindSpooler(nullptr);
    m_engine.reset();
    SetResourceModule(nullptr);
    if (m_bundle != nullptr) FreeResourceBundle(m_bundle);
    platform::ShutdownRegistry();
}

std::optional<std::string> InstallTest::PortValue(const std::string& port, const std::string& name) {
    return GetString(HKEY_LOCAL_MACHINE, std::string(kMonitorKey) + "\\" + port, name);
}

}  // namespace installtest
