// A port monitor for the spooler's tests, scripted through values of its
// registry root <R> (read afresh at each call, so a test changes them while
// the monitor runs):
//   "Sink Folder"   string  each job's bytes go to <folder>/<job id>.bin,
//                           rewritten from byte 0 when the job reruns
//   "Discard"       dword   1: WritePort takes the bytes and keeps none
//   "Max Write"     dword   WritePort takes at most this much per call
//   "Block Start"   dword   1: StartDocPort waits (asking GetJobW, as a real
//                           monitor does) until the job is cancelled or
//                           restarted; the job's data is then dropped
//   "Restart After" dword   after this many bytes of a job's first run the
//                           monitor asks for JOB_CONTROL_RESTART and drops
//                           the rest, as on a lost connection
//   "Fail Start"    dword   so many StartDocPort calls fail (counted down)
// Ports are the subkeys of <R>\Ports. AddPortW takes a hand-off from
// <R>\HandOff ("IP Number", "Port Name"), as the suite's monitor does from
// the main program: the port is "<IP Number>_<Port Name>", written back as
// "Complete Portname", the hand-off values deleted. What happened is
// counted in <R>\State ("Jobs Started", "Jobs Ended", "Last Job", ...), so
// a test in another process waits for it with RegNotifyChangeKeyValue.
// While it prints it calls back into the spooler: printer status through
// EnumPrintersW/SetPrinterW, job status through GetJobW/SetJobW, and
// JOB_CONTROL_SENT_TO_PRINTER at the end.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/spooler/BufferPacker.h"
#include "platform/spooler/PrintMonitor.h"
#include "platform/spooler/RegistryKey.h"
#include "platform/win/FileIo.h"
#include "platform/win/TextCodec.h"

#define TEST_MONITOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using platform::spooler::BufferPacker;
using platform::spooler::RegistryKey;

std::mutex g_mutex;  // guards g_root and g_restarted, for every spooler thread
std::string g_root;
std::set<DWORD> g_restarted;  // jobs whose restart this monitor already asked for
std::map<std::string, int> g_active;  // jobs between StartDocPort and EndDocPort, per port

std::string Root() {
    std::lock_guard lock(g_mutex);
    return g_root;
}

DWORD Setting(const char* name, DWORD fallback = 0) {
    RegistryKey key;
    DWORD value = fallback;
    if (RegistryKey::Open(Root(), KEY_READ, key) == ERROR_SUCCESS) key.ReadDword(name, value);
    return value;
}

std::string TextSetting(const char* name) {
    RegistryKey key;
    std::string value;
    if (RegistryKey::Open(Root(), KEY_READ, key) == ERROR_SUCCESS) key.ReadString(name, value);
    return value;
}

void Count(const char* name, DWORD add = 1) {
    static std::mutex counting;  // one read-modify-write of <R>\State at a time
    std::lock_guard lock(counting);
    RegistryKey key;
    if (RegistryKey::Create(Root() + "\\State", key) != ERROR_SUCCESS) return;
    DWORD value = 0;
    key.ReadDword(name, value);
    (void)key.WriteDword(name, value + add);
}

void Record(const char* name, DWORD value) {
    RegistryKey key;
    if (RegistryKey::Create(Root() + "\\State", key) == ERROR_SUCCESS) (void)key.WriteDword(name, value);
}

std::vector<std::string> PortNames() {
    RegistryKey key;
    if (RegistryKey::Open(Root() + "\\Ports", KEY_READ, key) != ERROR_SUCCESS) return {};
    return key.SubKeys();
}

bool HasPort(const std::string& name) {
    for (const std::string& port : PortNames()) {
        if (port == name) return true;
    }
    return false;
}

struct PortState {
    std::string name;
    std::string printer;
    DWORD jobId = 0;
    bool started = false;  // a job's data is wanted
    std::uint64_t bytes = 0;
    platform::UniqueFd sink;
};

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }

// Sets the status of every printer on `port`, found through the spooler as
// the suite's monitor finds them.
void SetPrinterStatus(const std::string& port, DWORD status) {
    DWORD needed = 0;
    DWORD returned = 0;
    if (EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return;
    }
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 5, buffer.data(), needed, &needed, &returned)) return;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_5W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        if (platform::Utf16ToUtf8(printers[i].pPortName) != port) continue;
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE printer = nullptr;
        if (!OpenPrinterW(printers[i].pPrinterName, &printer, &defaults)) continue;
        SetPrinterW(printer, 0, reinterpret_cast<BYTE*>(&status), PRINTER_CONTROL_SET_STATUS);
        ClosePrinter(printer);
    }
}

// The job's status, or nothing when it cannot be read (it is gone).
std::optional<DWORD> JobStatus(const std::string& printerName, DWORD jobId) {
    HANDLE printer = nullptr;
    std::u16string wide = Wide(printerName);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(wide.data(), &printer, &defaults)) return std::nullopt;
    DWORD needed = 0;
    std::optional<DWORD> status;
    if (!GetJobW(printer, jobId, 1, nullptr, 0, &needed) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<BYTE> buffer(needed);
        if (GetJobW(printer, jobId, 1, buffer.data(), needed, &needed)) {
            status = reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status;
        }
    }
    ClosePrinter(printer);
    return status;
}

// Like the suite's monitor: read the job, set its status, write it back.
void MarkJobPrinting(const std::string& printerName, DWORD jobId) {
    HANDLE printer = nullptr;
    std::u16string wide = Wide(printerName);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(wide.data(), &printer, &defaults)) return;
    DWORD needed = 0;
    if (!GetJobW(printer, jobId, 1, nullptr, 0, &needed) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<BYTE> buffer(needed);
        if (GetJobW(printer, jobId, 1, buffer.data(), needed, &needed)) {
            auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
            info->pStatus = nullptr;
            info->Status = JOB_STATUS_PRINTING;
            SetJobW(printer, jobId, 1, buffer.data(), 0);
        }
    }
    ClosePrinter(printer);
}

void JobCommand(const std::string& printerName, DWORD jobId, DWORD command) {
    HANDLE printer = nullptr;
    std::u16string wide = Wide(printerName);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(wide.data(), &printer, &defaults)) return;
    SetJobW(printer, jobId, 0, nullptr, command);
    ClosePrinter(printer);
}

template <typename Info, typename Fill>
BOOL PackPorts(DWORD level, Fill fill, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
    const std::vector<std::string> ports = PortNames();
    BufferPacker sizing(nullptr, ports.size() * sizeof(Info));
    for (const std::string& port : ports) {
        Info scratch{};
        fill(scratch, port, sizing);
    }
    *needed = static_cast<DWORD>(sizing.Needed());
    *returned = 0;
    if (size < *needed || (buffer == nullptr && *needed != 0)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    BufferPacker writing(buffer, ports.size() * sizeof(Info));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        Info info{};
        fill(info, ports[i], writing);
        std::memcpy(buffer + i * sizeof(Info), &info, sizeof(Info));
    }
    *returned = static_cast<DWORD>(ports.size());
    (void)level;
    return TRUE;
}

BOOL EnumPortsImpl(LPWSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
    if (level == 1) {
        return PackPorts<PORT_INFO_1W>(
            1,
            [](PORT_INFO_1W& info, const std::string& port, BufferPacker& packer) {
                info.pName = packer.Text<char16_t>(port);
            },
            buffer, size, needed, returned);
    }
    if (level == 2) {
        return PackPorts<PORT_INFO_2W>(
            2,
            [](PORT_INFO_2W& info, const std::string& port, BufferPacker& packer) {
                info.pPortName = packer.Text<char16_t>(port);
                info.pMonitorName = packer.Text<char16_t>("Test Port Monitor");
                info.pDescription = packer.Text<char16_t>("Scripted test port");
                info.fPortType = PORT_TYPE_WRITE;
                info.Reserved = 0;
            },
            buffer, size, needed, returned);
    }
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
}

BOOL OpenPortImpl(LPWSTR name, HANDLE* handle) {
    const std::string port = platform::Utf16ToUtf8(name);
    if (!HasPort(port)) {
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
    }
    auto* state = new PortState;
    state->name = port;
    *handle = state;
    Count("Opened");
    return TRUE;
}

BOOL ClosePortImpl(HANDLE handle) {
    delete static_cast<PortState*>(handle);
    Count("Closed");
    return TRUE;
}

BOOL StartDocPortImpl(HANDLE handle, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
    auto* port = static_cast<PortState*>(handle);
    port->printer = platform::Utf16ToUtf8(printerName);
    port->jobId = jobId;
    port->bytes = 0;
    port->started = false;
    port->sink.Reset();
    Count("Jobs Started");
    Record("Last Started", jobId);
    if (level != 1 || docInfo == nullptr) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (const DWORD failures = Setting("Fail Start"); failures > 0) {
        RegistryKey key;
        if (RegistryKey::Open(Root(), KEY_ALL_ACCESS, key) == ERROR_SUCCESS) (void)key.WriteDword("Fail Start", failures - 1);
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    // The spooler promises one job at a time per port: from a successful
    // StartDocPort to its EndDocPort.
    bool overlap = false;
    {
        std::lock_guard lock(g_mutex);
        overlap = ++g_active[port->name] > 1;
    }
    if (overlap) Count("Overlaps");
    if (Setting("Block Start") != 0) {
        // Waits like the suite's monitor does for a print server that is
        // away: until the job is deleted or restarted in the spooler.
        Count("Blocked");
        for (;;) {
            const std::optional<DWORD> status = JobStatus(port->printer, jobId);
            if (!status || (*status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_RESTART)) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return TRUE;  // not started: the data is dropped
    }
    SetPrinterStatus(port->name, PRINTER_STATUS_PRINTING);
    const std::string folder = TextSetting("Sink Folder");
    if (!folder.empty()) {
        const std::string path = folder + "/" + std::to_string(jobId) + ".bin";
        port->sink.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    }
    port->started = true;
    return TRUE;
}

BOOL WritePortImpl(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written) {
    auto* port = static_cast<PortState*>(handle);
    *written = size;
    if (!port->started) return TRUE;
    if (Setting("Discard") != 0) {
        port->bytes += size;
        return TRUE;
    }
    if (const DWORD most = Setting("Max Write"); most != 0) *written = std::min(size, most);
    const DWORD restartAfter = Setting("Restart After");
    bool first = false;
    {
        std::lock_guard lock(g_mutex);
        first = g_restarted.count(port->jobId) == 0;
    }
    if (restartAfter != 0 && first && port->bytes + *written > restartAfter) {
        {
            std::lock_guard lock(g_mutex);
            g_restarted.insert(port->jobId);
        }
        JobCommand(port->printer, port->jobId, JOB_CONTROL_RESTART);
        port->started = false;  // the rest of this run is dropped
        *written = size;
        Count("Restarts");
        return TRUE;
    }
    if (port->sink.Valid() && !platform::WriteAll(port->sink.Get(), std::string_view(reinterpret_cast<const char*>(buffer), *written))) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    if (port->bytes == 0) MarkJobPrinting(port->printer, port->jobId);
    port->bytes += *written;
    return TRUE;
}

BOOL EndDocPortImpl(HANDLE handle) {
    auto* port = static_cast<PortState*>(handle);
    {
        std::lock_guard lock(g_mutex);
        --g_active[port->name];
    }
    port->sink.Reset();
    if (port->started) {
        SetPrinterStatus(port->name, 0);
        JobCommand(port->printer, port->jobId, JOB_CONTROL_SENT_TO_PRINTER);
    }
    port->started = false;
    // What the spooler shows of the job while its EndDocPort runs.
    Record("Status At End", JobStatus(port->printer, port->jobId).value_or(0xFFFFFFFFu));
    Record("Last Job", port->jobId);
    Record("Last Bytes", static_cast<DWORD>(port->bytes));
    Count("Jobs Ended");
    return TRUE;
}

BOOL ReadPortImpl(HANDLE, LPBYTE, DWORD, LPDWORD read) {
    *read = 0;
    return TRUE;
}

BOOL AddPortImpl(LPWSTR, HWND, LPWSTR) {
    const std::string handOff = Root() + "\\HandOff";
    RegistryKey key;
    std::string address;
    std::string portNumber;
    if (RegistryKey::Open(handOff, KEY_ALL_ACCESS, key) != ERROR_SUCCESS || !key.ReadString("Port Name", portNumber)) {
        SetLastError(ERROR_CANCELLED);  // no hand-off, and no dialog to ask
        return FALSE;
    }
    key.ReadString("IP Number", address);
    HKEY raw = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, handOff.c_str(), 0, KEY_ALL_ACCESS, &raw) == ERROR_SUCCESS) {
        RegDeleteValue(raw, "Port Name");
        RegDeleteValue(raw, "IP Number");
        RegCloseKey(raw);
    }
    const std::string name = address + "_" + portNumber;
    (void)key.WriteString("Complete Portname", name);
    RegistryKey port;
    if (RegistryKey::Create(Root() + "\\Ports\\" + name, port) != ERROR_SUCCESS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    (void)port.WriteString("IP Number", address);
    (void)port.WriteString("Port Name", portNumber);
    Count("Ports Added");
    return TRUE;
}

BOOL ConfigurePortImpl(LPWSTR, HWND, LPWSTR name) {
    const std::string port = platform::Utf16ToUtf8(name);
    if (!HasPort(port)) {
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
    }
    Count("Configured");
    return TRUE;
}

BOOL DeletePortImpl(LPWSTR, HWND, LPWSTR name) {
    const std::string port = platform::Utf16ToUtf8(name);
    if (!HasPort(port)) {
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
    }
    if (RegistryKey::DeleteTree(Root() + "\\Ports\\" + port) != ERROR_SUCCESS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

MONITOREX g_table = {
#ifdef TEST_MONITOR_WRONG_SIZE
    sizeof(MONITOR) - sizeof(void*),
#else
    sizeof(MONITOR),
#endif
    {EnumPortsImpl, OpenPortImpl, nullptr, StartDocPortImpl, WritePortImpl, ReadPortImpl, EndDocPortImpl,
     ClosePortImpl, AddPortImpl, nullptr, ConfigurePortImpl, DeletePortImpl, nullptr, nullptr}};

}  // namespace

TEST_MONITOR_EXPORT LPMONITOREX InitializePrintMonitor(LPWSTR registryRoot) {
    {
        std::lock_guard lock(g_mutex);
        g_root = platform::Utf16ToUtf8(registryRoot);
    }
    RegistryKey key;
    (void)RegistryKey::Create(Root() + "\\Ports", key);
    Count("Loaded");
    return &g_table;
}
