#pragma once
// The functions velkmon.so exports, by name, for the spooler: DllMain, the
// three initialisation exports and the port functions. GetPrinterDataFromPort
// and SetPortTimeOuts exist only in the table InitializePrintMonitor gives
// (both fail with ERROR_CALL_NOT_IMPLEMENTED).

#include "platform/spooler/PrintMonitor.h"

#define VELKMON_EXPORT __attribute__((visibility("default")))

namespace velkmon {
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;
}  // namespace velkmon

extern "C" {
VELKMON_EXPORT BOOL DllMain(void* module, DWORD reason, LPVOID reserved);
// Windows NT 4 and later: the table of the port functions.
VELKMON_EXPORT LPMONITOREX InitializePrintMonitor(LPWSTR registryRoot);
// Windows 95: fills the caller's 13-entry table.
VELKMON_EXPORT BOOL InitializeMonitorEx(LPWSTR registryRoot, MONITOR95* table);
// Windows NT 3.51: the spooler binds the port functions by name.
VELKMON_EXPORT BOOL InitializeMonitor(LPWSTR registryRoot);
VELKMON_EXPORT BOOL EnumPortsW(LPWSTR serverName, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed,
                               LPDWORD returned);
VELKMON_EXPORT BOOL AddPortW(LPWSTR serverName, HWND window, LPWSTR monitorName);
VELKMON_EXPORT BOOL DeletePortW(LPWSTR serverName, HWND window, LPWSTR portName);
VELKMON_EXPORT BOOL ConfigurePortW(LPWSTR serverName, HWND window, LPWSTR portName);
VELKMON_EXPORT BOOL OpenPort(LPWSTR portName, HANDLE* handle);
VELKMON_EXPORT BOOL ClosePort(HANDLE handle);
VELKMON_EXPORT BOOL StartDocPort(HANDLE handle, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
VELKMON_EXPORT BOOL WritePort(HANDLE handle, LPBYTE buffer, DWORD count, LPDWORD written);
VELKMON_EXPORT BOOL EndDocPort(HANDLE handle);
VELKMON_EXPORT BOOL ReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read);
}
