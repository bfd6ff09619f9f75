#include "monitor/tests/FakeSpooler.h"

#include "platform/spooler/WinSpool.h"

namespace velkmon::testing {

using namespace platform::spooler;

FakeSpooler::FakeSpooler() { BindSpooler(this); }

FakeSpooler::~FakeSpooler() { BindSpooler(nullptr); }

void FakeSpooler::AddPrinter(const std::string& name, const std::string& ports) {
    std::lock_guard lock(m_mutex);
    m_printers[name].ports = ports;
}

void FakeSpooler::AddJob(DWORD jobId, const std::string& printer, const std::string& document, DWORD status) {
    std::lock_guard lock(m_mutex);
    FakeJob job;
    job.printer = printer;
    job.document = document;
    job.status = status;
    m_jobs[jobId] = job;
}

void FakeSpooler::RemoveJob(DWORD jobId) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.erase(jobId);
    }
    m_changed.notify_all();
}

void FakeSpooler::SetJobStatus(DWORD jobId, DWORD status, std::optional<std::string> text) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs[jobId].status = status;
        m_jobs[jobId].statusText = std::move(text);
    }
    m_changed.notify_all();
}

void FakeSpooler::SetOtherPorts(std::vector<std::string> ports) {
    std::lock_guard lock(m_mutex);
    m_otherPorts = std::move(ports);
}

void FakeSpooler::RefuseOpens(bool refuse) {
    std::lock_guard lock(m_mutex);
    m_refuseOpens = refuse;
}

void FakeSpooler::RefuseCommand(DWORD command) {
    std::lock_guard lock(m_mutex);
    m_refusedCommand = command;
}

void FakeSpooler::OnEnumPrinters(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_enumPrintersHook = std::move(hook);
}

FakeJob FakeSpooler::Job(DWORD jobId) {
    std::lock_guard lock(m_mutex);
    const auto at = m_jobs.find(jobId);
    return at == m_jobs.end() ? FakeJob{} : at->second;
}

std::vector<DWORD> FakeSpooler::PrinterStatuses(const std::string& printer) {
    std::lock_guard lock(m_mutex);
    return m_printers[printer].statuses;
}

int FakeSpooler::EnumPrintersCalls() {
    std::lock_guard lock(m_mutex);
    return m_enumPrintersCalls;
}

int FakeSpooler::GetJobCalls() {
    std::lock_guard lock(m_mutex);
    return m_getJobCalls;
}

bool FakeSpooler::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    while (true) {
        lock.unlock();
        if (condition()) return true;
        lock.lock();
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            lock.unlock();
            return condition();
        }
    }
}

DWORD FakeSpooler::OpenPrinter(const Caller&, const OpenPrinterIn& in, HandleOut& out) {
    std::lock_guard lock(m_mutex);
    if (m_refuseOpens) return ERROR_ACCESS_DENIED;
    if (m_printers.find(in.name) == m_printers.end()) return ERROR_INVALID_PRINTER_NAME;
    out.handle = ++m_nextHandle;
    m_handles[out.handle] = in.name;
    return ERROR_SUCCESS;
}

DWORD FakeSpooler::ClosePrinter(const Caller&, const HandleIn& in, EmptyOut&) {
    std::lock_guard lock(m_mutex);
    return m_handles.erase(in.handle) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

DWORD FakeSpooler::SetPrinter(const Caller&, const SetPrinterIn& in, EmptyOut&) {
    {
        std::lock_guard lock(m_mutex);
        const auto handle = m_handles.find(in.handle);
        if (handle == m_handles.end()) return ERROR_INVALID_HANDLE;
        if (in.level != 0 || in.command != PRINTER_CONTROL_SET_STATUS) return ERROR_NOT_SUPPORTED;
        m_printers[handle->second].statuses.push_back(in.statusWord);
    }
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

DWORD FakeSpooler::EnumPrinters(const Caller&, const EnumPrintersIn&, PrintersOut& out) {
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        ++m_enumPrintersCalls;
        hook = m_enumPrintersHook;
    }
    if (hook) hook();
    std::lock_guard lock(m_mutex);
    for (const auto& [name, printer] : m_printers) {
        PrinterRecord record;
        record.printerName = name;
        record.portName = printer.ports;
        record.status = printer.statuses.empty() ? 0 : printer.statuses.back();
        out.printers.push_back(record);
    }
    return ERROR_SUCCESS;
}

DWORD FakeSpooler::EnumPorts(const Caller&, const EmptyIn&, PortsOut& out) {
    std::lock_guard lock(m_mutex);
    for (const auto& name : m_otherPorts) out.ports.push_back(PortRecord{name, "Other Monitor", "", 0});
    return ERROR_SUCCESS;
}

DWORD FakeSpooler::GetJob(const Caller&, const JobIn& in, JobOut& out) {
    std::lock_guard lock(m_mutex);
    ++m_getJobCalls;
    if (m_handles.find(in.handle) == m_handles.end()) return ERROR_INVALID_HANDLE;
    const auto at = m_jobs.find(in.jobId);
    if (at == m_jobs.end()) return ERROR_INVALID_PARAMETER;
    out.job.jobId = in.jobId;
    out.job.printerName = at->second.printer;
    out.job.document = at->second.document;
    out.job.status = at->second.status;
    out.job.statusText = at->second.statusText;
    return ERROR_SUCCESS;
}

DWORD FakeSpooler::SetJob(const Caller&, const SetJobIn& in, EmptyOut&) {
    {
        std::lock_guard lock(m_mutex);
        if (m_handles.find(in.handle) == m_handles.end()) return ERROR_INVALID_HANDLE;
        const auto at = m_jobs.find(in.jobId);
        if (at == m_jobs.end()) return ERROR_INVALID_PARAMETER;
        FakeJob& job = at->second;
        if (in.level == 1) {
            job.requestedStatuses.push_back(in.job.status);
            job.status = (job.status & ~JOB_STATUS_SETTABLE) | (in.job.status & JOB_STATUS_SETTABLE);
            job.statusText = in.job.statusText;
        } else {
            if (m_refusedCommand && *m_refusedCommand == in.command) return ERROR_ACCESS_DENIED;
            job.commands.push_back(in.command);
            switch (in.command) {
                case JOB_CONTROL_CANCEL:
                case JOB_CONTROL_DELETE: job.status |= JOB_STATUS_DELETING; break;
                case JOB_CONTROL_RESTART: job.status |= JOB_STATUS_RESTART; break;
                case JOB_CONTROL_SENT_TO_PRINTER: job.status |= JOB_STATUS_PRINTED; break;
                default: break;
            }
        }
    }
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

}  // namespace velkmon::testing
