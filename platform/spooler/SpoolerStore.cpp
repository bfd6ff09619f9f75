#include "platform/spooler/SpoolerStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/spooler/PrintMonitor.h"
#include "platform/spooler/RegistryKey.h"
#include "platform/spooler/SpoolerLog.h"
#include "platform/spooler/Wire.h"
#include "platform/win/FileIo.h"
#include "platform/win/MachineRoot.h"

namespace platform::spooler::store {
namespace {

const std::string kPrinters = std::string(kPrintKey) + "\\Printers";
const std::string kEnvironment = std::string(kPrintKey) + "\\Environments\\" + kSpoolerEnvironment;
const std::string kDrivers = kEnvironment + "\\Drivers";
const std::string kShadowMagic = "QSHD1";

// Stops at the first failed write and remembers its error.
class Writes {
public:
    explicit Writes(const RegistryKey& key) : m_key(key) {}
    void String(const char* name, const std::string& value) { Keep(m_key.WriteString(name, value)); }
    void Dword(const char* name, DWORD value) { Keep(m_key.WriteDword(name, value)); }
    void Binary(const char* name, const std::vector<BYTE>& value) { Keep(m_key.WriteBinary(name, value)); }
    void Multi(const char* name, const std::vector<std::string>& value) { Keep(m_key.WriteMultiString(name, value)); }
    DWORD Error() const { return m_error; }

private:
    void Keep(LONG error) {
        if (m_error == ERROR_SUCCESS && error != ERROR_SUCCESS) m_error = static_cast<DWORD>(error);
    }
    const RegistryKey& m_key;
    DWORD m_error = ERROR_SUCCESS;
};

}  // namespace

DWORD WritePrinter(const PrinterRecord& record, DWORD spoolerStatus) {
    RegistryKey key;
    if (const LONG error = RegistryKey::Create(kPrinters + "\\" + record.printerName, key); error != ERROR_SUCCESS) {
        return static_cast<DWORD>(error);
    }
    Writes writes(key);
    writes.String("Name", record.printerName);
    writes.String("Share Name", record.shareName);
    writes.String("Port", record.portName);
    writes.String("Printer Driver", record.driverName);
    writes.String("Description", record.comment);
    writes.String("Location", record.location);
    writes.Binary("Default DevMode", record.devMode);
    writes.String("Separator File", record.sepFile);
    writes.String("Print Processor", record.printProcessor);
    writes.String("Datatype", record.datatype);
    writes.String("Parameters", record.parameters);
    writes.Dword("Attributes", record.attributes);
    writes.Dword("Priority", record.priority);
    writes.Dword("Default Priority", record.defaultPriority);
    writes.Dword("StartTime", record.startTime);
    writes.Dword("UntilTime", record.untilTime);
    writes.Dword("Status", spoolerStatus & PRINTER_STATUS_PAUSED);
    writes.Dword("dnsTimeout", record.deviceNotSelectedTimeout);
    writes.Dword("txTimeout", record.transmissionRetryTimeout);
    return writes.Error();
}

DWORD DeletePrinter(const std::string& name) {
    return static_cast<DWORD>(RegistryKey::DeleteTree(kPrinters + "\\" + name));
}

std::vector<StoredPrinter> ReadPrinters() {
    std::vector<StoredPrinter> printers;
    RegistryKey root;
    if (RegistryKey::Open(kPrinters, KEY_READ, root) != ERROR_SUCCESS) return printers;
    for (const std::string& name : root.SubKeys()) {
        RegistryKey key;
        if (RegistryKey::Open(kPrinters + "\\" + name, KEY_READ, key) != ERROR_SUCCESS) continue;
        StoredPrinter stored;
        PrinterRecord& record = stored.record;
        record.printerName = name;  // the key's name is the printer's
        key.ReadString("Share Name", record.shareName);
        key.ReadString("Port", record.portName);
        key.ReadString("Printer Driver", record.driverName);
        key.ReadString("Description", record.comment);
        key.ReadString("Location", record.location);
        key.ReadBinary("Default DevMode", record.devMode);
        key.ReadString("Separator File", record.sepFile);
        key.ReadString("Print Processor", record.printProcessor);
        key.ReadString("Datatype", record.datatype);
        key.ReadString("Parameters", record.parameters);
        key.ReadDword("Attributes", record.attributes);
        key.ReadDword("Priority", record.priority);
        key.ReadDword("Default Priority", record.defaultPriority);
        key.ReadDword("StartTime", record.startTime);
        key.ReadDword("UntilTime", record.untilTime);
        key.ReadDword("Status", stored.spoolerStatus);
        stored.spoolerStatus &= PRINTER_STATUS_PAUSED;
        key.ReadDword("dnsTimeout", record.deviceNotSelectedTimeout);
        key.ReadDword("txTimeout", record.transmissionRetryTimeout);
        printers.push_back(std::move(stored));
    }
    return printers;
}

DWORD WriteMonitor(const MonitorRecord& record) {
    RegistryKey key;
    if (const LONG error = RegistryKey::Create(std::string(kMonitorsKey) + "\\" + record.name, key);
        error != ERROR_SUCCESS) {
        return static_cast<DWORD>(error);
    }
    return static_cast<DWORD>(key.WriteString("Driver", record.dllName));
}

DWORD DeleteMonitor(const std::string& name) {
    return static_cast<DWORD>(RegistryKey::DeleteTree(std::string(kMonitorsKey) + "\\" + name));
}

std::vector<MonitorRecord> ReadMonitors() {
    std::vector<MonitorRecord> monitors;
    RegistryKey root;
    if (RegistryKey::Open(kMonitorsKey, KEY_READ, root) != ERROR_SUCCESS) return monitors;
    for (const std::string& name : root.SubKeys()) {
        RegistryKey key;
        if (RegistryKey::Open(std::string(kMonitorsKey) + "\\" + name, KEY_READ, key) != ERROR_SUCCESS) continue;
        MonitorRecord record{name, kSpoolerEnvironment, {}};
        // A key without "Driver" is a monitor's own settings left behind.
        if (key.ReadString("Driver", record.dllName) && !record.dllName.empty()) monitors.push_back(record);
    }
    return monitors;
}

DWORD WriteDriver(const DriverRecord& record) {
    RegistryKey key;
    const std::string path = kDrivers + "\\Version-" + std::to_string(record.version) + "\\" + record.name;
    if (const LONG error = RegistryKey::Create(path, key); error != ERROR_SUCCESS) return static_cast<DWORD>(error);
    Writes writes(key);
    writes.Dword("Version", record.version);
    writes.String("Driver", record.driverPath);
    writes.String("Data File", record.dataFile);
    writes.String("Configuration File", record.configFile);
    writes.String("Help File", record.helpFile);
    writes.Multi("Dependent Files", record.dependentFiles);
    writes.String("Monitor", record.monitorName);
    writes.String("Datatype", record.defaultDatatype);
    return writes.Error();
}

std::vector<DriverRecord> ReadDrivers() {
    std::vector<DriverRecord> drivers;
    RegistryKey root;
    if (RegistryKey::Open(kDrivers, KEY_READ, root) != ERROR_SUCCESS) return drivers;
    for (const std::string& versionKey : root.SubKeys()) {
        const std::string prefix = "Version-";
        if (versionKey.rfind(prefix, 0) != 0) continue;
        RegistryKey versionRoot;
        if (RegistryKey::Open(kDrivers + "\\" + versionKey, KEY_READ, versionRoot) != ERROR_SUCCESS) continue;
        for (const std::string& name : versionRoot.SubKeys()) {
            RegistryKey key;
            if (RegistryKey::Open(kDrivers + "\\" + versionKey + "\\" + name, KEY_READ, key) != ERROR_SUCCESS) {
                continue;
            }
            DriverRecord record;
            record.name = name;
            record.environment = kSpoolerEnvironment;
            if (!key.ReadDword("Version", record.version)) continue;
            key.ReadString("Driver", record.driverPath);
            key.ReadString("Data File", record.dataFile);
            key.ReadString("Configuration File", record.configFile);
            key.ReadString("Help File", record.helpFile);
            key.ReadMultiString("Dependent Files", record.dependentFiles);
            key.ReadString("Monitor", record.monitorName);
            key.ReadString("Datatype", record.defaultDatatype);
            drivers.push_back(std::move(record));
        }
    }
    return drivers;
}

void EnsurePrintProcessor() {
    RegistryKey key;
    const std::string path = kEnvironment + "\\Print Processors\\winprint";
    if (RegistryKey::Open(path, KEY_READ, key) == ERROR_SUCCESS) return;
    if (RegistryKey::Create(path, key) != ERROR_SUCCESS || key.WriteString("Driver", "winprint.so") != ERROR_SUCCESS) {
        SpoolerLog("SpoolerStore::EnsurePrintProcessor - could not record winprint");
    }
}

std::filesystem::path SpoolPath(DWORD jobId) {
    char name[32];
    std::snprintf(name, sizeof(name), "%05u.SPL", jobId);
    return FolderPath(Folder::Spool) / name;
}

std::filesystem::path ShadowPath(DWORD jobId) {
    char name[32];
    std::snprintf(name, sizeof(name), "%05u.SHD", jobId);
    return FolderPath(Folder::Spool) / name;
}

DWORD WriteShadow(const Shadow& shadow) {
    const std::string bytes = kShadowMagic + Encode(shadow);
    const std::filesystem::path target = ShadowPath(shadow.job.jobId);
    const std::filesystem::path temporary = target.string() + ".tmp";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) return ErrorFromErrno(errno, ERROR_CANTWRITE);
    if (!WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0) {
        const DWORD error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
        ::unlink(temporary.c_str());
        return error;
    }
    fd.Reset();
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const DWORD error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
        ::unlink(temporary.c_str());
        return error;
    }
    return ERROR_SUCCESS;
}

void DeleteJobFiles(DWORD jobId) {
    std::error_code ignored;
    std::filesystem::remove(ShadowPath(jobId), ignored);
    std::filesystem::remove(SpoolPath(jobId), ignored);
}

std::vector<Shadow> ReadShadows() {
    std::vector<Shadow> shadows;
    std::error_code error;
    std::filesystem::directory_iterator folder(FolderPath(Folder::Spool), error);
    if (error) return shadows;
    constexpr std::uintmax_t kMaxShadow = 1u << 20;
    for (const auto& entry : folder) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() != ".SHD") continue;
        const std::string stem = path.stem().string();
        char* end = nullptr;
        const unsigned long id = std::strtoul(stem.c_str(), &end, 10);
        if (stem.empty() || *end != '\0' || id == 0 || id > 0xFFFFFFFFul) continue;
        Shadow shadow;
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(path, sizeError);
        bool good = !sizeError && size <= kMaxShadow && entry.is_regular_file();
        if (good) {
            std::ifstream in(path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            good = bytes.compare(0, kShadowMagic.size(), kShadowMagic) == 0 &&
                   Decode(std::span(reinterpret_cast<const BYTE*>(bytes.data()) + kShadowMagic.size(),
                                    bytes.size() - kShadowMagic.size()),
                          shadow) &&
                   shadow.job.jobId == id;
        }
        if (!good) {
            SpoolerLog("SpoolerStore::ReadShadows - unreadable job record, dropped: " + path.string());
            DeleteJobFiles(static_cast<DWORD>(id));
            continue;
        }
        shadows.push_back(std::move(shadow));
    }
    return shadows;
}

}  // namespace platform::spooler::store
