#pragma once
// The spooler calls by which a client sets up RAW printing through the
// port monitor and prints, as the main program does: install the monitor
// library as "VELK Port", hand a RAW port to it (the values in the hand-off
// key under the named mutex "AddPortMutex", then AddPort), add a printer
// on the port with a placeholder driver, print bytes as a RAW job. Used by
// raw-print, the monitor's end-to-end tests and its benchmark. Each
// function reports failure with the spooler's error in `error`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rawsink {

inline constexpr const char* kMonitorName = "VELK Port";

bool InstallMonitor(const std::filesystem::path& library, std::string& error);
// A driver record whose files exist only for the spooler: RAW jobs need
// no rendering.
bool InstallPlaceholderDriver(const std::string& name, std::string& error);
// The port's name as the monitor answered it.
std::optional<std::string> HandOffRawPort(const std::string& host, const std::string& tcpPort,
                                          const std::string& serialNumber, std::string& error);
// The same for any transport: "Port Type" 1 is LPR (portName: the queue),
// 2 RAW (portName: the TCP port).
std::optional<std::string> HandOffPort(const std::string& host, const std::string& portName,
                                       const std::string& portType, const std::string& serialNumber,
                                       std::string& error);
bool AddPrinterOnPort(const std::string& printer, const std::string& port, const std::string& driver,
                      std::string& error);
// The job's id, or empty.
std::optional<unsigned> PrintRaw(const std::string& printer, std::string_view data, std::string& error);
std::optional<unsigned> PrintRawFile(const std::string& printer, const std::filesystem::path& file,
                                     std::string& error);
// Whether the job is still in the printer's queue (false once it left).
bool JobQueued(const std::string& printer, unsigned jobId);
// The velkmon library of the build this program belongs to.
std::filesystem::path BuiltMonitorLibrary();

}  // namespace rawsink
