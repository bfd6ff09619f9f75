#include "monitor/AsyncTransport.h"

#include <new>
#include <system_error>

#include "monitor/Desktop.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorStrings.h"
#include "monitor/Port.h"
#include "platform/win/Errors.h"
#include "platform/win/LastError.h"

namespace velkmon {

AsyncTransport::AsyncTransport(std::string className) : m_className(std::move(className)) {
    // Idle: done, so a wait on an idle transport ends at once.
    m_doneSignal.request_stop();
}

AsyncTransport::~AsyncTransport() {
    // The derived class has stopped its worker already; this only makes sure.
    m_worker.RequestStop();
    m_worker.Join();
}

void AsyncTransport::SetPort(Port* port) { m_port = port; }

platform::Clock& AsyncTransport::TransportClock() const {
    return m_port != nullptr ? m_port->Clock() : platform::DefaultClock();
}

bool AsyncTransport::GetPrinterData(DWORD, const char16_t*, const char16_t*, DWORD, char16_t*, DWORD, DWORD*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
}

void AsyncTransport::StopWorker() {
    RequestAbort();
    m_worker.RequestStop();
    BreakConnection();
    m_worker.Join();
}

void AsyncTransport::Abort() { StopWorker(); }

void AsyncTransport::Reset() {
    m_abort.store(false, std::memory_order_release);
    m_succeeded.store(false, std::memory_order_release);
    m_done.store(false, std::memory_order_release);
    m_doneSignal = std::stop_source();
}

bool AsyncTransport::StartOperation(const char* threadName, Work work) {
    m_worker.Join();
    Reset();
    std::stop_source signal = m_doneSignal;
    std::string failureLine = m_className + "::" + threadName + " - Other error";
    try {
        m_worker = platform::Thread(
            m_className + "::" + threadName,
            [this, signal, failureLine = std::move(failureLine), work = std::move(work)](std::stop_token stop) mutable {
                bool succeeded = false;
                try {
                    succeeded = work(stop);
                } catch (const std::bad_alloc&) {
                    ReportMemoryFailure();
                } catch (...) {
                    Log(failureLine);
                    ReportOtherFailure();
                }
                m_succeeded.store(succeeded, std::memory_order_release);
                m_done.store(true, std::memory_order_release);
                signal.request_stop();
            });
    } catch (const std::system_error&) {
        FinishNow(false);
        return false;
    }
    return true;
}

void AsyncTransport::FinishNow(bool succeeded) {
    m_worker.Join();
    m_abort.store(false, std::memory_order_release);
    m_succeeded.store(succeeded, std::memory_order_release);
    m_done.store(true, std::memory_order_release);
    m_doneSignal = std::stop_source();
    m_doneSignal.request_stop();
}

void ReportMemoryFailure() {
    Log("Memory Failure");
    ShowMonitorMessage(nullptr, strings::kMemoryFailure, MB_ICONERROR);
}

void ReportOtherFailure() {
    Log("Other Failure");
    ShowMonitorMessage(nullptr, strings::kOtherFailure, MB_ICONERROR);
}

}  // namespace velkmon
