// The winspool functions: each converts the caller's Windows records to the
// spooler's, asks the bound spooler, and packs the answer into the caller's
// buffer. The narrow and wide forms are one template each, over a bundle
// of the record types of that width.

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/spooler/BufferPacker.h"
#include "platform/spooler/DefaultPrinter.h"
#include "platform/spooler/DevMode.h"
#include "platform/spooler/SpoolerClient.h"
#include "platform/spooler/SpoolerService.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/NoCase.h"
#include "platform/win/OsInfo.h"
#include "platform/win/TextCodec.h"

namespace platform::spooler {
namespace {

std::atomic<SpoolerService*> g_bound{nullptr};


}  // namespace

std::string ThisMachineName() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return "localhost";
    return name;
}

void BindSpooler(SpoolerService* service) { g_bound.store(service); }

SpoolerService& CurrentSpooler() {
    if (SpoolerService* bound = g_bound.load()) return *bound;
    static SpoolerClient client;
    return client;
}

Caller Caller::ThisProcess() {
    // Asked on every call, so kept per machine root (the rights depend on
    // who owns it).
    static std::mutex mutex;  // guards cached and cachedRoot, for every thread
    static Caller cached;
    static std::filesystem::path cachedRoot;
    const std::filesystem::path root = MachineRoot();
    std::lock_guard lock(mutex);
    if (cachedRoot != root || cached.pid != static_cast<std::int32_t>(::getpid())) {
        cached.uid = ::geteuid();
        cached.gid = ::getegid();
        cached.pid = ::getpid();
        cached.userName = CurrentUserName();
        cached.machineName = ThisMachineName();
        cached.administrator = IsMachineAdministrator();
        cachedRoot = root;
    }
    return cached;
}

}  // namespace platform::spooler

namespace {

using namespace platform::spooler;
using platform::Utf16ToUtf8;

struct Narrow {
    using Ch = char;
    using Defaults = PRINTER_DEFAULTS;
    using Printer1 = PRINTER_INFO_1;
    using Printer2 = PRINTER_INFO_2;
    using Printer4 = PRINTER_INFO_4;
    using Printer5 = PRINTER_INFO_5;
    using Job1 = JOB_INFO_1;
    using Doc1 = DOC_INFO_1;
    using Port1 = PORT_INFO_1;
    using Port2 = PORT_INFO_2;
};
struct Wide {
    using Ch = char16_t;
    using Defaults = PRINTER_DEFAULTSW;
    using Printer1 = PRINTER_INFO_1W;
    using Printer2 = PRINTER_INFO_2W;
    using Printer4 = PRINTER_INFO_4W;
    using Printer5 = PRINTER_INFO_5W;
    using Job1 = JOB_INFO_1W;
    using Doc1 = DOC_INFO_1W;
    using Port1 = PORT_INFO_1W;
    using Port2 = PORT_INFO_2W;
};

constexpr DWORD kPrinterEnumIcon8 = 0x00800000;
constexpr LONG kDialogOk = 1;      // IDOK
constexpr LONG kDialogCancel = 2;  // IDCANCEL

BOOL Fail(DWORD error) {
    if (error != kFailedWithoutError) SetLastError(error);
    return FALSE;
}

HandleId IdOf(HANDLE handle) { return static_cast<HandleId>(reinterpret_cast<std::uintptr_t>(handle)); }
HANDLE HandleOf(HandleId id) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id)); }

template <typename Ch>
std::string Utf8(const Ch* text) {
    if (text == nullptr) return {};
    if constexpr (sizeof(Ch) == 1) {
        return std::string(text);
    } else {
        return Utf16ToUtf8(std::u16string_view(text));
    }
}
template <typename Ch>
std::optional<std::string> OptionalUtf8(const Ch* text) {
    if (text == nullptr) return std::nullopt;
    return Utf8(text);
}

// The default device mode's bytes, or false for a record whose sizes are
// not believable.
bool ReadDevMode(const DEVMODE* devMode, std::vector<BYTE>& out) {
    if (devMode == nullptr) {
        out.clear();
        return true;
    }
    std::size_t size = 0;
    if (!DevModeSize(*devMode, size)) return false;
    const auto* bytes = reinterpret_cast<const BYTE*>(devMode);
    out.assign(bytes, bytes + size);
    return true;
}

// Spooler calls, as this process.
#define ASK(operation, input, output) CurrentSpooler().operation(Caller::ThisProcess(), input, output)

// Packs every record with `fill` (sizing pass, then filling pass).
template <typename Info, typename Record, typename Fill>
BOOL PackAll(const std::vector<Record>& records, Fill fill, BYTE* buffer, DWORD cbBuf, DWORD* pcbNeeded,
             DWORD* pcReturned) {
    if (pcbNeeded == nullptr || pcReturned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::size_t recordBytes = records.size() * sizeof(Info);
    BufferPacker sizing(nullptr, recordBytes);
    for (const Record& record : records) {
        Info scratch{};
        fill(scratch, record, sizing);
    }
    if (sizing.Needed() > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    const auto needed = static_cast<DWORD>(sizing.Needed());
    if (needed > cbBuf || (needed != 0 && buffer == nullptr)) {
        *pcbNeeded = needed;
        *pcReturned = 0;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    BufferPacker writing(buffer, recordBytes);
    for (std::size_t i = 0; i < records.size(); ++i) {
        Info info{};
        fill(info, records[i], writing);
        std::memcpy(buffer + i * sizeof(Info), &info, sizeof(Info));
    }
    *pcbNeeded = needed;
    *pcReturned = static_cast<DWORD>(records.size());
    return TRUE;
}

template <typename Info, typename Record, typename Fill>
BOOL PackOne(const Record& record, Fill fill, BYTE* buffer, DWORD cbBuf, DWORD* pcbNeeded) {
    DWORD returned = 0;
    return PackAll<Info>(std::vector<Record>{record}, fill, buffer, cbBuf, pcbNeeded, &returned);
}

// ---- printers

template <typename T>
struct PrinterFill {
    using Ch = typename T::Ch;
    static void One(typename T::Printer1& out, const PrinterRecord& in, BufferPacker& packer) {
        out.Flags = kPrinterEnumIcon8;
        out.pDescription = packer.Text<Ch>(in.printerName + "," + in.driverName + "," + in.location);
        out.pName = packer.Text<Ch>(in.printerName);
        out.pComment = packer.Text<Ch>(in.comment);
    }
    static void Two(typename T::Printer2& out, const PrinterRecord& in, BufferPacker& packer) {
        out.pServerName = in.serverName.empty() ? nullptr : packer.Text<Ch>(in.serverName);
        out.pPrinterName = packer.Text<Ch>(in.printerName);
        out.pShareName = packer.Text<Ch>(in.shareName);
        out.pPortName = packer.Text<Ch>(in.portName);
        out.pDriverName = packer.Text<Ch>(in.driverName);
        out.pComment = packer.Text<Ch>(in.comment);
        out.pLocation = packer.Text<Ch>(in.location);
        out.pDevMode = packer.Blob<DEVMODE>(in.devMode);
        out.pSepFile = packer.Text<Ch>(in.sepFile);
        out.pPrintProcessor = packer.Text<Ch>(in.printProcessor);
        out.pDatatype = packer.Text<Ch>(in.datatype);
        out.pParameters = packer.Text<Ch>(in.parameters);
        out.pSecurityDescriptor = nullptr;
        out.Attributes = in.attributes;
        out.Priority = in.priority;
        out.DefaultPriority = in.defaultPriority;
        out.StartTime = in.startTime;
        out.UntilTime = in.untilTime;
        out.Status = in.status;
        out.cJobs = in.jobCount;
        out.AveragePPM = in.averagePpm;
    }
    static void Four(typename T::Printer4& out, const PrinterRecord& in, BufferPacker& packer) {
        out.pPrinterName = packer.Text<Ch>(in.printerName);
        out.pServerName = in.serverName.empty() ? nullptr : packer.Text<Ch>(in.serverName);
        out.Attributes = in.attributes;
    }
    static void Five(typename T::Printer5& out, const PrinterRecord& in, BufferPacker& packer) {
        out.pPrinterName = packer.Text<Ch>(in.printerName);
        out.pPortName = packer.Text<Ch>(in.portName);
        out.Attributes = in.attributes;
        out.DeviceNotSelectedTimeout = in.deviceNotSelectedTimeout;
        out.TransmissionRetryTimeout = in.transmissionRetryTimeout;
    }
};

template <typename T>
BOOL PackPrinters(DWORD level, const std::vector<PrinterRecord>& printers, BYTE* buffer, DWORD cbBuf,
                  DWORD* pcbNeeded, DWORD* pcReturned) {
    using F = PrinterFill<T>;
    switch (level) {
        case 1: return PackAll<typename T::Printer1>(printers, F::One, buffer, cbBuf, pcbNeeded, pcReturned);
        case 2: return PackAll<typename T::Printer2>(printers, F::Two, buffer, cbBuf, pcbNeeded, pcReturned);
        case 4: return PackAll<typename T::Printer4>(printers, F::Four, buffer, cbBuf, pcbNeeded, pcReturned);
        case 5: return PackAll<typename T::Printer5>(printers, F::Five, buffer, cbBuf, pcbNeeded, pcReturned);
        default: return Fail(ERROR_INVALID_LEVEL);
    }
}

template <typename Info>
bool ReadPrinter2(const Info& in, PrinterRecord& out) {
    out.serverName = Utf8(in.pServerName);
    out.printerName = Utf8(in.pPrinterName);
    out.shareName = Utf8(in.pShareName);
    out.portName = Utf8(in.pPortName);
    out.driverName = Utf8(in.pDriverName);
    out.comment = Utf8(in.pComment);
    out.location = Utf8(in.pLocation);
    if (!ReadDevMode(in.pDevMode, out.devMode)) return false;
    out.sepFile = Utf8(in.pSepFile);
    out.printProcessor = Utf8(in.pPrintProcessor);
    out.datatype = Utf8(in.pDatatype);
    out.parameters = Utf8(in.pParameters);
    out.attributes = in.Attributes;
    out.priority = in.Priority;
    out.defaultPriority = in.DefaultPriority;
    out.startTime = in.StartTime;
    out.untilTime = in.UntilTime;
    out.status = in.Status;
    return true;
}

template <typename T>
BOOL OpenPrinterT(const typename T::Ch* name, HANDLE* handle, typename T::Defaults* defaults) {
    if (handle == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    OpenPrinterIn in;
    in.name = Utf8(name);
    if (defaults != nullptr) {
        in.hasDefaults = true;
        in.datatype = OptionalUtf8(defaults->pDatatype);
        if (!ReadDevMode(defaults->pDevMode, in.devMode)) return Fail(ERROR_INVALID_PARAMETER);
        in.access = defaults->DesiredAccess;
    }
    HandleOut out;
    if (const DWORD error = ASK(OpenPrinter, in, out); error != ERROR_SUCCESS) return Fail(error);
    *handle = HandleOf(out.handle);
    return TRUE;
}

template <typename T>
BOOL GetPrinterT(HANDLE printer, DWORD level, BYTE* buffer, DWORD cbBuf, DWORD* pcbNeeded) {
    if (pcbNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    GetPrinterIn in{IdOf(printer), level};
    PrinterOut out;
    if (const DWORD error = ASK(GetPrinter, in, out); error != ERROR_SUCCESS) return Fail(error);
    DWORD returned = 0;
    return PackPrinters<T>(level, {out.printer}, buffer, cbBuf, pcbNeeded, &returned);
}

template <typename T>
BOOL SetPrinterT(HANDLE printer, DWORD level, BYTE* data, DWORD command) {
    SetPrinterIn in;
    in.handle = IdOf(printer);
    in.level = level;
    in.command = command;
    switch (level) {
        case 0:
            if (command == PRINTER_CONTROL_SET_STATUS) {
                if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
                std::memcpy(&in.statusWord, data, sizeof(DWORD));
            }
            break;
        case 2:
            if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
            if (!ReadPrinter2(*reinterpret_cast<const typename T::Printer2*>(data), in.printer)) {
                return Fail(ERROR_INVALID_PARAMETER);
            }
            break;
        case 5: {
            if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
            const auto& info = *reinterpret_cast<const typename T::Printer5*>(data);
            in.printer.printerName = Utf8(info.pPrinterName);
            in.printer.portName = Utf8(info.pPortName);
            in.printer.attributes = info.Attributes;
            in.printer.deviceNotSelectedTimeout = info.DeviceNotSelectedTimeout;
            in.printer.transmissionRetryTimeout = info.TransmissionRetryTimeout;
            break;
        }
        default: break;  // the spooler answers the level
    }
    EmptyOut out;
    if (const DWORD error = ASK(SetPrinter, in, out); error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
}

template <typename T>
BOOL EnumPrintersT(DWORD flags, const typename T::Ch* name, DWORD level, BYTE* buffer, DWORD cbBuf,
                   DWORD* pcbNeeded, DWORD* pcReturned) {
    if (level != 1 && level != 2 && level != 4 && level != 5) return Fail(ERROR_INVALID_LEVEL);
    EnumPrintersIn in{flags, Utf8(name), level};
    PrintersOut out;
    if ((flags & PRINTER_ENUM_DEFAULT) != 0) {
        // The default printer is the calling user's, so it is looked up here.
        in.flags = PRINTER_ENUM_LOCAL;
        in.name.clear();
        if (const DWORD error = ASK(EnumPrinters, in, out); error != ERROR_SUCCESS) return Fail(error);
        const std::optional<std::string> chosen = DefaultPrinterName();
        std::erase_if(out.printers, [&](const PrinterRecord& printer) {
            return !chosen || !platform::EqualsNoCase(printer.printerName, *chosen);
        });
    } else if (const DWORD error = ASK(EnumPrinters, in, out); error != ERROR_SUCCESS) {
        return Fail(error);
    }
    return PackPrinters<T>(level, out.printers, buffer, cbBuf, pcbNeeded, pcReturned);
}

// ---- jobs

template <typename T>
void FillJob1(typename T::Job1& out, const JobRecord& in, BufferPacker& packer) {
    using Ch = typename T::Ch;
    out.JobId = in.jobId;
    out.pPrinterName = packer.Text<Ch>(in.printerName);
    out.pMachineName = packer.Text<Ch>(in.machineName);
    out.pUserName = packer.Text<Ch>(in.userName);
    out.pDocument = packer.Text<Ch>(in.document);
    out.pDatatype = packer.Text<Ch>(in.datatype);
    out.pStatus = packer.OptionalText<Ch>(in.statusText);
    out.Status = in.status;
    out.Priority = in.priority;
    out.Position = in.position;
    out.TotalPages = in.totalPages;
    out.PagesPrinted = in.pagesPrinted;
    out.Submitted = platform::SystemTimeFromUnixMs(in.submittedUnixMs);
}

template <typename T>
DWORD StartDocPrinterT(HANDLE printer, DWORD level, BYTE* docInfo) {
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    if (docInfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto& info = *reinterpret_cast<const typename T::Doc1*>(docInfo);
    StartDocIn in{IdOf(printer), Utf8(info.pDocName), Utf8(info.pOutputFile), Utf8(info.pDatatype)};
    JobIdOut out;
    if (const DWORD error = ASK(StartDocPrinter, in, out); error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return out.jobId;
}

template <typename T>
BOOL GetJobT(HANDLE printer, DWORD jobId, DWORD level, BYTE* buffer, DWORD cbBuf, DWORD* pcbNeeded) {
    if (pcbNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    JobIn in{IdOf(printer), jobId};
    JobOut out;
    if (const DWORD error = ASK(GetJob, in, out); error != ERROR_SUCCESS) return Fail(error);
    if (level != 1) return Fail(ERROR_INVALID_LEVEL);
    return PackOne<typename T::Job1>(out.job, FillJob1<T>, buffer, cbBuf, pcbNeeded);
}

template <typename T>
BOOL SetJobT(HANDLE printer, DWORD jobId, DWORD level, BYTE* data, DWORD command) {
    SetJobIn in;
    in.handle = IdOf(printer);
    in.jobId = jobId;
    in.level = level;
    in.command = command;
    if (level == 1) {
        if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
        const auto& info = *reinterpret_cast<const typename T::Job1*>(data);
        in.job.statusText = OptionalUtf8(info.pStatus);
        in.job.status = info.Status;
        in.job.priority = info.Priority;
        in.job.position = info.Position;
    } else if (level != 0) {
        return Fail(ERROR_INVALID_LEVEL);
    }
    EmptyOut out;
    if (const DWORD error = ASK(SetJob, in, out); error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
}

template <typename T>
BOOL EnumJobsT(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, BYTE* buffer, DWORD cbBuf, DWORD* pcbNeeded,
               DWORD* pcReturned) {
    EnumJobsIn in{IdOf(printer), firstJob, count};
    JobsOut out;
    if (const DWORD error = ASK(EnumJobs, in, out); error != ERROR_SUCCESS) return Fail(error);
    if (level != 1) return Fail(ERROR_INVALID_LEVEL);
    return PackAll<typename T::Job1>(out.jobs, FillJob1<T>, buffer, cbBuf, pcbNeeded, pcReturned);
}

// ---- ports, monitors, drivers

template <typename T>
BOOL EnumPortsT(DWORD level, BYTE* buffer, DWORD cbBuf, DWORD* pcbNeeded, DWORD* pcReturned) {
    using Ch = typename T::Ch;
    if (level != 1 && level != 2) return Fail(ERROR_INVALID_LEVEL);
    EmptyIn in;
    PortsOut out;
    if (const DWORD error = ASK(EnumPorts, in, out); error != ERROR_SUCCESS) return Fail(error);
    if (level == 1) {
        return PackAll<typename T::Port1>(
            out.ports,
            [](typename T::Port1& info, const PortRecord& port, BufferPacker& packer) {
                info.pName = packer.Text<Ch>(port.portName);
            },
            buffer, cbBuf, pcbNeeded, pcReturned);
    }
    return PackAll<typename T::Port2>(
        out.ports,
        [](typename T::Port2& info, const PortRecord& port, BufferPacker& packer) {
            info.pPortName = packer.Text<Ch>(port.portName);
            info.pMonitorName = packer.Text<Ch>(port.monitorName);
            info.pDescription = packer.Text<Ch>(port.description);
            info.fPortType = port.portType;
            info.Reserved = 0;
        },
        buffer, cbBuf, pcbNeeded, pcReturned);
}

// A dependent-file list (names ended by NUL, then an empty one), read at
// most this far.
constexpr std::size_t kMaxMultiText = 64 * 1024;

bool ReadMultiText(const char* text, std::vector<std::string>& out) {
    out.clear();
    if (text == nullptr) return true;
    std::size_t offset = 0;
    while (offset < kMaxMultiText) {
        const std::size_t length = std::strlen(text + offset);
        if (length == 0) return true;
        out.emplace_back(text + offset, length);
        offset += length + 1;
    }
    return false;
}

void FillDriver1(DRIVER_INFO_1& out, const DriverRecord& in, BufferPacker& packer) {
    out.pName = packer.Text<char>(in.name);
}
// Level 3 begins with the level-2 fields.
template <typename Info>
void FillDriverCommon(Info& out, const DriverRecord& in, BufferPacker& packer) {
    out.cVersion = in.version;
    out.pName = packer.Text<char>(in.name);
    out.pEnvironment = packer.Text<char>(in.environment);
    out.pDriverPath = packer.Text<char>(in.driverPath);
    out.pDataFile = packer.Text<char>(in.dataFile);
    out.pConfigFile = packer.Text<char>(in.configFile);
}
void FillDriver2(DRIVER_INFO_2& out, const DriverRecord& in, BufferPacker& packer) { FillDriverCommon(out, in, packer); }
void FillDriver3(DRIVER_INFO_3& out, const DriverRecord& in, BufferPacker& packer) {
    FillDriverCommon(out, in, packer);
    out.pHelpFile = packer.Text<char>(in.helpFile);
    out.pDependentFiles = in.dependentFiles.empty() ? nullptr : packer.MultiText<char>(in.dependentFiles);
    out.pMonitorName = packer.Text<char>(in.monitorName);
    out.pDefaultDataType = packer.Text<char>(in.defaultDatatype);
}

BOOL PackDrivers(DWORD level, const std::vector<DriverRecord>& drivers, BYTE* buffer, DWORD cbBuf, DWORD* pcbNeeded,
                 DWORD* pcReturned) {
    switch (level) {
        case 1: return PackAll<DRIVER_INFO_1>(drivers, FillDriver1, buffer, cbBuf, pcbNeeded, pcReturned);
        case 2: return PackAll<DRIVER_INFO_2>(drivers, FillDriver2, buffer, cbBuf, pcbNeeded, pcReturned);
        case 3: return PackAll<DRIVER_INFO_3>(drivers, FillDriver3, buffer, cbBuf, pcbNeeded, pcReturned);
        default: return Fail(ERROR_INVALID_LEVEL);
    }
}

}  // namespace

// ---------------------------------------------------------------------

BOOL OpenPrinter(const char* pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTS* pDefault) {
    return OpenPrinterT<Narrow>(pPrinterName, phPrinter, pDefault);
}
BOOL OpenPrinterW(const char16_t* pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTSW* pDefault) {
    return OpenPrinterT<Wide>(pPrinterName, phPrinter, pDefault);
}

BOOL ClosePrinter(HANDLE hPrinter) {
    HandleIn in{IdOf(hPrinter)};
    EmptyOut out;
    if (const DWORD error = ASK(ClosePrinter, in, out); error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
}

HANDLE AddPrinter(const char* pName, DWORD Level, BYTE* pPrinter) {
    if (pName != nullptr && *pName != '\0') {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (Level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return nullptr;
    }
    AddPrinterIn in;
    if (pPrinter == nullptr || !ReadPrinter2(*reinterpret_cast<const PRINTER_INFO_2*>(pPrinter), in.printer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleOut out;
    if (const DWORD error = ASK(AddPrinter, in, out); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    return HandleOf(out.handle);
}

BOOL DeletePrinter(HANDLE hPrinter) {
    HandleIn in{IdOf(hPrinter)};
    EmptyOut out;
    if (const DWORD error = ASK(DeletePrinter, in, out); error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
}

BOOL GetPrinter(HANDLE hPrinter, DWORD Level, BYTE* pPrinter, DWORD cbBuf, DWORD* pcbNeeded) {
    return GetPrinterT<Narrow>(hPrinter, Level, pPrinter, cbBuf, pcbNeeded);
}
BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, BYTE* pPrinter, DWORD cbBuf, DWORD* pcbNeeded) {
    return GetPrinterT<Wide>(hPrinter, Level, pPrinter, cbBuf, pcbNeeded);
}
BOOL SetPrinter(HANDLE hPrinter, DWORD Level, BYTE* pPrinter, DWORD Command) {
    return SetPrinterT<Narrow>(hPrinter, Level, pPrinter, Command);
}
BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, BYTE* pPrinter, DWORD Command) {
    return SetPrinterT<Wide>(hPrinter, Level, pPrinter, Command);
}
BOOL EnumPrinters(DWORD Flags, const char* Name, DWORD Level, BYTE* pPrinterEnum, DWORD cbBuf, DWORD* pcbNeeded,
                  DWORD* pcReturned) {
    return EnumPrintersT<Narrow>(Flags, Name, Level, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
}
BOOL EnumPrintersW(DWORD Flags, const char16_t* Name, DWORD Level, BYTE* pPrinterEnum, DWORD cbBuf,
                   DWORD* pcbNeeded, DWORD* pcReturned) {
    return EnumPrintersT<Wide>(Flags, Name, Level, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
}

LONG DocumentProperties(HWND, HANDLE hPrinter, const char*, DEVMODE* pDevModeOutput, DEVMODE* pDevModeInput,
                        DWORD fMode) {
    GetPrinterIn in{IdOf(hPrinter), 2};
    PrinterOut out;
    if (const DWORD error = ASK(GetPrinter, in, out); error != ERROR_SUCCESS) {
        SetLastError(error);
        return -1;
    }
    std::vector<BYTE> devMode = out.printer.devMode;
    if (devMode.empty()) devMode = DefaultDevMode(out.printer.printerName);
    if (fMode == 0) return static_cast<LONG>(devMode.size());
    if ((fMode & DM_IN_BUFFER) != 0 && pDevModeInput != nullptr) {
        std::size_t inputSize = 0;
        if (!DevModeSize(*pDevModeInput, inputSize)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        MergeDevMode(devMode, *pDevModeInput);
    }
    if ((fMode & DM_IN_PROMPT) != 0) return kDialogCancel;  // no dialog without a desktop
    if ((fMode & DM_OUT_BUFFER) != 0) {
        if (pDevModeOutput == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        std::memcpy(pDevModeOutput, devMode.data(), devMode.size());
    }
    return kDialogOk;
}

BOOL PrinterProperties(HWND, HANDLE) { return Fail(ERROR_NOT_SUPPORTED); }

BOOL EnumPorts(const char*, DWORD Level, BYTE* pPorts, DWORD cbBuf, DWORD* pcbNeeded, DWORD* pcReturned) {
    return EnumPortsT<Narrow>(Level, pPorts, cbBuf, pcbNeeded, pcReturned);
}
BOOL EnumPortsW(const char16_t*, DWORD Level, BYTE* pPorts, DWORD cbBuf, DWORD* pcbNeeded, DWORD* pcReturned) {
    return EnumPortsT<Wide>(Level, pPorts, cbBuf, pcbNeeded, pcReturned);
}

namespace {
// AddPort, ConfigurePort and DeletePort: a name and the caller's window.
template <typename In>
BOOL PortCall(DWORD (SpoolerService::*operation)(const Caller&, const In&, EmptyOut&), const char* name, HWND window) {
    In in{Utf8(name), reinterpret_cast<std::uintptr_t>(window)};
    EmptyOut out;
    if (const DWORD error = (CurrentSpooler().*operation)(Caller::ThisProcess(), in, out); error != ERROR_SUCCESS) {
        return Fail(error);
    }
    return TRUE;
}
}  // namespace

BOOL AddPort(const char*, HWND hWnd, const char* pMonitorName) {
    return PortCall(&SpoolerService::AddPort, pMonitorName, hWnd);
}
BOOL ConfigurePort(const char*, HWND hWnd, const char* pPortName) {
    return PortCall(&SpoolerService::ConfigurePort, pPortName, hWnd);
}
BOOL DeletePort(const char*, HWND hWnd, const char* pPortName) {
    return PortCall(&SpoolerService::DeletePort, pPortName, hWnd);
}

BOOL AddMonitor(const char*, DWORD Level, BYTE* pMonitors) {
    if (Level != 2) return Fail(ERROR_INVALID_LEVEL);
    if (pMonitors == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const auto& info = *reinterpret_cast<const MONITOR_INFO_2*>(pMonitors);
    AddMonitorIn in{MonitorRecord{Utf8(info.pName), Utf8(info.pEnvironment), Utf8(info.pDLLName)}};
    EmptyOut out;
    if (const DWORD error = ASK(AddMonitor, in, out); error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
}
BOOL DeleteMonitor(const char*, const char* pEnvironment, const char* pMonitorName) {
    DeleteMonitorIn in{Utf8(pEnvironment), Utf8(pMonitorName)};
    EmptyOut out;
    if (const DWORD error = ASK(DeleteMonitor, in, out); error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
}
BOOL EnumMonitors(const char*, DWORD Level, BYTE* pMonitors, DWORD cbBuf, DWORD* pcbNeeded, DWORD* pcReturned) {
    if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
    EmptyIn in;
    MonitorsOut out;
    if (const DWORD error = ASK(EnumMonitors, in, out); error != ERROR_SUCCESS) return Fail(error);
    if (Level == 1) {
        return PackAll<MONITOR_INFO_1>(
            out.monitors,
            [](MONITOR_INFO_1& info, const MonitorRecord& monitor, BufferPacker& packer) {
                info.pName = packer.Text<char>(monitor.name);
            },
            pMonitors, cbBuf, pcbNeeded, pcReturned);
    }
    return PackAll<MONITOR_INFO_2>(
        out.monitors,
        [](MONITOR_INFO_2& info, const MonitorRecord& monitor, BufferPacker& packer) {
            info.pName = packer.Text<char>(monitor.name);
            info.pEnvironment = packer.Text<char>(monitor.environment);
            info.pDLLName = packer.Text<char>(monitor.dllName);
        },
        pMonitors, cbBuf, pcbNeeded, pcReturned);
}

BOOL AddPrinterDriver(const char* pName, DWORD Level, BYTE* pDriverInfo) {
    if (pName != nullptr && *pName != '\0') return Fail(ERROR_INVALID_NAME);
    if (Level != 2 && Level != 3) return Fail(ERROR_INVALID_LEVEL);
    if (pDriverInfo == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    AddPrinterDriverIn in;
    in.level = Level;
    // Level 3 begins with the level-2 fields.
    const auto& two = *reinterpret_cast<const DRIVER_INFO_2*>(pDriverInfo);
    in.driver.version = two.cVersion;
    in.driver.name = Utf8(two.pName);
    in.driver.environment = Utf8(two.pEnvironment);
    in.driver.driverPath = Utf8(two.pDriverPath);
    in.driver.dataFile = Utf8(two.pDataFile);
    in.driver.configFile = Utf8(two.pConfigFile);
    if (Level == 3) {
        const auto& three = *reinterpret_cast<const DRIVER_INFO_3*>(pDriverInfo);
        in.driver.helpFile = Utf8(three.pHelpFile);
        if (!ReadMultiText(three.pDependentFiles, in.driver.dependentFiles)) return Fail(ERROR_INVALID_PARAMETER);
        in.driver.monitorName = Utf8(three.pMonitorName);
        in.driver.defaultDatatype = Utf8(three.pDefaultDataType);
    }
    EmptyOut out;
    if (const DWORD error = ASK(AddPrinterDriver, in, out); error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
}

BOOL EnumPrinterDrivers(const char* pName, const char* pEnvironment, DWORD Level, BYTE* pDriverInfo, DWORD cbBuf,
                        DWORD* pcbNeeded, DWORD* pcReturned) {
    if (pName != nullptr && *pName != '\0') return Fail(ERROR_INVALID_NAME);
    if (Level < 1 || Level > 3) return Fail(ERROR_INVALID_LEVEL);
    EnvironmentIn in{Utf8(pEnvironment)};
    DriversOut out;
    if (const DWORD error = ASK(EnumPrinterDrivers, in, out); error != ERROR_SUCCESS) return Fail(error);
    return PackDrivers(Level, out.drivers, pDriverInfo, cbBuf, pcbNeeded, pcReturned);
}

BOOL GetPrinterDriver(HANDLE hPrinter, const char* pEnvironment, DWORD Level, BYTE* pDriverInfo, DWORD cbBuf,
                      DWORD* pcbNeeded) {
    if (pcbNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    GetPrinterDriverIn in{IdOf(hPrinter), Utf8(pEnvironment)};
    DriverOut out;
    if (const DWORD error = ASK(GetPrinterDriver, in, out); error != ERROR_SUCCESS) return Fail(error);
    DWORD returned = 0;
    return PackDrivers(Level, {out.driver}, pDriverInfo, cbBuf, pcbNeeded, &returned);
}

BOOL GetPrinterDriverDirectory(const char* pName, const char* pEnvironment, DWORD Level, BYTE* pDriverDirectory,
                               DWORD cbBuf, DWORD* pcbNeeded) {
    if (pName != nullptr && *pName != '\0') return Fail(ERROR_INVALID_NAME);
    if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
    if (pcbNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    EnvironmentIn in{Utf8(pEnvironment)};
    TextResult out;
    if (const DWORD error = ASK(GetPrinterDriverDirectory, in, out); error != ERROR_SUCCESS) return Fail(error);
    const auto needed = static_cast<DWORD>(out.text.size() + 1);
    *pcbNeeded = needed;
    if (pDriverDirectory == nullptr || cbBuf < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(pDriverDirectory, out.text.c_str(), needed);
    return TRUE;
}

DWORD StartDocPrinter(HANDLE hPrinter, DWORD Level, BYTE* pDocInfo) {
    return StartDocPrinterT<Narrow>(hPrinter, Level, pDocInfo);
}
DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, BYTE* pDocInfo) {
    return StartDocPrinterT<Wide>(hPrinter, Level, pDocInfo);
}

namespace {
BOOL HandleCall(DWORD (SpoolerService::*operation)(const Caller&, const HandleIn&, EmptyOut&), HANDLE printer) {
    HandleIn in{IdOf(printer)};
    EmptyOut out;
    if (const DWORD error = (CurrentSpooler().*operation)(Caller::ThisProcess(), in, out); error != ERROR_SUCCESS) {
        return Fail(error);
    }
    return TRUE;
}
}  // namespace

BOOL StartPagePrinter(HANDLE hPrinter) { return HandleCall(&SpoolerService::StartPagePrinter, hPrinter); }
BOOL EndPagePrinter(HANDLE hPrinter) { return HandleCall(&SpoolerService::EndPagePrinter, hPrinter); }
BOOL EndDocPrinter(HANDLE hPrinter) { return HandleCall(&SpoolerService::EndDocPrinter, hPrinter); }
BOOL AbortPrinter(HANDLE hPrinter) { return HandleCall(&SpoolerService::AbortPrinter, hPrinter); }

BOOL WritePrinter(HANDLE hPrinter, const void* pBuf, DWORD cbBuf, DWORD* pcWritten) {
    if (pcWritten == nullptr || (pBuf == nullptr && cbBuf != 0)) return Fail(ERROR_INVALID_PARAMETER);
    const auto* bytes = static_cast<const BYTE*>(pBuf);
    DWORD total = 0;
    do {
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(cbBuf - total, kMaxWriteChunk));
        WritePrinterIn in{IdOf(hPrinter), ByteSpan{bytes + total, piece}};
        CountOut out;
        if (const DWORD error = ASK(WritePrinter, in, out); error != ERROR_SUCCESS) {
            *pcWritten = total;
            return Fail(error);
        }
        total += out.count;
        if (out.count < piece) break;
    } while (total < cbBuf);
    *pcWritten = total;
    return TRUE;
}

BOOL GetJob(HANDLE hPrinter, DWORD JobId, DWORD Level, BYTE* pJob, DWORD cbBuf, DWORD* pcbNeeded) {
    return GetJobT<Narrow>(hPrinter, JobId, Level, pJob, cbBuf, pcbNeeded);
}
BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, BYTE* pJob, DWORD cbBuf, DWORD* pcbNeeded) {
    return GetJobT<Wide>(hPrinter, JobId, Level, pJob, cbBuf, pcbNeeded);
}
BOOL SetJob(HANDLE hPrinter, DWORD JobId, DWORD Level, BYTE* pJob, DWORD Command) {
    return SetJobT<Narrow>(hPrinter, JobId, Level, pJob, Command);
}
BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, BYTE* pJob, DWORD Command) {
    return SetJobT<Wide>(hPrinter, JobId, Level, pJob, Command);
}
BOOL EnumJobs(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, BYTE* pJob, DWORD cbBuf, DWORD* pcbNeeded,
              DWORD* pcReturned) {
    return EnumJobsT<Narrow>(hPrinter, FirstJob, NoJobs, Level, pJob, cbBuf, pcbNeeded, pcReturned);
}
BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, BYTE* pJob, DWORD cbBuf, DWORD* pcbNeeded,
               DWORD* pcReturned) {
    return EnumJobsT<Wide>(hPrinter, FirstJob, NoJobs, Level, pJob, cbBuf, pcbNeeded, pcReturned);
}
