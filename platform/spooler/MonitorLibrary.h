#pragma once
// One loaded port monitor: the library opened with dlopen, its function
// table from InitializePrintMonitor, and typed calls into it. The library
// is closed when the last owner lets go, so a port thread that holds it may
// finish its call while the monitor is being deleted. Calls are made with
// no lock of the engine held; any thread.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/spooler/PrintMonitor.h"
#include "platform/spooler/SpoolerRecords.h"

namespace platform::spooler {

// Where the library of a monitor's "Driver" value lies: an absolute path as
// it is; a plain name ("x", "x.dll", "x.so") as <x>.so in the system32
// folder, found without regard to case. Empty when there is none.
std::filesystem::path MonitorLibraryPath(const std::string& dllName);

class MonitorLibrary {
public:
    // Opens the library and initialises it with its registry root. Errors:
    // ERROR_MOD_NOT_FOUND (no such file, or it would not load),
    // ERROR_PROC_NOT_FOUND (no InitializePrintMonitor),
    // ERROR_INVALID_PRINT_MONITOR (no table, a table of another size, or
    // without the functions every port needs).
    static std::shared_ptr<MonitorLibrary> Load(const std::string& monitorName, const std::filesystem::path& file,
                                                DWORD& error);
    ~MonitorLibrary();
    MonitorLibrary(const MonitorLibrary&) = delete;
    MonitorLibrary& operator=(const MonitorLibrary&) = delete;

    const std::string& Name() const { return m_name; }
    const MONITOR& Table() const { return m_table; }

    // The monitor's ports (level 2, or level 1 when it offers only that).
    [[nodiscard]] DWORD EnumPorts(std::vector<PortRecord>& ports) const;

private:
    MonitorLibrary(std::string name, void* library, const MONITOR& table);

    std::string m_name;
    void* m_library;
    MONITOR m_table;
};

}  // namespace platform::spooler
