#pragma once
// Where the spooler's state lives between runs: printers, monitors and
// drivers below HKLM\SYSTEM\CurrentControlSet\Control\Print with NT's key
// and value names, and each job as two files of the spool folder: its
// document (<id>.SPL) and its shadow record (<id>.SHD). Failures are
// Win32 error numbers; reads skip what they cannot make sense of, with a
// log line.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/spooler/SpoolerRecords.h"

namespace platform::spooler::store {

struct StoredPrinter {
    PrinterRecord record;
    DWORD spoolerStatus = 0;  // PRINTER_STATUS_PAUSED survives a restart
};
[[nodiscard]] DWORD WritePrinter(const PrinterRecord& record, DWORD spoolerStatus);
[[nodiscard]] DWORD DeletePrinter(const std::string& name);
std::vector<StoredPrinter> ReadPrinters();

[[nodiscard]] DWORD WriteMonitor(const MonitorRecord& record);
[[nodiscard]] DWORD DeleteMonitor(const std::string& name);
std::vector<MonitorRecord> ReadMonitors();

[[nodiscard]] DWORD WriteDriver(const DriverRecord& record);
std::vector<DriverRecord> ReadDrivers();
// Makes the key of the one print processor, "winprint", when it is missing.
void EnsurePrintProcessor();

// A job as its shadow file keeps it.
struct Shadow {
    JobRecord job;
    std::uint64_t sequence = 0;
    bool complete = false;  // the document was ended; an incomplete one is dropped at start
    template <typename V>
    void Visit(V& v) {
        v(job), v(sequence), v(complete);
    }
};
std::filesystem::path SpoolPath(DWORD jobId);
std::filesystem::path ShadowPath(DWORD jobId);
// Written beside its target, flushed and renamed.
[[nodiscard]] DWORD WriteShadow(const Shadow& shadow);
void DeleteJobFiles(DWORD jobId);
// Every readable shadow; unreadable ones are logged and deleted with their
// document.
std::vector<Shadow> ReadShadows();

}  // namespace platform::spooler::store
