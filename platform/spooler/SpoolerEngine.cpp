// The engine's printers, handles, monitors, ports and drivers. Jobs and the
// port threads are in SpoolerEngineJobs.cpp.

#include "platform/spooler/SpoolerEngine.h"

#include <unistd.h>

#include <algorithm>
#include <random>

#include "platform/spooler/EngineSupport.h"
#include "platform/spooler/SpoolerLog.h"
#include "platform/spooler/SpoolerStore.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Paths.h"
#include "platform/win/TextCodec.h"

namespace platform::spooler {
namespace {
// How long a delete waits for a port thread that is closing a handle.
constexpr std::chrono::seconds kIdleWait{30};
}  // namespace

SpoolerEngine::SpoolerEngine(EngineOptions options) : m_options(options) {
    // Handles of an earlier run of the daemon must not name handles of this
    // one, so the numbering starts somewhere new.
    std::random_device random;
    m_nextHandle = (static_cast<HandleId>(random() & 0xFFFFFu) << 24) + 4;
}

SpoolerEngine::~SpoolerEngine() { Shutdown(); }

void SpoolerEngine::SetObserver(EngineObserver* observer) {
    std::lock_guard lock(m_mutex);
    m_observer = observer;
}

void SpoolerEngine::SetOpenFilter(std::function<DWORD(const std::string&, DWORD)> filter) {
    std::lock_guard lock(m_mutex);
    m_openFilter = std::move(filter);
}

void SpoolerEngine::Note(const std::string& call) {
    std::lock_guard lock(m_mutex);
    if (m_observer != nullptr) m_observer->OnMonitorCall(call);
}

// ---- start and stop

DWORD SpoolerEngine::Start() {
    std::error_code error;
    std::filesystem::create_directories(FolderPath(Folder::Spool), error);
    if (error) {
        SpoolerLog("SpoolerEngine::Start - cannot make the spool folder: " + error.message());
        return ErrorFromErrno(error.value(), ERROR_PATH_NOT_FOUND);
    }
    std::filesystem::create_directories(FolderPath(Folder::Drivers), error);
    LoadState();
    for (const MonitorRecord& monitor : store::ReadMonitors()) LoadMonitor(monitor);
    return ERROR_SUCCESS;
}

void SpoolerEngine::LoadState() {
    store::EnsurePrintProcessor();
    std::lock_guard lock(m_mutex);
    m_started = true;
    m_drivers = store::ReadDrivers();
    for (store::StoredPrinter& stored : store::ReadPrinters()) {
        if (!IsValidPrinterName(stored.record.printerName)) {
            SpoolerLog("SpoolerEngine::LoadState - printer with an invalid name skipped: " + stored.record.printerName);
            continue;
        }
        Printer printer;
        printer.id = m_nextPrinterId++;
        printer.record = std::move(stored.record);
        if (printer.record.datatype.empty()) printer.record.datatype = "RAW";
        printer.spoolerStatus = stored.spoolerStatus;
        printer.ports = SplitPortList(printer.record.portName);
        m_printers.emplace(printer.id, std::move(printer));
    }
    LoadJobs();
}

bool SpoolerEngine::Shutdown(std::optional<std::chrono::milliseconds> limit) {
    std::vector<std::unique_ptr<Port>> ports;
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        // A monitor blocked in StartDocPort or WritePort gives up once it
        // sees its job restarted; the job stays queued for the next start.
        for (auto& [id, job] : m_jobs) {
            if (!job.printing) continue;
            job.record.status |= JOB_STATUS_RESTART;
            if (job.file) job.file->Wake();
        }
        for (auto& [name, port] : m_ports) port->thread.RequestStop();
        m_changed.notify_all();
        const auto done = [&] { return m_runningPorts == 0; };
        if (limit) {
            if (!m_changed.wait_for(lock, *limit, done)) {
                SpoolerLog("SpoolerEngine::Shutdown - a monitor call has not returned");
                return false;
            }
        } else {
            m_changed.wait(lock, done);
        }
        for (auto& [name, port] : m_ports) ports.push_back(std::move(port));
        m_ports.clear();
    }
    ports.clear();  // joins the ended threads
    std::map<std::string, Monitor, LessNoCase> monitors;
    {
        std::lock_guard lock(m_mutex);
        monitors.swap(m_monitors);
        m_handles.clear();
    }
    monitors.clear();  // closes the libraries no one holds any more
    return true;
}

// ---- lookups

SpoolerEngine::Printer* SpoolerEngine::FindPrinter(std::string_view name) {
    for (auto& [id, printer] : m_printers) {
        if (EqualsNoCase(printer.record.printerName, name)) return &printer;
    }
    return nullptr;
}

SpoolerEngine::Printer* SpoolerEngine::PrinterById(std::uint64_t id) {
    const auto found = m_printers.find(id);
    return found == m_printers.end() ? nullptr : &found->second;
}

DWORD SpoolerEngine::ResolveHandle(const Caller& caller, HandleId id, Handle*& handle, Printer*& printer) {
    const auto found = m_handles.find(id);
    if (found == m_handles.end() || found->second.pid != caller.pid) return ERROR_INVALID_HANDLE;
    handle = &found->second;
    printer = PrinterById(handle->printerId);
    return printer == nullptr ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
}

HandleId SpoolerEngine::NewHandle(std::uint64_t printerId, DWORD access, const Caller& caller, std::string datatype) {
    const HandleId id = m_nextHandle;
    m_nextHandle += 4;
    m_handles.emplace(id, Handle{printerId, access, caller.pid, 0, std::move(datatype)});
    return id;
}

bool SpoolerEngine::PortKnown(std::string_view name) const {
    const auto found = m_ports.find(name);
    return found != m_ports.end() && !found->second->deleting;
}

bool SpoolerEngine::PortUsedByPrinter(std::string_view name, const Printer* except) const {
    for (const auto& [id, printer] : m_printers) {
        if (&printer == except) continue;
        for (const std::string& port : printer.ports) {
            if (EqualsNoCase(port, name)) return true;
        }
    }
    return false;
}

bool SpoolerEngine::DriverInstalled(std::string_view name) const {
    return std::any_of(m_drivers.begin(), m_drivers.end(),
                       [&](const DriverRecord& driver) { return EqualsNoCase(driver.name, name); });
}

DWORD SpoolerEngine::ValidatePrinter(const PrinterRecord& record, const Printer* self) const {
    if (!IsValidPrinterName(record.printerName)) return ERROR_INVALID_PRINTER_NAME;
    for (const auto& [id, printer] : m_printers) {
        if (&printer != self && EqualsNoCase(printer.record.printerName, record.printerName)) {
            return ERROR_PRINTER_ALREADY_EXISTS;
        }
    }
    const bool shared = (record.attributes & PRINTER_ATTRIBUTE_SHARED) != 0;
    if (shared || !record.shareName.empty()) {
        if (!IsValidShareName(record.shareName)) return ERROR_INVALID_SHARENAME;
        for (const auto& [id, printer] : m_printers) {
            if (&printer != self && EqualsNoCase(printer.record.shareName, record.shareName)) {
                return ERROR_INVALID_SHARENAME;
            }
        }
    }
    const std::vector<std::string> ports = SplitPortList(record.portName);
    if (ports.empty()) return ERROR_UNKNOWN_PORT;
    for (const std::string& port : ports) {
        if (!PortKnown(port)) return ERROR_UNKNOWN_PORT;
    }
    if (!DriverInstalled(record.driverName)) return ERROR_UNKNOWN_PRINTER_DRIVER;
    if (!EqualsNoCase(record.printProcessor, kPrintProcessor)) return ERROR_UNKNOWN_PRINTPROCESSOR;
    if (!IsKnownDatatype(record.datatype)) return ERROR_INVALID_DATATYPE;
    if (record.priority > MAX_PRIORITY || record.defaultPriority > MAX_PRIORITY) return ERROR_INVALID_PRIORITY;
    return ERROR_SUCCESS;
}

PrinterRecord SpoolerEngine::Describe(const Printer& printer) const {
    PrinterRecord record = printer.record;
    record.status = printer.record.status | printer.spoolerStatus;
    record.jobCount = static_cast<DWORD>(std::count_if(
        m_jobs.begin(), m_jobs.end(), [&](const auto& entry) { return entry.second.printerId == printer.id; }));
    return record;
}

DWORD SpoolerEngine::StorePrinter(const Printer& printer, const std::string& oldName) {
    if (const DWORD error = store::WritePrinter(printer.record, printer.spoolerStatus); error != ERROR_SUCCESS) {
        SpoolerLog("SpoolerEngine::StorePrinter - cannot write printer " + printer.record.printerName +
                   ", error " + std::to_string(error));
        return error;
    }
    if (!oldName.empty() && !EqualsNoCase(oldName, printer.record.printerName)) {
        if (const DWORD error = store::DeletePrinter(oldName); error != ERROR_SUCCESS) {
            SpoolerLog("SpoolerEngine::StorePrinter - cannot remove the old key of " + oldName + ", error " +
                       std::to_string(error));
        }
    }
    return ERROR_SUCCESS;
}

// ---- printers

DWORD SpoolerEngine::OpenPrinter(const Caller& caller, const OpenPrinterIn& input, HandleOut& output) {
    std::lock_guard lock(m_mutex);
    const DWORD access = input.hasDefaults && input.access != 0 ? input.access : PRINTER_ACCESS_USE;
    if (m_openFilter) {
        if (const DWORD refused = m_openFilter(input.name, access); refused != ERROR_SUCCESS) return refused;
    }
    std::string name;
    if (!LocalPrinterName(input.name, name)) return ERROR_INVALID_PRINTER_NAME;
    Printer* printer = FindPrinter(name);
    if (printer == nullptr || (printer->spoolerStatus & PRINTER_STATUS_PENDING_DELETION) != 0) {
        return ERROR_INVALID_PRINTER_NAME;
    }
    if ((access & kAdministrativeAccess) != 0 && !caller.administrator) return ERROR_ACCESS_DENIED;
    std::string datatype;
    if (input.hasDefaults && input.datatype) {
        if (!IsKnownDatatype(*input.datatype)) return ERROR_INVALID_DATATYPE;
        datatype = *input.datatype;
    }
    output.handle = NewHandle(printer->id, access, caller, std::move(datatype));
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::ClosePrinter(const Caller& caller, const HandleIn& input, EmptyOut&) {
    std::lock_guard lock(m_mutex);
    const auto found = m_handles.find(input.handle);
    if (found == m_handles.end() || found->second.pid != caller.pid) return ERROR_INVALID_HANDLE;
    CloseHandleLocked(input.handle, true);
    return ERROR_SUCCESS;
}

void SpoolerEngine::CloseSession(std::int32_t pid) {
    std::lock_guard lock(m_mutex);
    std::vector<HandleId> owned;
    for (const auto& [id, handle] : m_handles) {
        if (handle.pid == pid) owned.push_back(id);
    }
    // A process that went away mid-document did not finish it.
    for (const HandleId id : owned) CloseHandleLocked(id, false);
}

DWORD SpoolerEngine::AddPrinter(const Caller& caller, const AddPrinterIn& input, HandleOut& output) {
    if (!caller.administrator) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(m_mutex);
    PrinterRecord record = input.printer;
    record.serverName.clear();
    if (record.datatype.empty()) record.datatype = "RAW";
    if (record.priority == 0) record.priority = DEF_PRIORITY;
    record.attributes = (record.attributes | PRINTER_ATTRIBUTE_LOCAL) & ~PRINTER_ATTRIBUTE_NETWORK;
    record.status = 0;
    record.jobCount = 0;
    if (const DWORD error = ValidatePrinter(record, nullptr); error != ERROR_SUCCESS) return error;
    Printer printer;
    printer.id = m_nextPrinterId++;
    printer.ports = SplitPortList(record.portName);
    record.portName = JoinPortList(printer.ports);
    printer.record = std::move(record);
    if (const DWORD error = StorePrinter(printer, {}); error != ERROR_SUCCESS) {
        (void)store::DeletePrinter(printer.record.printerName);
        return error;
    }
    const std::uint64_t id = printer.id;
    m_printers.emplace(id, std::move(printer));
    output.handle = NewHandle(id, PRINTER_ALL_ACCESS, caller, {});
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::DeletePrinter(const Caller& caller, const HandleIn& input, EmptyOut&) {
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    if ((handle->access & (DELETE | PRINTER_ACCESS_ADMINISTER)) == 0) return ERROR_ACCESS_DENIED;
    if ((printer->spoolerStatus & PRINTER_STATUS_PENDING_DELETION) != 0) return ERROR_PRINTER_DELETED;
    // Its jobs still print; the printer goes when the last one has.
    printer->spoolerStatus |= PRINTER_STATUS_PENDING_DELETION;
    RemovePrinterIfDone(printer->id);
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

void SpoolerEngine::RemovePrinterIfDone(std::uint64_t printerId) {
    Printer* printer = PrinterById(printerId);
    if (printer == nullptr || (printer->spoolerStatus & PRINTER_STATUS_PENDING_DELETION) == 0) return;
    for (const auto& [id, job] : m_jobs) {
        if (job.printerId == printerId) return;
    }
    if (const DWORD error = store::DeletePrinter(printer->record.printerName); error != ERROR_SUCCESS) {
        SpoolerLog("SpoolerEngine::DeletePrinter - cannot remove the key of " + printer->record.printerName +
                   ", error " + std::to_string(error));
    }
    m_printers.erase(printerId);
    m_changed.notify_all();
}

DWORD SpoolerEngine::GetPrinter(const Caller& caller, const GetPrinterIn& input, PrinterOut& output) {
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    if (input.level != 1 && input.level != 2 && input.level != 4 && input.level != 5) return ERROR_INVALID_LEVEL;
    output.printer = Describe(*printer);
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::SetPrinter(const Caller& caller, const SetPrinterIn& input, EmptyOut&) {
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    if ((handle->access & PRINTER_ACCESS_ADMINISTER) == 0) return ERROR_ACCESS_DENIED;
    if (input.level == 2 || input.level == 5) {
        PrinterRecord record = printer->record;
        const PrinterRecord& given = input.printer;
        if (input.level == 2) {
            record.printerName = given.printerName;
            record.shareName = given.shareName;
            record.portName = given.portName;
            record.driverName = given.driverName;
            record.comment = given.comment;
            record.location = given.location;
            if (!given.devMode.empty()) record.devMode = given.devMode;
            record.sepFile = given.sepFile;
            record.printProcessor = given.printProcessor;
            record.datatype = given.datatype.empty() ? "RAW" : given.datatype;
            record.parameters = given.parameters;
            record.priority = given.priority == 0 ? DEF_PRIORITY : given.priority;
            record.defaultPriority = given.defaultPriority;
            record.startTime = given.startTime;
            record.untilTime = given.untilTime;
        } else {
            if (!given.printerName.empty()) record.printerName = given.printerName;
            record.portName = given.portName;
            record.deviceNotSelectedTimeout = given.deviceNotSelectedTimeout;
            record.transmissionRetryTimeout = given.transmissionRetryTimeout;
        }
        record.attributes = (given.attributes | PRINTER_ATTRIBUTE_LOCAL) & ~PRINTER_ATTRIBUTE_NETWORK;
        if (const DWORD error = ValidatePrinter(record, printer); error != ERROR_SUCCESS) return error;
        Printer changed = *printer;
        changed.ports = SplitPortList(record.portName);
        record.portName = JoinPortList(changed.ports);
        changed.record = std::move(record);
        if (const DWORD error = StorePrinter(changed, printer->record.printerName); error != ERROR_SUCCESS) {
            return error;
        }
        *printer = std::move(changed);
    } else if (input.level != 0) {
        return ERROR_INVALID_LEVEL;
    } else if (input.command == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    switch (input.command) {
        case 0: break;
        case PRINTER_CONTROL_PAUSE:
        case PRINTER_CONTROL_RESUME: {
            const DWORD before = printer->spoolerStatus;
            if (input.command == PRINTER_CONTROL_PAUSE) printer->spoolerStatus |= PRINTER_STATUS_PAUSED;
            else printer->spoolerStatus &= ~PRINTER_STATUS_PAUSED;
            if (const DWORD error = StorePrinter(*printer, {}); error != ERROR_SUCCESS) {
                printer->spoolerStatus = before;
                return error;
            }
            break;
        }
        case PRINTER_CONTROL_PURGE: {
            std::vector<DWORD> ids;
            for (const auto& [id, job] : m_jobs) {
                if (job.printerId == printer->id) ids.push_back(id);
            }
            for (const DWORD id : ids) {
                Job& job = m_jobs.at(id);
                CommandEffect effect;
                if (!ApplyJobCommand(job.record.status, job.printing ? JobPhase::Printing : JobPhase::Queued,
                                     JOB_CONTROL_CANCEL, effect)) {
                    continue;
                }
                SetJobStatus(job, effect.status);
                if (job.file) job.file->Wake();
                if (effect.remove) RemoveJob(id);
            }
            break;
        }
        case PRINTER_CONTROL_SET_STATUS:
            printer->record.status = input.statusWord;
            if (m_observer != nullptr) m_observer->OnPrinterStatus(printer->record.printerName, input.statusWord);
            break;
        default: return ERROR_INVALID_PARAMETER;
    }
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::EnumPrinters(const Caller&, const EnumPrintersIn& input, PrintersOut& output) {
    if (input.level != 1 && input.level != 2 && input.level != 4 && input.level != 5) return ERROR_INVALID_LEVEL;
    if ((input.flags & PRINTER_ENUM_NAME) != 0 && !IsThisMachine(input.name)) return ERROR_INVALID_NAME;
    std::lock_guard lock(m_mutex);
    output.printers.clear();
    // This spooler keeps no connections to other computers' printers, so
    // PRINTER_ENUM_CONNECTIONS adds none.
    if ((input.flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME)) != 0) {
        for (const auto& [id, printer] : m_printers) {
            if ((input.flags & PRINTER_ENUM_SHARED) != 0 &&
                (printer.record.attributes & PRINTER_ATTRIBUTE_SHARED) == 0) {
                continue;
            }
            output.printers.push_back(Describe(printer));
        }
    }
    std::sort(output.printers.begin(), output.printers.end(), [](const PrinterRecord& a, const PrinterRecord& b) {
        return CompareNoCase(a.printerName, b.printerName) < 0;
    });
    return ERROR_SUCCESS;
}

// ---- monitors and ports

void SpoolerEngine::LoadMonitor(const MonitorRecord& record) {
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<MonitorLibrary> library =
        MonitorLibrary::Load(record.name, MonitorLibraryPath(record.dllName), error);
    if (!library) {
        SpoolerLog("SpoolerEngine::LoadMonitor - " + record.name + " (" + record.dllName +
                   ") did not load, error " + std::to_string(error));
    }
    {
        std::lock_guard lock(m_mutex);
        m_monitors[record.name] = Monitor{record, library};
    }
    if (library) RefreshPorts(library);
}

void SpoolerEngine::RefreshPorts(const std::shared_ptr<MonitorLibrary>& library) {
    std::vector<PortRecord> found;
    Note("EnumPorts " + library->Name());
    if (const DWORD error = GuardedMonitorCall("EnumPorts", [&] {
            const DWORD result = library->EnumPorts(found);
            SetLastError(result);
            return result == ERROR_SUCCESS ? TRUE : FALSE;
        });
        error != ERROR_SUCCESS) {
        SpoolerLog("SpoolerEngine::RefreshPorts - EnumPorts of " + library->Name() + " failed, error " +
                   std::to_string(error));
        return;
    }
    std::vector<std::unique_ptr<Port>> retired;
    std::set<std::string, LessNoCase> listed;
    for (const PortRecord& record : found) listed.insert(record.portName);
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        for (PortRecord& record : found) {
            const auto existing = m_ports.find(record.portName);
            if (existing != m_ports.end()) {
                if (existing->second->library != library) {
                    SpoolerLog("SpoolerEngine::RefreshPorts - port " + record.portName + " of " + library->Name() +
                               " is already another monitor's");
                } else {
                    // The name stays as first listed: port threads read it
                    // without the lock.
                    PortRecord& kept = existing->second->record;
                    kept.monitorName = std::move(record.monitorName);
                    kept.description = std::move(record.description);
                    kept.portType = record.portType;
                }
                continue;
            }
            auto port = std::make_unique<Port>();
            port->record = std::move(record);
            port->monitorName = library->Name();
            port->library = library;
            port->rank = m_nextRank++;
            Port& raw = *port;
            ++m_runningPorts;
            port->thread = platform::Thread("port " + raw.record.portName,
                                            [this, &raw](std::stop_token stop) { PortLoop(raw, stop); });
            const std::string name = raw.record.portName;
            m_ports.emplace(name, std::move(port));
        }
        for (auto it = m_ports.begin(); it != m_ports.end();) {
            Port& port = *it->second;
            // A port the monitor no longer lists goes once its thread is idle.
            if (port.library == library && listed.count(port.record.portName) == 0 && !port.busy) {
                port.retired = true;
                retired.push_back(std::move(it->second));
                it = m_ports.erase(it);
            } else {
                ++it;
            }
        }
        m_changed.notify_all();
    }
    RetirePorts(std::move(retired));
}

void SpoolerEngine::RetirePorts(std::vector<std::unique_ptr<Port>> ports) {
    for (auto& port : ports) port->thread.RequestStop();
    {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }
    ports.clear();  // joins
}

bool SpoolerEngine::WaitForIdlePorts(std::unique_lock<std::mutex>& lock, const std::function<bool(const Port&)>& which) {
    // A port thread closing an unused port's handle is busy for a moment;
    // one printing a job stays busy, and that is an answer at once.
    const auto settled = [&] {
        for (const auto& [name, port] : m_ports) {
            if (which(*port) && port->busy && port->currentJob == 0) return false;
        }
        return true;
    };
    const auto busyPrinting = [&] {
        for (const auto& [name, port] : m_ports) {
            if (which(*port) && port->currentJob != 0) return true;
        }
        return false;
    };
    if (busyPrinting()) return false;
    return m_changed.wait_for(lock, kIdleWait, settled) && !busyPrinting();
}

DWORD SpoolerEngine::EnumPorts(const Caller&, const EmptyIn&, PortsOut& output) {
    std::lock_guard lock(m_mutex);
    std::vector<const Port*> ports;
    for (const auto& [name, port] : m_ports) {
        if (!port->deleting) ports.push_back(port.get());
    }
    std::sort(ports.begin(), ports.end(), [](const Port* a, const Port* b) { return a->rank < b->rank; });
    output.ports.clear();
    for (const Port* port : ports) output.ports.push_back(port->record);
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::AddPort(const Caller& caller, const AddPortIn& input, EmptyOut&) {
    if (!caller.administrator) return ERROR_ACCESS_DENIED;
    std::shared_ptr<MonitorLibrary> library;
    std::string monitorName;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_monitors.find(input.monitorName);
        if (found == m_monitors.end()) return ERROR_UNKNOWN_PRINT_MONITOR;
        if (!found->second.library) return ERROR_INVALID_PRINT_MONITOR;
        library = found->second.library;
        monitorName = found->first;
    }
    if (library->Table().pfnAddPort == nullptr) return ERROR_NOT_SUPPORTED;
    Note("AddPort " + monitorName);
    std::u16string wideName = Utf8ToUtf16(monitorName);
    const DWORD error = GuardedMonitorCall("AddPort", [&] {
        return library->Table().pfnAddPort(nullptr, reinterpret_cast<HWND>(input.window), wideName.data());
    });
    if (error == ERROR_SUCCESS) RefreshPorts(library);
    return error;
}

DWORD SpoolerEngine::ConfigurePort(const Caller& caller, const PortCommandIn& input, EmptyOut&) {
    if (!caller.administrator) return ERROR_ACCESS_DENIED;
    std::shared_ptr<MonitorLibrary> library;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_ports.find(input.portName);
        if (found == m_ports.end() || found->second->deleting) return ERROR_UNKNOWN_PORT;
        library = found->second->library;
    }
    if (library->Table().pfnConfigurePort == nullptr) return ERROR_NOT_SUPPORTED;
    Note("ConfigurePort " + input.portName);
    std::u16string wideName = Utf8ToUtf16(input.portName);
    const DWORD error = GuardedMonitorCall("ConfigurePort", [&] {
        return library->Table().pfnConfigurePort(nullptr, reinterpret_cast<HWND>(input.window), wideName.data());
    });
    if (error == ERROR_SUCCESS) RefreshPorts(library);
    return error;
}

DWORD SpoolerEngine::DeletePort(const Caller& caller, const PortCommandIn& input, EmptyOut&) {
    if (!caller.administrator) return ERROR_ACCESS_DENIED;
    std::shared_ptr<MonitorLibrary> library;
    HANDLE monitorHandle = nullptr;
    std::string portName;
    {
        std::unique_lock lock(m_mutex);
        if (!WaitForIdlePorts(lock, [&](const Port& port) { return EqualsNoCase(port.record.portName, input.portName); })) {
            return ERROR_BUSY;
        }
        const auto found = m_ports.find(input.portName);
        if (found == m_ports.end() || found->second->deleting) return ERROR_UNKNOWN_PORT;
        Port& port = *found->second;
        if (PortUsedByPrinter(port.record.portName) || port.busy) return ERROR_BUSY;
        port.busy = true;
        port.deleting = true;
        monitorHandle = std::exchange(port.monitorHandle, nullptr);
        library = port.library;
        portName = port.record.portName;
    }
    const MONITOR& table = library->Table();
    if (monitorHandle != nullptr) {
        Note("ClosePort " + portName);
        (void)GuardedMonitorCall("ClosePort", [&] { return table.pfnClosePort(monitorHandle); });
    }
    DWORD error = ERROR_NOT_SUPPORTED;
    if (table.pfnDeletePort != nullptr) {
        Note("DeletePort " + portName);
        std::u16string wideName = Utf8ToUtf16(portName);
        error = GuardedMonitorCall("DeletePort", [&] {
            return table.pfnDeletePort(nullptr, reinterpret_cast<HWND>(input.window), wideName.data());
        });
    }
    std::vector<std::unique_ptr<Port>> retired;
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_ports.find(portName); found != m_ports.end()) {
            found->second->busy = false;
            found->second->deleting = false;
            if (error == ERROR_SUCCESS) {
                found->second->retired = true;
                retired.push_back(std::move(found->second));
                m_ports.erase(found);
            }
        }
        m_changed.notify_all();
    }
    RetirePorts(std::move(retired));
    if (error == ERROR_SUCCESS) RefreshPorts(library);
    return error;
}

DWORD SpoolerEngine::AddMonitor(const Caller& caller, const AddMonitorIn& input, EmptyOut&) {
    if (!caller.administrator) return ERROR_ACCESS_DENIED;
    MonitorRecord record = input.monitor;
    if (!IsThisEnvironment(record.environment)) return ERROR_INVALID_ENVIRONMENT;
    record.environment = kSpoolerEnvironment;
    if (!IsPlainName(record.name) || record.dllName.empty()) return ERROR_INVALID_PARAMETER;
    {
        std::lock_guard lock(m_mutex);
        if (m_monitors.count(record.name) != 0) return ERROR_PRINT_MONITOR_ALREADY_INSTALLED;
        m_monitors[record.name] = Monitor{record, nullptr};  // holds the name while it loads
    }
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<MonitorLibrary> library =
        MonitorLibrary::Load(record.name, MonitorLibraryPath(record.dllName), error);
    if (library) error = store::WriteMonitor(record);
    if (error != ERROR_SUCCESS) {
        std::lock_guard lock(m_mutex);
        m_monitors.erase(record.name);
        return error;
    }
    {
        std::lock_guard lock(m_mutex);
        m_monitors[record.name].library = library;
    }
    RefreshPorts(library);
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::DeleteMonitor(const Caller& caller, const DeleteMonitorIn& input, EmptyOut&) {
    if (!caller.administrator) return ERROR_ACCESS_DENIED;
    if (!IsThisEnvironment(input.environment)) return ERROR_INVALID_ENVIRONMENT;
    std::vector<std::unique_ptr<Port>> ports;
    std::shared_ptr<MonitorLibrary> library;
    std::string name;
    {
        std::unique_lock lock(m_mutex);
        const auto found = m_monitors.find(input.name);
        if (found == m_monitors.end()) return ERROR_UNKNOWN_PRINT_MONITOR;
        library = found->second.library;
        if (!WaitForIdlePorts(lock, [&](const Port& port) { return library && port.library == library; })) {
            return ERROR_PRINT_MONITOR_IN_USE;
        }
        if (m_monitors.find(input.name) == m_monitors.end()) return ERROR_UNKNOWN_PRINT_MONITOR;
        name = found->first;
        for (const auto& [portName, port] : m_ports) {
            if (port->library != library || !library) continue;
            if (port->busy || PortUsedByPrinter(portName)) return ERROR_PRINT_MONITOR_IN_USE;
        }
        for (auto it = m_ports.begin(); it != m_ports.end();) {
            if (library && it->second->library == library) {
                it->second->retired = true;
                ports.push_back(std::move(it->second));
                it = m_ports.erase(it);
            } else {
                ++it;
            }
        }
        m_monitors.erase(found);
    }
    RetirePorts(std::move(ports));  // their threads close their port handles
    if (const DWORD error = store::DeleteMonitor(name); error != ERROR_SUCCESS) {
        SpoolerLog("SpoolerEngine::DeleteMonitor - cannot remove the key of " + name + ", error " +
                   std::to_string(error));
    }
    library.reset();  // dlclose once no thread holds it
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::EnumMonitors(const Caller&, const EmptyIn&, MonitorsOut& output) {
    std::lock_guard lock(m_mutex);
    output.monitors.clear();
    for (const auto& [name, monitor] : m_monitors) {
        if (monitor.library) output.monitors.push_back(monitor.record);
    }
    return ERROR_SUCCESS;
}

// ---- drivers

DWORD SpoolerEngine::AddPrinterDriver(const Caller& caller, const AddPrinterDriverIn& input, EmptyOut&) {
    if (!caller.administrator) return ERROR_ACCESS_DENIED;
    if (!IsThisEnvironment(input.driver.environment)) return ERROR_INVALID_ENVIRONMENT;
    if (input.driver.version > 3 || !IsValidDriverName(input.driver.name)) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    for (const DriverRecord& driver : m_drivers) {
        if (driver.version == input.driver.version && EqualsNoCase(driver.name, input.driver.name)) {
            return ERROR_PRINTER_DRIVER_ALREADY_INSTALLED;
        }
    }
    DriverRecord record = input.driver;
    record.environment = kSpoolerEnvironment;
    if (const DWORD error = InstallDriverFiles(record); error != ERROR_SUCCESS) return error;
    if (const DWORD error = store::WriteDriver(record); error != ERROR_SUCCESS) return error;
    m_drivers.push_back(std::move(record));
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::EnumPrinterDrivers(const Caller&, const EnvironmentIn& input, DriversOut& output) {
    if (!IsThisEnvironment(input.environment)) return ERROR_INVALID_ENVIRONMENT;
    std::lock_guard lock(m_mutex);
    output.drivers.clear();
    for (const DriverRecord& driver : m_drivers) output.drivers.push_back(WithFullPaths(driver));
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::GetPrinterDriver(const Caller& caller, const GetPrinterDriverIn& input, DriverOut& output) {
    if (!IsThisEnvironment(input.environment)) return ERROR_INVALID_ENVIRONMENT;
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    const DriverRecord* best = nullptr;
    for (const DriverRecord& driver : m_drivers) {
        if (EqualsNoCase(driver.name, printer->record.driverName) && (best == nullptr || driver.version > best->version)) {
            best = &driver;
        }
    }
    if (best == nullptr) return ERROR_UNKNOWN_PRINTER_DRIVER;
    output.driver = WithFullPaths(*best);
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::GetPrinterDriverDirectory(const Caller&, const EnvironmentIn& input, TextResult& output) {
    if (!IsThisEnvironment(input.environment)) return ERROR_INVALID_ENVIRONMENT;
    output.text = FolderPath(Folder::Drivers).string();
    return ERROR_SUCCESS;
}

}  // namespace platform::spooler
