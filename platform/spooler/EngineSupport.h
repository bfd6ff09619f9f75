#pragma once
// The engine's rules that need no state: which names callers may give
// printers, shares, drivers; how a port list is written; which machine and
// environment are this one; where driver files go; and the guard around a
// call into a monitor.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler/SpoolerLog.h"
#include "platform/spooler/SpoolerRecords.h"
#include "platform/spooler/SpoolerService.h"
#include "platform/spooler/WinSpool.h"

namespace platform::spooler {

inline constexpr const char* kPrintProcessor = "winprint";
// Rights only a machine administrator may ask for on a printer.
inline constexpr DWORD kAdministrativeAccess = PRINTER_ACCESS_ADMINISTER | WRITE_DAC | WRITE_OWNER | DELETE;
inline constexpr std::size_t kMaxPrinterName = 220;  // UTF-16 units
inline constexpr std::size_t kMaxShareName = 80;

// Not empty, at most kMaxPrinterName characters, well-formed UTF-8, and
// without "\", "," or control characters.
bool IsValidPrinterName(std::string_view name);
// Not empty, at most kMaxShareName characters, none of the characters
// Windows refuses in share names (" / \ [ ] : | < > + = ; , ? *) or
// controls, and not only dots and blanks.
bool IsValidShareName(std::string_view name);
// A name for a driver's registry key: not empty, no "\" or control.
bool IsValidDriverName(std::string_view name);
// "RAW", "TEXT" and the EMF types winprint takes.
bool IsKnownDatatype(std::string_view datatype);

// "a, b ,c" -> {"a", "b", "c"}; blanks around names and empty entries go.
std::vector<std::string> SplitPortList(std::string_view list);
std::string JoinPortList(const std::vector<std::string>& ports);

// Empty, "\\<this host>" or "\\localhost", without regard to case.
bool IsThisMachine(std::string_view serverName);
// Empty or "Windows NT x86", without regard to case.
bool IsThisEnvironment(std::string_view environment);
// "P" or "\\<this host>\P" -> "P"; false for another machine's printer.
bool LocalPrinterName(std::string_view given, std::string& name);

// Moves the driver's files into the version's folder of the driver folder:
// each is looked for (by its name alone, without regard to case) there and
// then in the driver folder itself. The record's members become the names
// found. ERROR_INVALID_PARAMETER for a missing driver, data or
// configuration file or a name that is not plain; ERROR_FILE_NOT_FOUND for
// a file that is not there.
[[nodiscard]] DWORD InstallDriverFiles(DriverRecord& record);
// The record with each file as its full path.
DriverRecord WithFullPaths(const DriverRecord& record);

// Runs a monitor function: ERROR_SUCCESS for TRUE; for FALSE its last error
// (kFailedWithoutError when it set none). An exception that escapes the
// monitor is logged and answered with ERROR_GEN_FAILURE.
template <typename Call>
DWORD GuardedMonitorCall(const char* what, Call&& call) {
    try {
        SetLastError(ERROR_SUCCESS);
        if (call()) return ERROR_SUCCESS;
        const DWORD error = GetLastError();
        return error == ERROR_SUCCESS ? kFailedWithoutError : error;
    } catch (const std::exception& error) {
        SpoolerLog(std::string("SpoolerEngine - ") + what + " threw: " + error.what());
    } catch (...) {
        SpoolerLog(std::string("SpoolerEngine - ") + what + " threw");
    }
    return ERROR_GEN_FAILURE;
}

}  // namespace platform::spooler
