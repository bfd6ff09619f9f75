#include "tools/simulator-raw/PrintClient.h"

#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/MachineRoot.h"

namespace rawsink {
namespace {

constexpr const char* kHandOffKey = "Software\\Velk Communications\\PrintMonitor\\AddPort";
constexpr std::size_t kPiece = 4u << 20;

bool Failed(std::string& error, const std::string& what) {
    error = what + " failed, error " + std::to_string(GetLastError());
    return false;
}

bool SetValue(HKEY key, const char* name, const std::string& value) {
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

std::string ReadValue(HKEY key, const char* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return {};
    std::string value(size, '\0');
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS) {
        return {};
    }
    value.resize(value.find('\0') == std::string::npos ? size : value.find('\0'));
    return value;
}

// A RAW document of the given pieces; the job's id or empty.
template <typename Feed>
std::optional<unsigned> Print(const std::string& printer, std::string& error, Feed feed) {
    HANDLE handle = nullptr;
    if (!OpenPrinter(printer.c_str(), &handle, nullptr)) return Failed(error, "OpenPrinter " + printer), std::nullopt;
    DOC_INFO_1 info{const_cast<char*>("raw-print"), nullptr, const_cast<char*>("RAW")};
    const DWORD jobId = StartDocPrinter(handle, 1, reinterpret_cast<BYTE*>(&info));
    bool written = jobId != 0;
    if (!written) Failed(error, "StartDocPrinter");
    if (written) {
        written = feed([&](const char* data, std::size_t size) {
            DWORD count = 0;
            if (WritePrinter(handle, data, static_cast<DWORD>(size), &count) && count == size) return true;
            return Failed(error, "WritePrinter");
        });
        if (!EndDocPrinter(handle) && written) written = Failed(error, "EndDocPrinter");
    }
    ClosePrinter(handle);
    return written ? std::optional<unsigned>(jobId) : std::nullopt;
}

}  // namespace

bool InstallMonitor(const std::filesystem::path& library, std::string& error) {
    const std::string path = library.string();
    MONITOR_INFO_2 info{const_cast<char*>(kMonitorName), const_cast<char*>(kSpoolerEnvironment),
                        const_cast<char*>(path.c_str())};
    if (AddMonitor(nullptr, 2, reinterpret_cast<BYTE*>(&info))) return true;
    if (GetLastError() == ERROR_PRINT_MONITOR_ALREADY_INSTALLED) return true;
    return Failed(error, "AddMonitor " + path);
}

bool InstallPlaceholderDriver(const std::string& name, std::string& error) {
    const std::filesystem::path folder = platform::FolderPath(platform::Folder::Drivers);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string driverFile = "rawdrv.so";
    const std::string dataFile = "rawdrv.dat";
    const std::string configFile = "rawui.so";
    for (const auto& file : {driverFile, dataFile, configFile}) std::ofstream(folder / file) << file;
    DRIVER_INFO_3 info{};
    info.cVersion = 3;
    info.pName = const_cast<char*>(name.c_str());
    info.pDriverPath = const_cast<char*>(driverFile.c_str());
    info.pDataFile = const_cast<char*>(dataFile.c_str());
    info.pConfigFile = const_cast<char*>(configFile.c_str());
    if (AddPrinterDriver(nullptr, 3, reinterpret_cast<BYTE*>(&info))) return true;
    if (GetLastError() == ERROR_PRINTER_DRIVER_ALREADY_INSTALLED) return true;
    return Failed(error, "AddPrinterDriver " + name);
}

std::optional<std::string> HandOffRawPort(const std::string& host, const std::string& tcpPort,
                                          const std::string& serialNumber, std::string& error) {
    return HandOffPort(host, tcpPort, "2", serialNumber, error);
}

std::optional<std::string> HandOffPort(const std::string& host, const std::string& portName,
                                       const std::string& portType, const std::string& serialNumber,
                                       std::string& error) {
    HANDLE mutex = CreateMutex(nullptr, FALSE, "AddPortMutex");
    if (mutex == nullptr) return Failed(error, "CreateMutex AddPortMutex"), std::nullopt;
    if (WaitForSingleObject(mutex, 30000) == WAIT_TIMEOUT) {
        CloseHandle(mutex);
        error = "AddPortMutex is held by someone else";
        return std::nullopt;
    }
    std::optional<std::string> name;
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kHandOffKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        Failed(error, "the hand-off key");
    } else {
        SetValue(key, "IP Number", host);
        SetValue(key, "Port Name", portName);
        SetValue(key, "Port Type", portType);
        SetValue(key, "Serial Number", serialNumber);
        if (!AddPort(nullptr, nullptr, kMonitorName)) {
            Failed(error, "AddPort");
        } else {
            const std::string answer = ReadValue(key, "Complete Portname");
            if (answer.empty()) {
                error = "the monitor made no port of " + host + " " + portName;
            } else {
                name = answer;
            }
        }
        RegDeleteValue(key, "Complete Portname");
        for (const char* value : {"IP Number", "Port Name", "Port Type", "Serial Number"}) RegDeleteValue(key, value);
        RegCloseKey(key);
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return name;
}

bool AddPrinterOnPort(const std::string& printer, const std::string& port, const std::string& driver,
                      std::string& error) {
    PRINTER_INFO_2 info{};
    info.pPrinterName = const_cast<char*>(printer.c_str());
    info.pPortName = const_cast<char*>(port.c_str());
    info.pDriverName = const_cast<char*>(driver.c_str());
    info.pPrintProcessor = const_cast<char*>("winprint");
    HANDLE handle = AddPrinter(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    if (handle != nullptr) {
        ClosePrinter(handle);
        return true;
    }
    if (GetLastError() == ERROR_PRINTER_ALREADY_EXISTS) return true;
    return Failed(error, "AddPrinter " + printer);
}

std::optional<unsigned> PrintRaw(const std::string& printer, std::string_view data, std::string& error) {
    return Print(printer, error, [&](const auto& write) {
        for (std::size_t at = 0; at < data.size(); at += kPiece) {
            if (!write(data.data() + at, std::min(kPiece, data.size() - at))) return false;
        }
        return true;
    });
}

std::optional<unsigned> PrintRawFile(const std::string& printer, const std::filesystem::path& file,
                                     std::string& error) {
    std::ifstream input(file, std::ios::binary);
    if (!input) {
        error = "cannot read " + file.string();
        return std::nullopt;
    }
    std::vector<char> piece(kPiece);
    return Print(printer, error, [&](const auto& write) {
        while (input) {
            input.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const auto got = static_cast<std::size_t>(input.gcount());
            if (got > 0 && !write(piece.data(), got)) return false;
        }
        return true;
    });
}

bool JobQueued(const std::string& printer, unsigned jobId) {
    HANDLE handle = nullptr;
    if (!OpenPrinter(printer.c_str(), &handle, nullptr)) return false;
    DWORD needed = 0;
    const bool queued = GetJob(handle, jobId, 1, nullptr, 0, &needed) || GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    ClosePrinter(handle);
    return queued;
}

std::filesystem::path BuiltMonitorLibrary() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path().parent_path() / "lib" / "velkmon.so";
}

}  // namespace rawsink
