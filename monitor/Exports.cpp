// The entry points the spooler calls: the three initialisation exports (one
// per spooler generation), the port functions, and the table that
// InitializePrintMonitor returns. Every export catches everything: a memory
// failure is reported as such, anything else as an other failure; both
// return FALSE (NULL for InitializePrintMonitor) and nothing escapes.

#include <new>

#include "monitor/AsyncTransport.h"
#include "monitor/Exports.h"
#include "monitor/MonitorLibrary.h"
#include "monitor/MonitorLog.h"
#include "platform/spooler/PrintMonitor.h"

namespace velkmon {
namespace {

template <typename Result, typename Body>
Result Guarded(const char* otherErrorText, Result failure, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ReportMemoryFailure();
    } catch (...) {
        Log(otherErrorText);
        ReportOtherFailure();
    }
    return failure;
}

PortMonitor& Monitor() { return MonitorLibrary::Get().Monitor(); }

WString Text(const char16_t* text) { return WString(text); }

void InitializeFrom(const char* entryText, const char16_t* registryRoot) {
    Log(entryText);
    Log(Text(registryRoot));
    Monitor().Initialize(Text(registryRoot));
}

// Job calls address a port by its handle; one that is not open is refused.
template <typename Body>
BOOL WithPort(HANDLE handle, Body&& body) {
    const auto port = Monitor().PortFromHandle(handle);
    if (port == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return body(*port);
}

BOOL GetPrinterDataFromPort(HANDLE, DWORD, LPWSTR, LPWSTR, DWORD, LPWSTR, DWORD, LPDWORD returned) {
    return Guarded<BOOL>("GetPrinterDataFromPort - Other Error", FALSE, [&] {
        if (returned != nullptr) *returned = 0;
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    });
}

BOOL SetPortTimeOuts(HANDLE, LPCOMMTIMEOUTS, DWORD) {
    return Guarded<BOOL>("SetPortTimeOuts - Other Error", FALSE, [&] {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    });
}

MONITOREX g_monitorEx{
    sizeof(MONITOR),
    MONITOR{
        EnumPortsW,
        OpenPort,
        nullptr,
        StartDocPort,
        WritePort,
        ReadPort,
        EndDocPort,
        ClosePort,
        AddPortW,
        nullptr,
        ConfigurePortW,
        DeletePortW,
        GetPrinterDataFromPort,
        SetPortTimeOuts,
    },
};

}  // namespace
}  // namespace velkmon

using namespace velkmon;

extern "C" {

BOOL DllMain(void*, DWORD reason, LPVOID) {
    return Guarded<BOOL>("DllMain - Other Error", FALSE, [&] {
        if (reason == DLL_PROCESS_ATTACH) MonitorLibrary::Get();
        if (reason == DLL_PROCESS_DETACH) Monitor().ShutdownObservers();
        return TRUE;
    });
}

LPMONITOREX InitializePrintMonitor(LPWSTR registryRoot) {
    return Guarded<LPMONITOREX>("InitializePrintMonitor - Other Error", nullptr, [&] {
        InitializeFrom("InitializePrintMonitor - (Win NT4)", registryRoot);
        return &g_monitorEx;
    });
}

BOOL InitializeMonitorEx(LPWSTR registryRoot, MONITOR95* table) {
    return Guarded<BOOL>("InitializeMonitorEx - Other Error", FALSE, [&] {
        InitializeFrom("InitializeMonitorEx - (Win 95)", registryRoot);
        if (table != nullptr) {
            const MONITOR& full = g_monitorEx.Monitor;
            *table = MONITOR95{full.pfnEnumPorts,     full.pfnOpenPort,  nullptr,
                               full.pfnStartDocPort,  full.pfnWritePort, full.pfnReadPort,
                               full.pfnEndDocPort,    full.pfnClosePort, full.pfnAddPort,
                               full.pfnConfigurePort, full.pfnDeletePort, full.pfnGetPrinterDataFromPort,
                               full.pfnSetPortTimeOuts};
        }
        return TRUE;
    });
}

BOOL InitializeMonitor(LPWSTR registryRoot) {
    return Guarded<BOOL>("InitializeMonitor - Other Error", FALSE, [&] {
        InitializeFrom("InitializeMonitor - (Win NT3.51)", registryRoot);
        return TRUE;
    });
}

BOOL EnumPortsW(LPWSTR, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned) {
    return Guarded<BOOL>("EnumPorts - Other Error", FALSE,
                         [&] { return Monitor().PEnumPorts(level, ports, size, needed, returned); });
}

BOOL AddPortW(LPWSTR server, HWND window, LPWSTR) {
    return Guarded<BOOL>("AddPort - Other Error", FALSE, [&] { return Monitor().PAddPort(server, window); });
}

BOOL DeletePortW(LPWSTR server, HWND window, LPWSTR portName) {
    return Guarded<BOOL>("DeletePort - Other Error", FALSE, [&] {
        return Monitor().PDeletePort(server, window, Text(portName), Interactive::Yes);
    });
}

BOOL ConfigurePortW(LPWSTR server, HWND window, LPWSTR portName) {
    return Guarded<BOOL>("ConfigurePort - Other Error", FALSE,
                         [&] { return Monitor().PConfigurePort(server, window, Text(portName)); });
}

BOOL OpenPort(LPWSTR portName, HANDLE* handle) {
    return Guarded<BOOL>("OpenPort - Other Error", FALSE, [&] { return Monitor().POpenPort(Text(portName), handle); });
}

BOOL ClosePort(HANDLE handle) {
    return Guarded<BOOL>("ClosePort - Other Error", FALSE, [&] { return Monitor().PClosePort(handle); });
}

BOOL StartDocPort(HANDLE handle, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
    return Guarded<BOOL>("StartDocPort - Other Error", FALSE, [&] {
        return WithPort(handle, [&](Port& port) { return port.StartDoc(printerName, jobId, level, docInfo); });
    });
}

BOOL WritePort(HANDLE handle, LPBYTE buffer, DWORD count, LPDWORD written) {
    return Guarded<BOOL>("WritePort - Other Error", FALSE, [&] {
        return WithPort(handle, [&](Port& port) { return port.Write(buffer, count, written); });
    });
}

BOOL EndDocPort(HANDLE handle) {
    return Guarded<BOOL>("EndDocPort - Other Error", FALSE,
                         [&] { return WithPort(handle, [&](Port& port) { return port.EndDoc(); }); });
}

BOOL ReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
    return Guarded<BOOL>("ReadPort - Other Error", FALSE, [&] {
        return WithPort(handle, [&](Port& port) { return port.Read(buffer, size, read); });
    });
}

}  // extern "C"
