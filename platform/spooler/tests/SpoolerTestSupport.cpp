#include "platform/spooler/tests/SpoolerTestSupport.h"

#include <fstream>
#include <iterator>

#include "platform/registry/Registry.h"
#include "platform/spooler/PrintMonitor.h"
#include "platform/spooler/RegistryKey.h"
#include "platform/testing/BuildTree.h"
#include "platform/win/MachineRoot.h"

namespace platform::spooler::testing {

std::filesystem::path TestMonitorLibrary(const char* variant) {
    return platform::testing::BuildProgram("spoolerd").parent_path().parent_path() / "lib" /
           (std::string(variant) + ".so");
}

std::string MonitorRoot(const std::string& monitorName) { return std::string(kMonitorsKey) + "\\" + monitorName; }

void EventRecorder::OnPrinterStatus(const std::string& printerName, DWORD status) {
    std::lock_guard lock(m_mutex);
    m_printerStatuses[printerName].push_back(status);
    m_changed.notify_all();
}

void EventRecorder::OnJobStatus(DWORD jobId, DWORD status) {
    std::lock_guard lock(m_mutex);
    m_jobStatuses[jobId].push_back(status);
    m_changed.notify_all();
}

void EventRecorder::OnJobRemoved(DWORD jobId) {
    std::lock_guard lock(m_mutex);
    m_removed.insert(jobId);
    m_calls.push_back("removed " + std::to_string(jobId));
    m_changed.notify_all();
}

void EventRecorder::OnMonitorCall(const std::string& call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(call);
    m_changed.notify_all();
}

bool EventRecorder::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, condition);
}

bool EventRecorder::WaitForRemoved(DWORD jobId) {
    return WaitUntil([&] { return m_removed.count(jobId) != 0; }, m_removalWait);
}

bool EventRecorder::WaitForCall(const std::string& call) {
    return WaitUntil([&] { return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end(); });
}

std::vector<DWORD> EventRecorder::PrinterStatuses(const std::string& printerName) {
    std::lock_guard lock(m_mutex);
    return m_printerStatuses[printerName];
}

const std::vector<DWORD>& EventRecorder::PrinterStatusesLocked(const std::string& printerName) {
    return m_printerStatuses[printerName];
}

std::vector<DWORD> EventRecorder::JobStatuses(DWORD jobId) {
    std::lock_guard lock(m_mutex);
    return m_jobStatuses[jobId];
}

std::vector<std::string> EventRecorder::Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

bool EventRecorder::Removed(DWORD jobId) {
    std::lock_guard lock(m_mutex);
    return m_removed.count(jobId) != 0;
}

void SetDword(const std::string& key, const char* name, DWORD value) {
    RegistryKey opened;
    ASSERT_EQ(RegistryKey::Create(key, opened), ERROR_SUCCESS) << key;
    ASSERT_EQ(opened.WriteDword(name, value), ERROR_SUCCESS);
}

void SetString(const std::string& key, const char* name, const std::string& value) {
    RegistryKey opened;
    ASSERT_EQ(RegistryKey::Create(key, opened), ERROR_SUCCESS) << key;
    ASSERT_EQ(opened.WriteString(name, value), ERROR_SUCCESS);
}

std::optional<std::string> GetString(const std::string& key, const char* name) {
    RegistryKey opened;
    std::string value;
    if (RegistryKey::Open(key, KEY_READ, opened) != ERROR_SUCCESS || !opened.ReadString(name, value)) return std::nullopt;
    return value;
}

std::optional<DWORD> GetDword(const std::string& key, const char* name) {
    RegistryKey opened;
    DWORD value = 0;
    if (RegistryKey::Open(key, KEY_READ, opened) != ERROR_SUCCESS || !opened.ReadDword(name, value)) return std::nullopt;
    return value;
}

void InstallTestMonitor(const char* variant) {
    const std::string path = TestMonitorLibrary(variant).string();
    MONITOR_INFO_2 info{const_cast<char*>(kTestMonitor), const_cast<char*>(kSpoolerEnvironment),
                        const_cast<char*>(path.c_str())};
    ASSERT_TRUE(AddMonitor(nullptr, 2, reinterpret_cast<BYTE*>(&info))) << GetLastError();
}

std::string HandOffPort(const std::string& address, const std::string& portNumber) {
    const std::string handOff = MonitorRoot() + "\\HandOff";
    SetString(handOff, "IP Number", address);
    SetString(handOff, "Port Name", portNumber);
    EXPECT_TRUE(AddPort("", nullptr, kTestMonitor)) << GetLastError();
    return GetString(handOff, "Complete Portname").value_or("");
}

void InstallTestDriver(const std::string& name) {
    const std::filesystem::path folder = FolderPath(Folder::Drivers);
    std::filesystem::create_directories(folder);
    for (const char* file : {"testdrv.so", "testdrv.dat", "testui.so"}) std::ofstream(folder / file) << file;
    DRIVER_INFO_3 info{};
    info.cVersion = 3;
    info.pName = const_cast<char*>(name.c_str());
    info.pDriverPath = const_cast<char*>("testdrv.so");
    info.pDataFile = const_cast<char*>("testdrv.dat");
    info.pConfigFile = const_cast<char*>("testui.so");
    ASSERT_TRUE(AddPrinterDriver(nullptr, 3, reinterpret_cast<BYTE*>(&info))) << GetLastError();
}

DWORD AddTestPrinter(const std::string& name, const std::string& port, DWORD attributes) {
    PRINTER_INFO_2 info{};
    info.pPrinterName = const_cast<char*>(name.c_str());
    info.pPortName = const_cast<char*>(port.c_str());
    info.pDriverName = const_cast<char*>(kTestDriver);
    info.pPrintProcessor = const_cast<char*>("winprint");
    info.Attributes = attributes;
    HANDLE printer = AddPrinter(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    if (printer == nullptr) return GetLastError();
    ClosePrinter(printer);
    return ERROR_SUCCESS;
}

DWORD PrintDocument(const std::string& printer, const std::string& document, const std::string& data) {
    HANDLE handle = nullptr;
    if (!OpenPrinter(printer.c_str(), &handle, nullptr)) {
        ADD_FAILURE() << "OpenPrinter " << printer << ": " << GetLastError();
        return 0;
    }
    DOC_INFO_1 info{const_cast<char*>(document.c_str()), nullptr, const_cast<char*>("RAW")};
    const DWORD jobId = StartDocPrinter(handle, 1, reinterpret_cast<BYTE*>(&info));
    EXPECT_NE(jobId, 0u) << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(handle, data.data(), static_cast<DWORD>(data.size()), &written)) << GetLastError();
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(EndDocPrinter(handle)) << GetLastError();
    ClosePrinter(handle);
    return jobId;
}

std::optional<JobView> ReadJob(const std::string& printer, DWORD jobId) {
    HANDLE handle = nullptr;
    if (!OpenPrinter(printer.c_str(), &handle, nullptr)) return std::nullopt;
    DWORD needed = 0;
    std::optional<JobView> view;
    if (!GetJob(handle, jobId, 1, nullptr, 0, &needed) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<BYTE> buffer(needed);
        if (GetJob(handle, jobId, 1, buffer.data(), needed, &needed)) {
            const auto* info = reinterpret_cast<const JOB_INFO_1*>(buffer.data());
            view = JobView{info->Status,
                           info->pStatus ? std::optional<std::string>(info->pStatus) : std::nullopt,
                           info->Position, info->Priority, info->pDocument};
        }
    }
    ClosePrinter(handle);
    return view;
}

bool JobCommand(const std::string& printer, DWORD jobId, DWORD command) {
    HANDLE handle = nullptr;
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinter(printer.c_str(), &handle, &defaults)) return false;
    const BOOL done = SetJob(handle, jobId, 0, nullptr, command);
    ClosePrinter(handle);
    return done != FALSE;
}

namespace {

// The port records of one level; `returned` of them (none on failure).
std::vector<BYTE> EnumPortRecords(DWORD level, DWORD& returned) {
    DWORD needed = 0;
    if (EnumPorts(nullptr, level, nullptr, 0, &needed, &returned)) {
        returned = 0;
        return {};
    }
    std::vector<BYTE> buffer(needed);
    if (!EnumPorts(nullptr, level, buffer.data(), needed, &needed, &returned)) {
        returned = 0;
        return {};
    }
    return buffer;
}

}  // namespace

std::vector<std::string> PortNames() {
    DWORD returned = 0;
    const std::vector<BYTE> buffer = EnumPortRecords(1, returned);
    const auto* ports = reinterpret_cast<const PORT_INFO_1*>(buffer.data());
    std::vector<std::string> names;
    for (DWORD i = 0; i < returned; ++i) names.emplace_back(ports[i].pName);
    return names;
}

std::vector<std::string> PortNames(const std::string& monitorName) {
    DWORD returned = 0;
    const std::vector<BYTE> buffer = EnumPortRecords(2, returned);
    const auto* ports = reinterpret_cast<const PORT_INFO_2*>(buffer.data());
    std::vector<std::string> names;
    for (DWORD i = 0; i < returned; ++i) {
        if (ports[i].pMonitorName != nullptr && ports[i].pMonitorName == monitorName) {
            names.emplace_back(ports[i].pPortName);
        }
    }
    return names;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 256);
    return data;
}

void EngineTest::SetUp() {
    m_options.retryPause = std::chrono::milliseconds(200);
    m_engine = std::make_unique<SpoolerEngine>(m_options);
    m_engine->SetObserver(&m_events);
    ASSERT_EQ(m_engine->Start(), ERROR_SUCCESS);
    BindSpooler(m_engine.get());
    std::filesystem::create_directories(Sink());
    SetString(MonitorRoot(), "Sink Folder", Sink().string());
    InstallTestMonitor();
}

void EngineTest::RestartEngine() {
    ASSERT_TRUE(m_engine->Shutdown());
    BindSpooler(nullptr);
    m_engine = std::make_unique<SpoolerEngine>(m_options);
    m_engine->SetObserver(&m_events);
    ASSERT_EQ(m_engine->Start(), ERROR_SUCCESS);
    BindSpooler(m_engine.get());
}

void EngineTest::TearDown() {
    if (m_engine) {
        EXPECT_TRUE(m_engine->Shutdown());
    }
    BindSpooler(nullptr);
    m_engine.reset();
    ShutdownRegistry();
}

}  // namespace platform::spooler::testing
