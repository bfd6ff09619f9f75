#pragma once
// What every transport shares: the done, succeeded and abort flags, one
// worker thread per operation, and the rules the frame relies on: a new
// operation first joins the worker of the previous one; Abort wakes the
// worker (the transport breaks its connection, the worker's stop token ends
// its sleeps) and joins it before it returns; a worker that throws still
// reports done, unsuccessful.
//
// The flags are written by the worker and read by the spooler's thread:
// done is stored with release order after everything the worker produced
// (the written or read count), and read with acquire order.

#include <atomic>
#include <functional>
#include <stop_token>
#include <string>

#include "monitor/PortInterface.h"
#include "platform/kernel/Thread.h"
#include "platform/win/Clock.h"

namespace velkmon {

class AsyncTransport : public PortInterface {
public:
    bool IsDone() const override { return m_done.load(std::memory_order_acquire); }
    bool Succeeded() const override { return m_succeeded.load(std::memory_order_acquire); }
    std::stop_token DoneToken() const override { return m_doneSignal.get_token(); }
    void Abort() override;
    void SetPort(Port* port) override;
    bool GetPrinterData(DWORD controlId, const char16_t* valueName, const char16_t* inBuffer, DWORD inSize,
                        char16_t* outBuffer, DWORD outSize, DWORD* returned) override;

protected:
    // `className` names the transport in the workers' failure lines.
    explicit AsyncTransport(std::string className);
    // Derived classes call StopWorker in their destructor, before the
    // members their workers use are destroyed.
    ~AsyncTransport() override;

    using Work = std::function<bool(std::stop_token)>;
    // Clears the flags and runs `work` on a new worker; its result is the
    // success flag. `threadName` ends the failure line ("StartDocThread").
    // False (and done, unsuccessful) when no worker could be started.
    bool StartOperation(const char* threadName, Work work);
    // Finishes an operation without a worker.
    void FinishNow(bool succeeded);
    void StopWorker();
    // Wakes a worker blocked on the connection; called by Abort from the
    // spooler's thread while the worker may run.
    virtual void BreakConnection() = 0;

    bool AbortRequested() const { return m_abort.load(std::memory_order_acquire); }
    void RequestAbort() { m_abort.store(true, std::memory_order_release); }
    Port* OwningPort() const { return m_port; }
    // The clock of the owning port's monitor (the default clock without).
    platform::Clock& TransportClock() const;

private:
    void Reset();

    std::string m_className;
    Port* m_port = nullptr;
    std::atomic<bool> m_done{true};
    std::atomic<bool> m_succeeded{true};
    std::atomic<bool> m_abort{false};
    std::stop_source m_doneSignal;  // replaced by the spooler's thread only, between operations
    platform::Thread m_worker;
};

// The memory-failure and other-failure reports of the exports and workers:
// the log line and the message box.
void ReportMemoryFailure();
void ReportOtherFailure();

}  // namespace velkmon
