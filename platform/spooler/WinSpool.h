#pragma once
// The print spooler's client API, shaped like winspool: printers, ports,
// monitors, drivers, jobs and the user's default printer. The narrow
// functions take and give UTF-8 (the main program); the W functions UTF-16
// (the port monitor). Both reach the same spooler: the daemon spoolerd
// over <machine root>/run/spooler.sock, or an engine of this process bound
// with platform::spooler::BindSpooler (tests, and spoolerd itself for the
// monitors it hosts).
//
// Buffer rules are Windows': records are laid from the start of the
// caller's buffer and their strings packed from its end; a buffer too
// small gives FALSE with ERROR_INSUFFICIENT_BUFFER and the size needed in
// *pcbNeeded. An enumeration that finds nothing succeeds with 0 records
// even with no buffer. Failures return FALSE (or nullptr, 0, -1 as the
// function says) and set the last error. With no daemon running every call
// fails with RPC_S_SERVER_UNAVAILABLE, as Windows does when its spooler is
// stopped.
//
// What the daemon refuses a caller: administration (adding, changing and
// deleting printers, ports, monitors and drivers, opening a printer with
// PRINTER_ACCESS_ADMINISTER) needs a peer that may change machine settings
// (root, the group "quillon", or the owner of the machine root); other
// users may print, read, and control their own jobs.

#include "platform/bus/Bus.h"
#include "platform/win/Errors.h"
#include "platform/win/LastError.h"
#include "platform/win/Types.h"
#include "platform/win/WinRecords.h"

// A printer's default settings, kept by the spooler as an opaque record:
// the 148-byte standard layout, plus dmDriverExtra private bytes after it.
// The wide API carries the same bytes.
inline constexpr int CCHDEVICENAME = 32;
inline constexpr int CCHFORMNAME = 32;
struct DEVMODE {
    BYTE dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    std::int16_t dmOrientation;
    std::int16_t dmPaperSize;
    std::int16_t dmPaperLength;
    std::int16_t dmPaperWidth;
    std::int16_t dmScale;
    std::int16_t dmCopies;
    std::int16_t dmDefaultSource;
    std::int16_t dmPrintQuality;
    std::int16_t dmColor;
    std::int16_t dmDuplex;
    std::int16_t dmYResolution;
    std::int16_t dmTTOption;
    std::int16_t dmCollate;
    BYTE dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
};
static_assert(sizeof(DEVMODE) == 148);
using LPDEVMODE = DEVMODE*;
inline constexpr WORD DM_SPECVERSION = 0x0401;
inline constexpr DWORD DM_ORIENTATION = 0x00000001;
inline constexpr DWORD DM_PAPERSIZE = 0x00000002;
inline constexpr DWORD DM_COPIES = 0x00000100;
inline constexpr std::int16_t DMORIENT_PORTRAIT = 1;
inline constexpr std::int16_t DMPAPER_LETTER = 1;

// DocumentProperties modes and answers.
inline constexpr DWORD DM_UPDATE = 1;
inline constexpr DWORD DM_COPY = 2;
inline constexpr DWORD DM_PROMPT = 4;
inline constexpr DWORD DM_MODIFY = 8;
inline constexpr DWORD DM_OUT_BUFFER = DM_COPY;
inline constexpr DWORD DM_IN_PROMPT = DM_PROMPT;
inline constexpr DWORD DM_IN_BUFFER = DM_MODIFY;
// DocumentProperties answers the dialog results IDOK (1) and IDCANCEL (2);
// the constants themselves belong to the dialog layer.

// Access rights of a printer handle.
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD READ_CONTROL = 0x00020000;
inline constexpr DWORD WRITE_DAC = 0x00040000;
inline constexpr DWORD WRITE_OWNER = 0x00080000;
inline constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr DWORD SERVER_ACCESS_ADMINISTER = 0x00000001;
inline constexpr DWORD SERVER_ACCESS_ENUMERATE = 0x00000002;
inline constexpr DWORD PRINTER_ACCESS_ADMINISTER = 0x00000004;
inline constexpr DWORD PRINTER_ACCESS_USE = 0x00000008;
inline constexpr DWORD PRINTER_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE;
inline constexpr DWORD JOB_ACCESS_ADMINISTER = 0x00000010;

// EnumPrinters flags.
inline constexpr DWORD PRINTER_ENUM_DEFAULT = 0x00000001;
inline constexpr DWORD PRINTER_ENUM_LOCAL = 0x00000002;
inline constexpr DWORD PRINTER_ENUM_CONNECTIONS = 0x00000004;
inline constexpr DWORD PRINTER_ENUM_NAME = 0x00000008;
inline constexpr DWORD PRINTER_ENUM_REMOTE = 0x00000010;
inline constexpr DWORD PRINTER_ENUM_SHARED = 0x00000020;
inline constexpr DWORD PRINTER_ENUM_NETWORK = 0x00000040;

// Printer attributes.
inline constexpr DWORD PRINTER_ATTRIBUTE_QUEUED = 0x00000001;
inline constexpr DWORD PRINTER_ATTRIBUTE_DIRECT = 0x00000002;
inline constexpr DWORD PRINTER_ATTRIBUTE_DEFAULT = 0x00000004;
inline constexpr DWORD PRINTER_ATTRIBUTE_SHARED = 0x00000008;
inline constexpr DWORD PRINTER_ATTRIBUTE_NETWORK = 0x00000010;
inline constexpr DWORD PRINTER_ATTRIBUTE_HIDDEN = 0x00000020;
inline constexpr DWORD PRINTER_ATTRIBUTE_LOCAL = 0x00000040;
inline constexpr DWORD PRINTER_ATTRIBUTE_ENABLE_DEVQ = 0x00000080;
inline constexpr DWORD PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS = 0x00000100;
inline constexpr DWORD PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST = 0x00000200;
inline constexpr DWORD PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x00000400;
inline constexpr DWORD PRINTER_ATTRIBUTE_ENABLE_BIDI = 0x00000800;
inline constexpr DWORD PRINTER_ATTRIBUTE_RAW_ONLY = 0x00001000;
inline constexpr DWORD PRINTER_ATTRIBUTE_PUBLISHED = 0x00002000;

// Printer status bits.
inline constexpr DWORD PRINTER_STATUS_PAUSED = 0x00000001;
inline constexpr DWORD PRINTER_STATUS_ERROR = 0x00000002;
inline constexpr DWORD PRINTER_STATUS_PENDING_DELETION = 0x00000004;
inline constexpr DWORD PRINTER_STATUS_PAPER_JAM = 0x00000008;
inline constexpr DWORD PRINTER_STATUS_PAPER_OUT = 0x00000010;
inline constexpr DWORD PRINTER_STATUS_MANUAL_FEED = 0x00000020;
inline constexpr DWORD PRINTER_STATUS_PAPER_PROBLEM = 0x00000040;
inline constexpr DWORD PRINTER_STATUS_OFFLINE = 0x00000080;
inline constexpr DWORD PRINTER_STATUS_IO_ACTIVE = 0x00000100;
inline constexpr DWORD PRINTER_STATUS_BUSY = 0x00000200;
inline constexpr DWORD PRINTER_STATUS_PRINTING = 0x00000400;
inline constexpr DWORD PRINTER_STATUS_OUTPUT_BIN_FULL = 0x00000800;
inline constexpr DWORD PRINTER_STATUS_NOT_AVAILABLE = 0x00001000;
inline constexpr DWORD PRINTER_STATUS_WAITING = 0x00002000;
inline constexpr DWORD PRINTER_STATUS_PROCESSING = 0x00004000;
inline constexpr DWORD PRINTER_STATUS_INITIALIZING = 0x00008000;
inline constexpr DWORD PRINTER_STATUS_WARMING_UP = 0x00010000;
inline constexpr DWORD PRINTER_STATUS_TONER_LOW = 0x00020000;
inline constexpr DWORD PRINTER_STATUS_NO_TONER = 0x00040000;
inline constexpr DWORD PRINTER_STATUS_PAGE_PUNT = 0x00080000;
inline constexpr DWORD PRINTER_STATUS_USER_INTERVENTION = 0x00100000;
inline constexpr DWORD PRINTER_STATUS_OUT_OF_MEMORY = 0x00200000;
inline constexpr DWORD PRINTER_STATUS_DOOR_OPEN = 0x00400000;
inline constexpr DWORD PRINTER_STATUS_SERVER_UNKNOWN = 0x00800000;
inline constexpr DWORD PRINTER_STATUS_POWER_SAVE = 0x01000000;

// SetPrinter level 0 commands.
inline constexpr DWORD PRINTER_CONTROL_PAUSE = 1;
inline constexpr DWORD PRINTER_CONTROL_RESUME = 2;
inline constexpr DWORD PRINTER_CONTROL_PURGE = 3;
inline constexpr DWORD PRINTER_CONTROL_SET_STATUS = 4;

// Job status bits. SetJob level 1 changes only the monitor-settable ones
// (JOB_STATUS_SETTABLE); the others belong to the spooler.
inline constexpr DWORD JOB_STATUS_PAUSED = 0x00000001;
inline constexpr DWORD JOB_STATUS_ERROR = 0x00000002;
inline constexpr DWORD JOB_STATUS_DELETING = 0x00000004;
inline constexpr DWORD JOB_STATUS_SPOOLING = 0x00000008;
inline constexpr DWORD JOB_STATUS_PRINTING = 0x00000010;
inline constexpr DWORD JOB_STATUS_OFFLINE = 0x00000020;
inline constexpr DWORD JOB_STATUS_PAPEROUT = 0x00000040;
inline constexpr DWORD JOB_STATUS_PRINTED = 0x00000080;
inline constexpr DWORD JOB_STATUS_DELETED = 0x00000100;
inline constexpr DWORD JOB_STATUS_BLOCKED_DEVQ = 0x00000200;
inline constexpr DWORD JOB_STATUS_USER_INTERVENTION = 0x00000400;
inline constexpr DWORD JOB_STATUS_RESTART = 0x00000800;
inline constexpr DWORD JOB_STATUS_COMPLETE = 0x00001000;
inline constexpr DWORD JOB_STATUS_SETTABLE = JOB_STATUS_ERROR | JOB_STATUS_PRINTING | JOB_STATUS_OFFLINE |
                                             JOB_STATUS_PAPEROUT | JOB_STATUS_BLOCKED_DEVQ |
                                             JOB_STATUS_USER_INTERVENTION;

// SetJob commands.
inline constexpr DWORD JOB_CONTROL_PAUSE = 1;
inline constexpr DWORD JOB_CONTROL_RESUME = 2;
inline constexpr DWORD JOB_CONTROL_CANCEL = 3;
inline constexpr DWORD JOB_CONTROL_RESTART = 4;
inline constexpr DWORD JOB_CONTROL_DELETE = 5;
inline constexpr DWORD JOB_CONTROL_SENT_TO_PRINTER = 6;
inline constexpr DWORD JOB_CONTROL_LAST_PAGE_EJECTED = 7;

inline constexpr DWORD MIN_PRIORITY = 1;
inline constexpr DWORD MAX_PRIORITY = 99;
inline constexpr DWORD DEF_PRIORITY = 1;
inline constexpr DWORD JOB_POSITION_UNSPECIFIED = 0;

// Port types of PORT_INFO_2.
inline constexpr DWORD PORT_TYPE_WRITE = 0x0001;
inline constexpr DWORD PORT_TYPE_READ = 0x0002;
inline constexpr DWORD PORT_TYPE_REDIRECTED = 0x0004;
inline constexpr DWORD PORT_TYPE_NET_ATTACHED = 0x0008;

// Directory publishing of PRINTER_INFO_7 (kept for the record; this
// spooler has no directory, so level 7 answers ERROR_INVALID_LEVEL).
inline constexpr DWORD DSPRINT_PUBLISH = 0x00000001;
inline constexpr DWORD DSPRINT_UPDATE = 0x00000002;
inline constexpr DWORD DSPRINT_UNPUBLISH = 0x00000004;
inline constexpr DWORD DSPRINT_REPUBLISH = 0x00000008;
inline constexpr DWORD DSPRINT_PENDING = 0x80000000;

// The environment of this machine's drivers and monitors.
inline constexpr const char* kSpoolerEnvironment = "Windows NT x86";

// ---------------------------------------------------------------------
// Records, narrow (UTF-8) and wide (UTF-16) forms.

struct PRINTER_DEFAULTS {
    char* pDatatype;
    DEVMODE* pDevMode;
    DWORD DesiredAccess;
};
struct PRINTER_DEFAULTSW {
    char16_t* pDatatype;
    DEVMODE* pDevMode;
    DWORD DesiredAccess;
};
using LPPRINTER_DEFAULTS = PRINTER_DEFAULTS*;
using LPPRINTER_DEFAULTSW = PRINTER_DEFAULTSW*;

struct PRINTER_INFO_1 {
    DWORD Flags;
    char* pDescription;
    char* pName;
    char* pComment;
};
struct PRINTER_INFO_1W {
    DWORD Flags;
    char16_t* pDescription;
    char16_t* pName;
    char16_t* pComment;
};

struct PRINTER_INFO_2 {
    char* pServerName;
    char* pPrinterName;
    char* pShareName;
    char* pPortName;
    char* pDriverName;
    char* pComment;
    char* pLocation;
    DEVMODE* pDevMode;
    char* pSepFile;
    char* pPrintProcessor;
    char* pDatatype;
    char* pParameters;
    void* pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};
struct PRINTER_INFO_2W {
    char16_t* pServerName;
    char16_t* pPrinterName;
    char16_t* pShareName;
    char16_t* pPortName;
    char16_t* pDriverName;
    char16_t* pComment;
    char16_t* pLocation;
    DEVMODE* pDevMode;
    char16_t* pSepFile;
    char16_t* pPrintProcessor;
    char16_t* pDatatype;
    char16_t* pParameters;
    void* pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};

struct PRINTER_INFO_4 {
    char* pPrinterName;
    char* pServerName;
    DWORD Attributes;
};
struct PRINTER_INFO_4W {
    char16_t* pPrinterName;
    char16_t* pServerName;
    DWORD Attributes;
};

// pPortName is the printer's port list joined by ",".
struct PRINTER_INFO_5 {
    char* pPrinterName;
    char* pPortName;
    DWORD Attributes;
    DWORD DeviceNotSelectedTimeout;
    DWORD TransmissionRetryTimeout;
};
struct PRINTER_INFO_5W {
    char16_t* pPrinterName;
    char16_t* pPortName;
    DWORD Attributes;
    DWORD DeviceNotSelectedTimeout;
    DWORD TransmissionRetryTimeout;
};

struct PRINTER_INFO_7 {
    char* pszObjectGUID;
    DWORD dwAction;
};
struct PRINTER_INFO_7W {
    char16_t* pszObjectGUID;
    DWORD dwAction;
};

// Submitted is universal time. pStatus is nullptr unless someone set a text.
struct JOB_INFO_1 {
    DWORD JobId;
    char* pPrinterName;
    char* pMachineName;
    char* pUserName;
    char* pDocument;
    char* pDatatype;
    char* pStatus;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;
};
struct JOB_INFO_1W {
    DWORD JobId;
    char16_t* pPrinterName;
    char16_t* pMachineName;
    char16_t* pUserName;
    char16_t* pDocument;
    char16_t* pDatatype;
    char16_t* pStatus;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;
};

struct DOC_INFO_1 {
    char* pDocName;
    char* pOutputFile;
    char* pDatatype;
};
struct DOC_INFO_1W {
    char16_t* pDocName;
    char16_t* pOutputFile;
    char16_t* pDatatype;
};
// Level 2 adds what only Windows 95 spoolers gave their monitors.
struct DOC_INFO_2W {
    char16_t* pDocName;
    char16_t* pOutputFile;
    char16_t* pDatatype;
    DWORD dwMode;
    DWORD JobId;
};

struct PORT_INFO_1 {
    char* pName;
};
struct PORT_INFO_1W {
    char16_t* pName;
};
struct PORT_INFO_2 {
    char* pPortName;
    char* pMonitorName;
    char* pDescription;
    DWORD fPortType;
    DWORD Reserved;
};
struct PORT_INFO_2W {
    char16_t* pPortName;
    char16_t* pMonitorName;
    char16_t* pDescription;
    DWORD fPortType;
    DWORD Reserved;
};

struct MONITOR_INFO_1 {
    char* pName;
};
// pDLLName: the monitor's library: a plain name ("velkmon", "velkmon.dll"
// or "velkmon.so"), looked up as <name>.so in the system32 folder, or an
// absolute path.
struct MONITOR_INFO_2 {
    char* pName;
    char* pEnvironment;
    char* pDLLName;
};

// Driver files are given by name (a folder before the name is ignored) and
// must lie in the driver folder or its version sub-folder; the answers
// give full paths.
struct DRIVER_INFO_1 {
    char* pName;
};
struct DRIVER_INFO_2 {
    DWORD cVersion;
    char* pName;
    char* pEnvironment;
    char* pDriverPath;
    char* pDataFile;
    char* pConfigFile;
};
// pDependentFiles: a list of NUL-terminated names ended by an empty one.
struct DRIVER_INFO_3 {
    DWORD cVersion;
    char* pName;
    char* pEnvironment;
    char* pDriverPath;
    char* pDataFile;
    char* pConfigFile;
    char* pHelpFile;
    char* pDependentFiles;
    char* pMonitorName;
    char* pDefaultDataType;
};

// ---------------------------------------------------------------------
// Printers.

BOOL OpenPrinter(const char* pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTS* pDefault);
BOOL OpenPrinterW(const char16_t* pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTSW* pDefault);
// A document still open on the handle is ended, and prints.
BOOL ClosePrinter(HANDLE hPrinter);
// Level 2. The server name must be nullptr or empty (this machine).
HANDLE AddPrinter(const char* pName, DWORD Level, BYTE* pPrinter);
BOOL DeletePrinter(HANDLE hPrinter);
// Levels 1, 2, 4, 5; level 7 answers ERROR_INVALID_LEVEL.
BOOL GetPrinter(HANDLE hPrinter, DWORD Level, BYTE* pPrinter, DWORD cbBuf, DWORD* pcbNeeded);
BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, BYTE* pPrinter, DWORD cbBuf, DWORD* pcbNeeded);
// Levels 2 and 5, and level 0 with a PRINTER_CONTROL command (for
// PRINTER_CONTROL_SET_STATUS pPrinter points to the status DWORD).
BOOL SetPrinter(HANDLE hPrinter, DWORD Level, BYTE* pPrinter, DWORD Command);
BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, BYTE* pPrinter, DWORD Command);
// Levels 1, 2, 4, 5; flags PRINTER_ENUM_LOCAL, _CONNECTIONS, _NAME (this
// machine), _DEFAULT.
BOOL EnumPrinters(DWORD Flags, const char* Name, DWORD Level, BYTE* pPrinterEnum, DWORD cbBuf, DWORD* pcbNeeded,
                  DWORD* pcReturned);
BOOL EnumPrintersW(DWORD Flags, const char16_t* Name, DWORD Level, BYTE* pPrinterEnum, DWORD cbBuf,
                   DWORD* pcbNeeded, DWORD* pcReturned);
// fMode 0: the size of the printer's device mode. DM_OUT_BUFFER: copies it
// to pDevModeOutput (merged with pDevModeInput under DM_IN_BUFFER) and
// answers IDOK (1). DM_IN_PROMPT has no dialog here and answers IDCANCEL (2).
// Negative on failure.
LONG DocumentProperties(HWND hWnd, HANDLE hPrinter, const char* pDeviceName, DEVMODE* pDevModeOutput,
                        DEVMODE* pDevModeInput, DWORD fMode);
// The printer-properties dialog needs a desktop this spooler has not:
// FALSE with ERROR_NOT_SUPPORTED.
BOOL PrinterProperties(HWND hWnd, HANDLE hPrinter);

// ---------------------------------------------------------------------
// Ports and monitors. AddPort, ConfigurePort and DeletePort run the
// monitor's own function synchronously and answer its BOOL and last
// error; hWnd is handed to it as it is. DeletePort refuses a port that a
// printer uses with ERROR_BUSY.

BOOL EnumPorts(const char* pName, DWORD Level, BYTE* pPorts, DWORD cbBuf, DWORD* pcbNeeded, DWORD* pcReturned);
BOOL EnumPortsW(const char16_t* pName, DWORD Level, BYTE* pPorts, DWORD cbBuf, DWORD* pcbNeeded,
                DWORD* pcReturned);
BOOL AddPort(const char* pName, HWND hWnd, const char* pMonitorName);
BOOL ConfigurePort(const char* pName, HWND hWnd, const char* pPortName);
BOOL DeletePort(const char* pName, HWND hWnd, const char* pPortName);
BOOL AddMonitor(const char* pName, DWORD Level, BYTE* pMonitors);
BOOL DeleteMonitor(const char* pName, const char* pEnvironment, const char* pMonitorName);
BOOL EnumMonitors(const char* pName, DWORD Level, BYTE* pMonitors, DWORD cbBuf, DWORD* pcbNeeded,
                  DWORD* pcReturned);

// ---------------------------------------------------------------------
// Drivers (environment nullptr or "Windows NT x86").

BOOL AddPrinterDriver(const char* pName, DWORD Level, BYTE* pDriverInfo);
BOOL EnumPrinterDrivers(const char* pName, const char* pEnvironment, DWORD Level, BYTE* pDriverInfo, DWORD cbBuf,
                        DWORD* pcbNeeded, DWORD* pcReturned);
BOOL GetPrinterDriver(HANDLE hPrinter, const char* pEnvironment, DWORD Level, BYTE* pDriverInfo, DWORD cbBuf,
                      DWORD* pcbNeeded);
// Level 1: the driver folder, without a trailing separator.
BOOL GetPrinterDriverDirectory(const char* pName, const char* pEnvironment, DWORD Level, BYTE* pDriverDirectory,
                               DWORD cbBuf, DWORD* pcbNeeded);

// ---------------------------------------------------------------------
// Jobs. A document is spooled to a file and printed as soon as its port is
// free (while it is still spooling, unless the printer has
// PRINTER_ATTRIBUTE_QUEUED). An output file is not supported: the
// spooler writes no file a caller names.

DWORD StartDocPrinter(HANDLE hPrinter, DWORD Level, BYTE* pDocInfo);
DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, BYTE* pDocInfo);
BOOL StartPagePrinter(HANDLE hPrinter);
BOOL WritePrinter(HANDLE hPrinter, const void* pBuf, DWORD cbBuf, DWORD* pcWritten);
BOOL EndPagePrinter(HANDLE hPrinter);
BOOL EndDocPrinter(HANDLE hPrinter);
BOOL AbortPrinter(HANDLE hPrinter);
// Level 1. A job that is not (or no longer) in this printer's queue:
// ERROR_INVALID_PARAMETER. A cancelled job stays readable, with
// JOB_STATUS_DELETING, until the monitor's EndDocPort has returned.
BOOL GetJob(HANDLE hPrinter, DWORD JobId, DWORD Level, BYTE* pJob, DWORD cbBuf, DWORD* pcbNeeded);
BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, BYTE* pJob, DWORD cbBuf, DWORD* pcbNeeded);
// Level 1 writes pStatus, the settable status bits, Priority and Position;
// level 0 with pJob nullptr runs a JOB_CONTROL command.
BOOL SetJob(HANDLE hPrinter, DWORD JobId, DWORD Level, BYTE* pJob, DWORD Command);
BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, BYTE* pJob, DWORD Command);
BOOL EnumJobs(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, BYTE* pJob, DWORD cbBuf, DWORD* pcbNeeded,
              DWORD* pcReturned);
BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, BYTE* pJob, DWORD cbBuf,
               DWORD* pcbNeeded, DWORD* pcReturned);

// ---------------------------------------------------------------------
// The user's default printer: the profile value "device" of section
// "windows", "name,driver,port", kept as NT keeps it, in
// HKCU\Software\Microsoft\Windows NT\CurrentVersion\Windows. Every change
// of it is announced by posting the registered message
// "QuillonDefaultPrinterChanged" (both parameters 0) to every top-level
// window.

inline constexpr const char* kDefaultPrinterChangedMessage = "QuillonDefaultPrinterChanged";

// *pcchBuffer in characters including the NUL (UTF-8 bytes here); too
// small: ERROR_INSUFFICIENT_BUFFER with the size needed; no default:
// ERROR_FILE_NOT_FOUND.
BOOL GetDefaultPrinter(char* pszBuffer, DWORD* pcchBuffer);
// An existing printer's name; nullptr or "" picks the first printer.
BOOL SetDefaultPrinter(const char* pszPrinter);
// The profile of the Windows initialisation file as NT maps it to the
// registry; only the section "windows" is mapped (others: the default, or
// FALSE with ERROR_NOT_SUPPORTED). GetProfileString answers the number of
// characters copied, without the NUL; a nullptr key is not supported.
DWORD GetProfileString(const char* lpAppName, const char* lpKeyName, const char* lpDefault, char* lpReturnedString,
                       DWORD nSize);
BOOL WriteProfileString(const char* lpAppName, const char* lpKeyName, const char* lpString);
