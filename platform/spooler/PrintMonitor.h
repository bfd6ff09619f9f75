#pragma once
// The interface between the spooler and a port monitor library, as NT's
// spooler uses it. spoolerd loads a monitor with dlopen and calls its
// exported
//     extern "C" LPMONITOREX InitializePrintMonitor(LPWSTR pRegistryRoot);
// with the monitor's key below HKLM
// ("SYSTEM\CurrentControlSet\Control\Print\Monitors\<name>"). The table it
// returns must have dwMonitorSize == sizeof(MONITOR); NULL entries are
// functions the monitor does not offer. Every string is UTF-16.
//
// How the spooler calls the table:
// - EnumPorts (levels 1 and 2) when the monitor is loaded and after every
//   successful AddPort, ConfigurePort and DeletePort.
// - AddPort, ConfigurePort, DeletePort on the client's request, on the
//   thread that serves it, synchronously; hWnd is the client's window
//   token (platform/bus), possibly nullptr.
// - One thread per port prints its jobs, one at a time: OpenPort (at the
//   port's first job; the handle is kept while printers use the port),
//   then per job StartDocPort (level 1, DOC_INFO_1W), WritePort until all
//   bytes are taken (partial counts are fed again; the buffer is valid only
//   during the call and holds up to a few MiB), EndDocPort. No call is
//   timed out. ClosePort when no printer uses the port any more, when the
//   port is deleted and before the library is unloaded.
// - The spooler holds no lock of its own while it calls the monitor, so
//   the monitor may call the spooler API (OpenPrinterW, EnumPrintersW,
//   SetPrinterW, GetJobW, SetJobW...) from inside any of these functions
//   and from threads of its own.
// - The library is closed with dlclose after its ports' threads have ended
//   and its port handles are closed.

#include "platform/spooler/WinSpool.h"

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct MONITOR {
    BOOL (*pfnEnumPorts)(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                         LPDWORD pcReturned);
    BOOL (*pfnOpenPort)(LPWSTR pName, HANDLE* pHandle);
    BOOL (*pfnOpenPortEx)(LPWSTR pPortName, LPWSTR pPrinterName, HANDLE* pHandle, MONITOR* pMonitor);
    BOOL (*pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
    BOOL (*pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
    BOOL (*pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
    BOOL (*pfnEndDocPort)(HANDLE hPort);
    BOOL (*pfnClosePort)(HANDLE hPort);
    BOOL (*pfnAddPort)(LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
    BOOL (*pfnAddPortEx)(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
    BOOL (*pfnConfigurePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnDeletePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                      DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                      LPDWORD lpcbReturned);
    BOOL (*pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
};
using LPMONITOR = MONITOR*;
static_assert(sizeof(MONITOR) == 14 * sizeof(void*));

struct MONITOREX {
    DWORD dwMonitorSize;  // sizeof(MONITOR)
    MONITOR Monitor;
};
using LPMONITOREX = MONITOREX*;

// The table a Windows 95 spooler passed to InitializeMonitorEx for the
// monitor to fill: 13 entries, without AddPortEx. This spooler loads
// monitors through InitializePrintMonitor only; the type is here for
// monitors that also offer the older export.
struct MONITOR95 {
    BOOL (*pfnEnumPorts)(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                         LPDWORD pcReturned);
    BOOL (*pfnOpenPort)(LPWSTR pName, HANDLE* pHandle);
    BOOL (*pfnOpenPortEx)(LPWSTR pPortName, LPWSTR pPrinterName, HANDLE* pHandle, MONITOR* pMonitor);
    BOOL (*pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
    BOOL (*pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
    BOOL (*pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
    BOOL (*pfnEndDocPort)(HANDLE hPort);
    BOOL (*pfnClosePort)(HANDLE hPort);
    BOOL (*pfnAddPort)(LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
    BOOL (*pfnConfigurePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnDeletePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                      DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                      LPDWORD lpcbReturned);
    BOOL (*pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
};
static_assert(sizeof(MONITOR95) == 13 * sizeof(void*));

// The exports a monitor library offers, by name.
using InitializePrintMonitorFn = LPMONITOREX (*)(LPWSTR pRegistryRoot);
using InitializeMonitorExFn = BOOL (*)(LPWSTR pRegistryRoot, MONITOR95* pMonitor);
using InitializeMonitorFn = BOOL (*)(LPWSTR pRegistryRoot);
inline constexpr const char* kInitializePrintMonitorExport = "InitializePrintMonitor";

// Where the spooler keeps its state, below HKLM.
inline constexpr const char* kPrintKey = "SYSTEM\\CurrentControlSet\\Control\\Print";
inline constexpr const char* kMonitorsKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";
