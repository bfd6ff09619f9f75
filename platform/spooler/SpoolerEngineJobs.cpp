// The engine's jobs: spooling documents, the job commands and the port
// threads that hand jobs to the monitors.

#include <algorithm>
#include <chrono>

#include "platform/spooler/EngineSupport.h"
#include "platform/spooler/SpoolerEngine.h"
#include "platform/spooler/SpoolerLog.h"
#include "platform/spooler/SpoolerStore.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/TextCodec.h"

namespace platform::spooler {
namespace {

std::int64_t NowUnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- bookkeeping (m_mutex held)

void SpoolerEngine::SetJobStatus(Job& job, DWORD status) {
    if (job.record.status == status) return;
    job.record.status = status;
    if (m_observer != nullptr) m_observer->OnJobStatus(job.record.jobId, status);
}

std::vector<SpoolerEngine::Job*> SpoolerEngine::QueueOf(std::uint64_t printerId) {
    std::vector<Job*> queue;
    for (auto& [id, job] : m_jobs) {
        if (job.printerId == printerId) queue.push_back(&job);
    }
    std::sort(queue.begin(), queue.end(), [](const Job* a, const Job* b) { return a->sequence < b->sequence; });
    return queue;
}

JobRecord SpoolerEngine::DescribeJob(const Job& job) const {
    JobRecord record = job.record;
    for (const auto& [id, printer] : m_printers) {
        if (printer.id == job.printerId) record.printerName = printer.record.printerName;
    }
    record.position = 1;
    for (const auto& [id, other] : m_jobs) {
        if (other.printerId == job.printerId && other.sequence < job.sequence) ++record.position;
    }
    if (job.file) record.size = job.file->Current().size;
    return record;
}

void SpoolerEngine::SaveJob(const Job& job) {
    if (job.spooling) return;  // an unfinished document is not kept across a restart
    store::Shadow shadow;
    shadow.job = DescribeJob(job);
    // Only what a restart keeps: it prints the job anew.
    shadow.job.status &= JOB_STATUS_PAUSED | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
    shadow.job.statusText.reset();
    shadow.sequence = job.sequence;
    shadow.complete = true;
    if (const DWORD error = store::WriteShadow(shadow); error != ERROR_SUCCESS) {
        SpoolerLog("SpoolerEngine::SaveJob - cannot write the record of job " + std::to_string(job.record.jobId) +
                   ", error " + std::to_string(error));
    }
}

void SpoolerEngine::RemoveJob(DWORD jobId) {
    const auto found = m_jobs.find(jobId);
    if (found == m_jobs.end()) return;
    const std::uint64_t printerId = found->second.printerId;
    if (found->second.file) found->second.file->Wake();
    m_jobs.erase(found);
    store::DeleteJobFiles(jobId);
    if (m_observer != nullptr) m_observer->OnJobRemoved(jobId);
    RemovePrinterIfDone(printerId);
    m_changed.notify_all();
}

void SpoolerEngine::LoadJobs() {
    DWORD highest = 0;
    for (store::Shadow& shadow : store::ReadShadows()) {
        const DWORD id = shadow.job.jobId;
        highest = std::max(highest, id);
        Printer* printer = FindPrinter(shadow.job.printerName);
        DWORD error = ERROR_SUCCESS;
        std::shared_ptr<SpoolFile> file;
        if (printer != nullptr && shadow.complete) file = SpoolFile::OpenComplete(store::SpoolPath(id), error);
        if (!file) {
            SpoolerLog("SpoolerEngine::LoadJobs - job " + std::to_string(id) + " dropped: " +
                       (printer == nullptr ? "its printer is gone" : "its document is missing"));
            store::DeleteJobFiles(id);
            continue;
        }
        Job job;
        job.record = std::move(shadow.job);
        job.record.status &= JOB_STATUS_PAUSED | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
        job.record.size = file->Current().size;
        job.printerId = printer->id;
        job.sequence = shadow.sequence;
        job.file = std::move(file);
        m_nextSequence = std::max(m_nextSequence, shadow.sequence + 1);
        m_jobs.emplace(id, std::move(job));
    }
    m_nextJobId = highest + 1;
    // Documents without a record, and records half written, belong to no job.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(FolderPath(Folder::Spool), error)) {
        const std::filesystem::path& path = entry.path();
        const std::string stem = path.stem().string();
        char* end = nullptr;
        const unsigned long id = std::strtoul(stem.c_str(), &end, 10);
        const bool orphan = path.extension() == ".tmp" ||
                            (path.extension() == ".SPL" && (*end != '\0' || m_jobs.count(static_cast<DWORD>(id)) == 0));
        if (orphan) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
}

void SpoolerEngine::CloseHandleLocked(HandleId id, bool endDocument) {
    const auto found = m_handles.find(id);
    if (found == m_handles.end()) return;
    Handle& handle = found->second;
    if (handle.spoolingJob != 0) {
        if (endDocument) {
            (void)EndDocumentLocked(handle);
        } else {
            AbortDocumentLocked(handle);
        }
    }
    m_handles.erase(id);
}

void SpoolerEngine::AbortDocumentLocked(Handle& handle) {
    const DWORD jobId = std::exchange(handle.spoolingJob, 0);
    const auto found = m_jobs.find(jobId);
    if (found == m_jobs.end()) return;
    Job& job = found->second;
    job.spooling = false;
    SetJobStatus(job, job.record.status | JOB_STATUS_DELETING);
    if (job.file) job.file->MarkComplete();  // a port thread waiting for more sees the end
    if (!job.printing) RemoveJob(jobId);
}

DWORD SpoolerEngine::EndDocumentLocked(Handle& handle) {
    const DWORD jobId = std::exchange(handle.spoolingJob, 0);
    const auto found = m_jobs.find(jobId);
    if (found == m_jobs.end()) return ERROR_SUCCESS;  // cancelled meanwhile and gone
    Job& job = found->second;
    job.spooling = false;
    if (job.file) job.file->MarkComplete();
    if ((job.record.status & JOB_STATUS_DELETING) != 0) {
        if (!job.printing) RemoveJob(jobId);
        return ERROR_SUCCESS;
    }
    SetJobStatus(job, job.record.status & ~JOB_STATUS_SPOOLING);
    SaveJob(job);
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

// ---- spooling

DWORD SpoolerEngine::StartDocPrinter(const Caller& caller, const StartDocIn& input, JobIdOut& output) {
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    if ((handle->access & (PRINTER_ACCESS_USE | PRINTER_ACCESS_ADMINISTER)) == 0) return ERROR_ACCESS_DENIED;
    if (handle->spoolingJob != 0) return ERROR_INVALID_PRINTER_STATE;
    if ((printer->spoolerStatus & PRINTER_STATUS_PENDING_DELETION) != 0) return ERROR_PRINTER_DELETED;
    // The daemon writes no file a caller names.
    if (!input.outputFile.empty()) return ERROR_NOT_SUPPORTED;
    std::string datatype = !input.datatype.empty() ? input.datatype
                           : !handle->datatype.empty() ? handle->datatype
                                                       : printer->record.datatype;
    if (!IsKnownDatatype(datatype)) return ERROR_INVALID_DATATYPE;
    DWORD jobId = m_nextJobId;
    while (jobId == 0 || m_jobs.count(jobId) != 0) ++jobId;
    m_nextJobId = jobId + 1;
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<SpoolFile> file = SpoolFile::Create(store::SpoolPath(jobId), error);
    if (!file) {
        SpoolerLog("SpoolerEngine::StartDocPrinter - cannot make the spool file of job " + std::to_string(jobId) +
                   ", error " + std::to_string(error));
        return error;
    }
    Job job;
    job.record.jobId = jobId;
    job.record.printerName = printer->record.printerName;
    job.record.machineName = caller.machineName;
    job.record.userName = caller.userName;
    job.record.document = input.document;
    job.record.datatype = std::move(datatype);
    job.record.status = JOB_STATUS_SPOOLING;
    job.record.priority = printer->record.defaultPriority != 0 ? printer->record.defaultPriority : DEF_PRIORITY;
    job.record.submittedUnixMs = NowUnixMs();
    job.printerId = printer->id;
    job.sequence = m_nextSequence++;
    job.file = std::move(file);
    job.spooling = true;
    m_jobs.emplace(jobId, std::move(job));
    handle->spoolingJob = jobId;
    if (m_observer != nullptr) m_observer->OnJobStatus(jobId, JOB_STATUS_SPOOLING);
    m_changed.notify_all();
    output.jobId = jobId;
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::StartPagePrinter(const Caller& caller, const HandleIn& input, EmptyOut&) {
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    return handle->spoolingJob == 0 ? ERROR_SPL_NO_STARTDOC : ERROR_SUCCESS;
}

DWORD SpoolerEngine::EndPagePrinter(const Caller& caller, const HandleIn& input, EmptyOut&) {
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    if (handle->spoolingJob == 0) return ERROR_SPL_NO_STARTDOC;
    if (const auto job = m_jobs.find(handle->spoolingJob); job != m_jobs.end()) ++job->second.record.totalPages;
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::WritePrinter(const Caller& caller, const WritePrinterIn& input, CountOut& output) {
    std::shared_ptr<SpoolFile> file;
    {
        std::lock_guard lock(m_mutex);
        Handle* handle = nullptr;
        Printer* printer = nullptr;
        if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) {
            return error;
        }
        if (handle->spoolingJob == 0) return ERROR_SPL_NO_STARTDOC;
        const auto job = m_jobs.find(handle->spoolingJob);
        if (job == m_jobs.end() || (job->second.record.status & JOB_STATUS_DELETING) != 0) {
            return ERROR_PRINT_CANCELLED;
        }
        file = job->second.file;
    }
    // The file takes the bytes without the engine's lock, so printing and
    // other callers go on meanwhile.
    if (const DWORD error = file->Append(input.data.data, input.data.size); error != ERROR_SUCCESS) {
        SpoolerLog("SpoolerEngine::WritePrinter - cannot write the spool file, error " + std::to_string(error));
        return error;
    }
    output.count = static_cast<DWORD>(input.data.size);
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::EndDocPrinter(const Caller& caller, const HandleIn& input, EmptyOut&) {
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    if (handle->spoolingJob == 0) return ERROR_SPL_NO_STARTDOC;
    return EndDocumentLocked(*handle);
}

DWORD SpoolerEngine::AbortPrinter(const Caller& caller, const HandleIn& input, EmptyOut&) {
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    if (handle->spoolingJob == 0) return ERROR_SPL_NO_STARTDOC;
    AbortDocumentLocked(*handle);
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

// ---- job records and commands

DWORD SpoolerEngine::GetJob(const Caller& caller, const JobIn& input, JobOut& output) {
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    const auto job = m_jobs.find(input.jobId);
    if (job == m_jobs.end() || job->second.printerId != printer->id) return ERROR_INVALID_PARAMETER;
    output.job = DescribeJob(job->second);
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::EnumJobs(const Caller& caller, const EnumJobsIn& input, JobsOut& output) {
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    output.jobs.clear();
    const std::vector<Job*> queue = QueueOf(printer->id);
    for (std::size_t i = input.firstJob; i < queue.size() && output.jobs.size() < input.count; ++i) {
        output.jobs.push_back(DescribeJob(*queue[i]));
    }
    return ERROR_SUCCESS;
}

DWORD SpoolerEngine::SetJob(const Caller& caller, const SetJobIn& input, EmptyOut&) {
    std::lock_guard lock(m_mutex);
    Handle* handle = nullptr;
    Printer* printer = nullptr;
    if (const DWORD error = ResolveHandle(caller, input.handle, handle, printer); error != ERROR_SUCCESS) return error;
    const auto found = m_jobs.find(input.jobId);
    if (found == m_jobs.end() || found->second.printerId != printer->id) return ERROR_INVALID_PARAMETER;
    Job& job = found->second;
    // The owner of a job may control it with any handle; others need the
    // printer's administration right.
    if ((handle->access & PRINTER_ACCESS_ADMINISTER) == 0 && job.record.userName != caller.userName) {
        return ERROR_ACCESS_DENIED;
    }
    if (input.level != 0 && input.level != 1) return ERROR_INVALID_LEVEL;
    if (input.level == 0 && input.command == 0) return ERROR_INVALID_PARAMETER;
    bool save = false;
    if (input.level == 1) {
        const JobRecord& given = input.job;
        if (given.priority != 0 && (given.priority < MIN_PRIORITY || given.priority > MAX_PRIORITY)) {
            return ERROR_INVALID_PRIORITY;
        }
        std::vector<Job*> queue = QueueOf(printer->id);
        if (given.position > queue.size()) return ERROR_INVALID_PARAMETER;
        job.record.statusText = given.statusText;
        SetJobStatus(job, ApplySettableStatus(job.record.status, given.status));
        if (given.priority != 0 && given.priority != job.record.priority) {
            job.record.priority = given.priority;
            save = true;
        }
        const auto at = std::find(queue.begin(), queue.end(), &job);
        const auto current = static_cast<DWORD>(at - queue.begin()) + 1;
        if (given.position != JOB_POSITION_UNSPECIFIED && given.position != current) {
            queue.erase(at);
            queue.insert(queue.begin() + (given.position - 1), &job);
            std::vector<std::uint64_t> sequences;
            for (const Job* queued : queue) sequences.push_back(queued->sequence);
            std::sort(sequences.begin(), sequences.end());
            for (std::size_t i = 0; i < queue.size(); ++i) {
                queue[i]->sequence = sequences[i];
                SaveJob(*queue[i]);
            }
        }
    }
    if (input.command != 0) {
        const JobPhase phase = job.printing                                 ? JobPhase::Printing
                               : job.spooling                               ? JobPhase::Spooling
                               : (job.record.status & JOB_STATUS_COMPLETE) ? JobPhase::Kept
                                                                            : JobPhase::Queued;
        CommandEffect effect;
        if (!ApplyJobCommand(job.record.status, phase, input.command, effect)) return ERROR_INVALID_PARAMETER;
        SetJobStatus(job, effect.status);
        if (job.file) job.file->Wake();
        if (effect.remove) {
            RemoveJob(input.jobId);
            return ERROR_SUCCESS;
        }
        if (effect.requeue) job.notBefore = {};
        save = save || input.command == JOB_CONTROL_PAUSE || input.command == JOB_CONTROL_RESUME || effect.requeue;
    }
    if (save) SaveJob(job);
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

// ---- port threads

SpoolerEngine::Job* SpoolerEngine::NextJobFor(const Port& port) {
    const auto now = std::chrono::steady_clock::now();
    Job* best = nullptr;
    for (auto& [id, job] : m_jobs) {
        if (job.printing || (job.record.status & (JOB_STATUS_DELETING | JOB_STATUS_PAUSED | JOB_STATUS_COMPLETE)) != 0 ||
            job.notBefore > now) {
            continue;
        }
        const Printer* printer = PrinterById(job.printerId);
        if (printer == nullptr || (printer->spoolerStatus & PRINTER_STATUS_PAUSED) != 0) continue;
        if (job.spooling && (printer->record.attributes & PRINTER_ATTRIBUTE_QUEUED) != 0) continue;
        const bool onPort = std::any_of(printer->ports.begin(), printer->ports.end(),
                                        [&](const std::string& name) { return EqualsNoCase(name, port.record.portName); });
        if (!onPort) continue;
        if (best == nullptr || job.record.priority > best->record.priority ||
            (job.record.priority == best->record.priority && job.sequence < best->sequence)) {
            best = &job;
        }
    }
    return best;
}

bool SpoolerEngine::JobStopsFeeding(DWORD jobId) {
    std::lock_guard lock(m_mutex);
    const auto found = m_jobs.find(jobId);
    return m_stopping || found == m_jobs.end() ||
           (found->second.record.status & (JOB_STATUS_DELETING | JOB_STATUS_RESTART)) != 0;
}

void SpoolerEngine::PortLoop(Port& port, std::stop_token stop) {
    std::vector<BYTE> buffer;
    std::unique_lock lock(m_mutex);
    const std::string portName = port.record.portName;
    while (!stop.stop_requested() && !port.retired && !m_stopping) {
        if (port.busy) {
            m_changed.wait_for(lock, stop, std::chrono::seconds(1), [&] { return !port.busy || port.retired; });
            continue;
        }
        // A port no printer uses any more is closed in the monitor.
        if (port.monitorHandle != nullptr && !PortUsedByPrinter(portName)) {
            HANDLE handle = std::exchange(port.monitorHandle, nullptr);
            std::shared_ptr<MonitorLibrary> library = port.library;
            port.busy = true;
            lock.unlock();
            Note("ClosePort " + portName);
            (void)GuardedMonitorCall("ClosePort", [&] { return library->Table().pfnClosePort(handle); });
            lock.lock();
            port.busy = false;
            m_changed.notify_all();
            continue;
        }
        Job* job = NextJobFor(port);
        if (job == nullptr) {
            // Also wakes each second, for a job whose retry pause ends.
            m_changed.wait_for(lock, stop, std::chrono::seconds(1), [&] {
                return port.retired || m_stopping || NextJobFor(port) != nullptr ||
                       (port.monitorHandle != nullptr && !PortUsedByPrinter(portName));
            });
            continue;
        }
        PrintRun run{job->record.jobId, "", job->record.document, job->record.datatype, job->file};
        if (const Printer* printer = PrinterById(job->printerId)) run.printerName = printer->record.printerName;
        job->printing = true;
        SetJobStatus(*job, StatusWhenPrintingStarts(job->record.status));
        port.busy = true;
        port.currentJob = run.jobId;
        std::shared_ptr<MonitorLibrary> library = port.library;
        HANDLE handle = port.monitorHandle;
        lock.unlock();

        PrintResult result = PrintResult::Failed;
        if (handle == nullptr) {
            std::u16string wideName = Utf8ToUtf16(portName);
            Note("OpenPort " + portName);
            const DWORD error = GuardedMonitorCall(
                "OpenPort", [&] { return library->Table().pfnOpenPort(wideName.data(), &handle); });
            if (error != ERROR_SUCCESS) {
                SpoolerLog("SpoolerEngine::PortLoop - OpenPort " + portName + " failed, error " + std::to_string(error));
                handle = nullptr;
            } else {
                std::lock_guard stored(m_mutex);
                port.monitorHandle = handle;
            }
        }
        if (handle != nullptr) result = PrintJob(port, library, handle, run, buffer, stop);

        lock.lock();
        port.busy = false;
        port.currentJob = 0;
        if (const auto found = m_jobs.find(run.jobId); found != m_jobs.end()) {
            Job& done = found->second;
            done.printing = false;
            DWORD status = done.record.status;
            if (m_stopping || result == PrintResult::Stopped) {
                // Printed again at the next start, from its stored record.
                SetJobStatus(done, status & ~(JOB_STATUS_RESTART | JOB_STATUS_SETTABLE));
            } else {
                Printer* printer = PrinterById(done.printerId);
                const bool keep =
                    printer != nullptr && (printer->record.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS) != 0;
                const AfterPrint after = OutcomeAfterPrint(status, result == PrintResult::Failed, keep);
                if (after == AfterPrint::Remove && done.spooling) {
                    // Printed (or cancelled) while its client still writes: it
                    // goes once the document is ended.
                    SetJobStatus(done, status | JOB_STATUS_DELETING);
                } else if (after == AfterPrint::Remove) {
                    RemoveJob(run.jobId);
                } else {
                    SetJobStatus(done, status);
                    if (after == AfterPrint::Retry) {
                        done.notBefore = std::chrono::steady_clock::now() + m_options.retryPause;
                    }
                    if (after == AfterPrint::Keep) SaveJob(done);
                }
            }
        }
        m_changed.notify_all();
    }
    HANDLE handle = std::exchange(port.monitorHandle, nullptr);
    std::shared_ptr<MonitorLibrary> library = port.library;
    lock.unlock();
    if (handle != nullptr) {
        Note("ClosePort " + portName);
        (void)GuardedMonitorCall("ClosePort", [&] { return library->Table().pfnClosePort(handle); });
    }
    lock.lock();
    --m_runningPorts;
    m_changed.notify_all();
}

SpoolerEngine::PrintResult SpoolerEngine::PrintJob(const Port& port, const std::shared_ptr<MonitorLibrary>& library,
                                                   HANDLE handle, const PrintRun& run, std::vector<BYTE>& buffer,
                                                   std::stop_token stop) {
    const MONITOR& table = library->Table();
    const DWORD jobId = run.jobId;
    const std::string portName = port.record.portName;
    std::u16string printerName = Utf8ToUtf16(run.printerName);
    std::u16string document = Utf8ToUtf16(run.document);
    std::u16string datatype = Utf8ToUtf16(run.datatype);
    DOC_INFO_1W docInfo{document.data(), nullptr, datatype.data()};
    Note("StartDocPort " + std::to_string(jobId));
    // No time-out: a monitor may keep StartDocPort for as long as its print
    // server is away, until it sees the job cancelled.
    if (const DWORD error = GuardedMonitorCall("StartDocPort", [&] {
            return table.pfnStartDocPort(handle, printerName.data(), jobId, 1, reinterpret_cast<LPBYTE>(&docInfo));
        });
        error != ERROR_SUCCESS) {
        SpoolerLog("SpoolerEngine::PrintJob - StartDocPort on " + portName + " failed for job " +
                   std::to_string(jobId) + ", error " + std::to_string(error));
        return PrintResult::Failed;
    }
    if (buffer.size() != m_options.portBufferSize) buffer.assign(m_options.portBufferSize, 0);
    bool failed = false;
    bool feeding = true;
    std::uint64_t offset = 0;
    std::uint64_t wakeSeen = 0;
    while (feeding && !failed && !stop.stop_requested()) {
        if (JobStopsFeeding(jobId)) break;  // the monitor drops the rest anyway
        {
            // A paused job holds its port, as on Windows.
            std::unique_lock lock(m_mutex);
            const auto paused = [&] {
                const auto found = m_jobs.find(jobId);
                return found != m_jobs.end() && (found->second.record.status & JOB_STATUS_PAUSED) != 0 &&
                       (found->second.record.status & (JOB_STATUS_DELETING | JOB_STATUS_RESTART)) == 0 &&
                       !m_stopping;
            };
            if (paused()) {
                m_changed.wait_for(lock, stop, std::chrono::seconds(1), [&] { return !paused(); });
                continue;
            }
        }
        const SpoolFile::Extent extent = run.file->Current();
        if (extent.size <= offset) {
            if (extent.complete) break;
            run.file->WaitBeyond(offset, wakeSeen, stop);
            continue;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), extent.size - offset));
        const long long got = run.file->Read(offset, buffer.data(), want);
        if (got <= 0) {
            SpoolerLog("SpoolerEngine::PrintJob - cannot read the document of job " + std::to_string(jobId));
            failed = true;
            break;
        }
        const auto size = static_cast<std::size_t>(got);
        std::size_t fed = 0;
        while (fed < size) {
            DWORD written = 0;
            const DWORD error = GuardedMonitorCall("WritePort", [&] {
                return table.pfnWritePort(handle, buffer.data() + fed, static_cast<DWORD>(size - fed), &written);
            });
            if (error != ERROR_SUCCESS) {
                SpoolerLog("SpoolerEngine::PrintJob - WritePort on " + portName + " failed for job " +
                           std::to_string(jobId) + ", error " + std::to_string(error));
                failed = true;
                break;
            }
            fed += std::min<std::size_t>(written, size - fed);
            if (fed == size) break;
            // A partial count: the rest is fed again, unless the job ended.
            if (JobStopsFeeding(jobId) || stop.stop_requested()) {
                feeding = false;
                break;
            }
            if (written == 0) {
                std::unique_lock lock(m_mutex);
                m_changed.wait_for(lock, stop, std::chrono::milliseconds(10), [] { return false; });
            }
        }
        offset += fed;
    }
    Note("EndDocPort " + std::to_string(jobId));
    const DWORD ended = GuardedMonitorCall("EndDocPort", [&] { return table.pfnEndDocPort(handle); });
    if (ended != ERROR_SUCCESS) {
        SpoolerLog("SpoolerEngine::PrintJob - EndDocPort on " + portName + " failed for job " + std::to_string(jobId) +
                   ", error " + std::to_string(ended));
        failed = true;
    }
    if (stop.stop_requested()) return PrintResult::Stopped;
    return failed ? PrintResult::Failed : PrintResult::Done;
}

}  // namespace platform::spooler
