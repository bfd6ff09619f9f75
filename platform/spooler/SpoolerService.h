#pragma once
// The spooler as one C++ interface with two implementations: the engine
// (SpoolerEngine, in the daemon or in a test's process) and the client
// that reaches the daemon over its socket (SpoolerClient). Every
// operation takes the caller, one input record and one output record and
// answers a Win32 error number (ERROR_SUCCESS on success; the output is
// then filled). The winspool functions are written against it, and the
// daemon serves it operation by operation, so the list below is also the
// wire protocol's list of requests.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/spooler/SpoolerRecords.h"
#include "platform/win/Errors.h"

namespace platform::spooler {

// Who asks: the peer of the daemon's socket (SO_PEERCRED), or this process.
struct Caller {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::int32_t pid = 0;
    std::string userName;
    std::string machineName;
    bool administrator = false;  // may change machine settings

    static Caller ThisProcess();
};

// The answer of an operation that failed without a last-error code (a
// monitor's FALSE with the last error 0): the caller's last error stays as
// it was.
inline constexpr DWORD kFailedWithoutError = 0xFFFFFFFFu;

// A printer handle as the spooler numbers it; 0 is none.
using HandleId = std::uint64_t;

// Bytes that the codec does not copy: on the way out they point into the
// caller's buffer, on the way in into the received frame. Valid only for
// the call.
struct ByteSpan {
    const BYTE* data = nullptr;
    std::size_t size = 0;
};

struct EmptyIn {
    template <typename V> void Visit(V&) {}
};
struct EmptyOut {
    template <typename V> void Visit(V&) {}
};
struct HandleIn {
    HandleId handle = 0;
    template <typename V> void Visit(V& v) { v(handle); }
};
struct HandleOut {
    HandleId handle = 0;
    template <typename V> void Visit(V& v) { v(handle); }
};
struct OpenPrinterIn {
    std::string name;
    bool hasDefaults = false;
    std::optional<std::string> datatype;
    std::vector<BYTE> devMode;
    DWORD access = 0;
    template <typename V> void Visit(V& v) { v(name), v(hasDefaults), v(datatype), v(devMode), v(access); }
};
struct AddPrinterIn {
    PrinterRecord printer;
    template <typename V> void Visit(V& v) { v(printer); }
};
struct GetPrinterIn {
    HandleId handle = 0;
    DWORD level = 0;
    template <typename V> void Visit(V& v) { v(handle), v(level); }
};
struct PrinterOut {
    PrinterRecord printer;
    template <typename V> void Visit(V& v) { v(printer); }
};
// Level 0: `command` with, for PRINTER_CONTROL_SET_STATUS, `statusWord`.
// Levels 2 and 5: the fields of that level in `printer`, then `command`
// when it is not 0.
struct SetPrinterIn {
    HandleId handle = 0;
    DWORD level = 0;
    PrinterRecord printer;
    DWORD command = 0;
    DWORD statusWord = 0;
    template <typename V> void Visit(V& v) { v(handle), v(level), v(printer), v(command), v(statusWord); }
};
struct EnumPrintersIn {
    DWORD flags = 0;
    std::string name;
    DWORD level = 0;
    template <typename V> void Visit(V& v) { v(flags), v(name), v(level); }
};
struct PrintersOut {
    std::vector<PrinterRecord> printers;
    template <typename V> void Visit(V& v) { v(printers); }
};
struct PortsOut {
    std::vector<PortRecord> ports;
    template <typename V> void Visit(V& v) { v(ports); }
};
struct AddPortIn {
    std::string monitorName;
    std::uint64_t window = 0;  // the caller's HWND, handed on unchanged
    template <typename V> void Visit(V& v) { v(monitorName), v(window); }
};
struct PortCommandIn {
    std::string portName;
    std::uint64_t window = 0;
    template <typename V> void Visit(V& v) { v(portName), v(window); }
};
struct AddMonitorIn {
    MonitorRecord monitor;
    template <typename V> void Visit(V& v) { v(monitor); }
};
struct DeleteMonitorIn {
    std::string environment;
    std::string name;
    template <typename V> void Visit(V& v) { v(environment), v(name); }
};
struct MonitorsOut {
    std::vector<MonitorRecord> monitors;
    template <typename V> void Visit(V& v) { v(monitors); }
};
struct AddPrinterDriverIn {
    DWORD level = 0;
    DriverRecord driver;
    template <typename V> void Visit(V& v) { v(level), v(driver); }
};
struct EnvironmentIn {
    std::string environment;  // empty: this machine's
    template <typename V> void Visit(V& v) { v(environment); }
};
struct DriversOut {
    std::vector<DriverRecord> drivers;
    template <typename V> void Visit(V& v) { v(drivers); }
};
struct GetPrinterDriverIn {
    HandleId handle = 0;
    std::string environment;
    template <typename V> void Visit(V& v) { v(handle), v(environment); }
};
struct DriverOut {
    DriverRecord driver;
    template <typename V> void Visit(V& v) { v(driver); }
};
struct TextResult {
    std::string text;
    template <typename V> void Visit(V& v) { v(text); }
};
struct StartDocIn {
    HandleId handle = 0;
    std::string document;
    std::string outputFile;
    std::string datatype;  // empty: the printer's
    template <typename V> void Visit(V& v) { v(handle), v(document), v(outputFile), v(datatype); }
};
struct JobIdOut {
    DWORD jobId = 0;
    template <typename V> void Visit(V& v) { v(jobId); }
};
struct WritePrinterIn {
    HandleId handle = 0;
    ByteSpan data;
    template <typename V> void Visit(V& v) { v(handle), v(data); }
};
struct CountOut {
    DWORD count = 0;
    template <typename V> void Visit(V& v) { v(count); }
};
struct JobIn {
    HandleId handle = 0;
    DWORD jobId = 0;
    template <typename V> void Visit(V& v) { v(handle), v(jobId); }
};
struct JobOut {
    JobRecord job;
    template <typename V> void Visit(V& v) { v(job); }
};
// Level 1: the settable fields of `job`; level 0: `command` alone.
struct SetJobIn {
    HandleId handle = 0;
    DWORD jobId = 0;
    DWORD level = 0;
    JobRecord job;
    DWORD command = 0;
    template <typename V> void Visit(V& v) { v(handle), v(jobId), v(level), v(job), v(command); }
};
struct EnumJobsIn {
    HandleId handle = 0;
    DWORD firstJob = 0;
    DWORD count = 0;
    template <typename V> void Visit(V& v) { v(handle), v(firstJob), v(count); }
};
struct JobsOut {
    std::vector<JobRecord> jobs;
    template <typename V> void Visit(V& v) { v(jobs); }
};

// name, input, output. The order is the protocol's numbering: add at the
// end only.
#define QUILLON_SPOOLER_OPERATIONS(X)                          \
    X(OpenPrinter, OpenPrinterIn, HandleOut)                   \
    X(ClosePrinter, HandleIn, EmptyOut)                        \
    X(AddPrinter, AddPrinterIn, HandleOut)                     \
    X(DeletePrinter, HandleIn, EmptyOut)                       \
    X(GetPrinter, GetPrinterIn, PrinterOut)                    \
    X(SetPrinter, SetPrinterIn, EmptyOut)                      \
    X(EnumPrinters, EnumPrintersIn, PrintersOut)               \
    X(EnumPorts, EmptyIn, PortsOut)                            \
    X(AddPort, AddPortIn, EmptyOut)                            \
    X(ConfigurePort, PortCommandIn, EmptyOut)                  \
    X(DeletePort, PortCommandIn, EmptyOut)                     \
    X(AddMonitor, AddMonitorIn, EmptyOut)                      \
    X(DeleteMonitor, DeleteMonitorIn, EmptyOut)                \
    X(EnumMonitors, EmptyIn, MonitorsOut)                      \
    X(AddPrinterDriver, AddPrinterDriverIn, EmptyOut)          \
    X(EnumPrinterDrivers, EnvironmentIn, DriversOut)           \
    X(GetPrinterDriver, GetPrinterDriverIn, DriverOut)         \
    X(GetPrinterDriverDirectory, EnvironmentIn, TextResult)    \
    X(StartDocPrinter, StartDocIn, JobIdOut)                   \
    X(StartPagePrinter, HandleIn, EmptyOut)                    \
    X(WritePrinter, WritePrinterIn, CountOut)                  \
    X(EndPagePrinter, HandleIn, EmptyOut)                      \
    X(EndDocPrinter, HandleIn, EmptyOut)                       \
    X(AbortPrinter, HandleIn, EmptyOut)                        \
    X(GetJob, JobIn, JobOut)                                   \
    X(SetJob, SetJobIn, EmptyOut)                              \
    X(EnumJobs, EnumJobsIn, JobsOut)

enum class Operation : std::uint32_t {
#define QUILLON_SPOOLER_ENUM(name, in, out) name,
    QUILLON_SPOOLER_OPERATIONS(QUILLON_SPOOLER_ENUM)
#undef QUILLON_SPOOLER_ENUM
        Count
};

class SpoolerService {
public:
    virtual ~SpoolerService() = default;
#define QUILLON_SPOOLER_METHOD(name, in, out) virtual DWORD name(const Caller& caller, const in& input, out& output) = 0;
    QUILLON_SPOOLER_OPERATIONS(QUILLON_SPOOLER_METHOD)
#undef QUILLON_SPOOLER_METHOD
};

// The spooler this process's winspool functions use: the one bound here,
// or the daemon's client. Bind before other threads call the spooler, and
// unbind (nullptr) only when no call is in flight.
void BindSpooler(SpoolerService* service);
SpoolerService& CurrentSpooler();

// This machine's host name, as jobs and peers name it.
std::string ThisMachineName();

// Writes at most this much into one WritePrinter request; larger writes are
// sent in pieces.
inline constexpr std::size_t kMaxWriteChunk = 4u << 20;

}  // namespace platform::spooler
