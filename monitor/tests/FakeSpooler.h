#pragma once
// A spooler for the monitor's tests, bound as this process's spooler so
// the monitor's winspool calls reach it: printers with their port lists and
// status words, jobs with their status bits and texts, other monitors'
// ports, and a log of what the monitor asked. Job commands follow the
// spooler's rules (CANCEL makes a printing job DELETING, RESTART sets
// RESTART, SENT_TO_PRINTER marks it printed; SetJob level 1 changes only
// the monitor-settable bits). Any thread may call; tests wait on it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/spooler/SpoolerService.h"

namespace velkmon::testing {

// Answers every operation with ERROR_NOT_SUPPORTED; the fake overrides
// the ones the monitor uses.
class UnsupportedSpooler : public platform::spooler::SpoolerService {
public:
#define VELKMON_UNSUPPORTED(name, in, out)                                                                  \
    DWORD name(const platform::spooler::Caller&, const platform::spooler::in&, platform::spooler::out&) \
        override {                                                                                          \
        return ERROR_NOT_SUPPORTED;                                                                         \
    }
    QUILLON_SPOOLER_OPERATIONS(VELKMON_UNSUPPORTED)
#undef VELKMON_UNSUPPORTED
};

struct FakeJob {
    std::string printer;
    std::string document;
    DWORD status = 0;
    std::optional<std::string> statusText;
    std::vector<DWORD> commands;            // SetJob level 0, in order
    std::vector<DWORD> requestedStatuses;   // SetJob level 1, as the monitor asked
};

class FakeSpooler final : public UnsupportedSpooler {
public:
    FakeSpooler();
    ~FakeSpooler() override;

    void AddPrinter(const std::string& name, const std::string& ports);
    void AddJob(DWORD jobId, const std::string& printer, const std::string& document, DWORD status = 0);
    void RemoveJob(DWORD jobId);
    void SetJobStatus(DWORD jobId, DWORD status, std::optional<std::string> text = std::nullopt);
    void SetOtherPorts(std::vector<std::string> ports);
    // Refuses the next opens of a printer (ERROR_ACCESS_DENIED).
    void RefuseOpens(bool refuse);
    // Refuses SetJob with this command (ERROR_ACCESS_DENIED).
    void RefuseCommand(DWORD command);
    // Runs inside EnumPrinters (without the fake's lock), as a spooler
    // thread that needs something of the monitor at that moment would.
    void OnEnumPrinters(std::function<void()> hook);

    FakeJob Job(DWORD jobId);
    std::vector<DWORD> PrinterStatuses(const std::string& printer);
    int EnumPrintersCalls();
    int GetJobCalls();
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    DWORD OpenPrinter(const platform::spooler::Caller&, const platform::spooler::OpenPrinterIn& in,
                      platform::spooler::HandleOut& out) override;
    DWORD ClosePrinter(const platform::spooler::Caller&, const platform::spooler::HandleIn& in,
                       platform::spooler::EmptyOut&) override;
    DWORD SetPrinter(const platform::spooler::Caller&, const platform::spooler::SetPrinterIn& in,
                     platform::spooler::EmptyOut&) override;
    DWORD EnumPrinters(const platform::spooler::Caller&, const platform::spooler::EnumPrintersIn& in,
                       platform::spooler::PrintersOut& out) override;
    DWORD EnumPorts(const platform::spooler::Caller&, const platform::spooler::EmptyIn&,
                    platform::spooler::PortsOut& out) override;
    DWORD GetJob(const platform::spooler::Caller&, const platform::spooler::JobIn& in,
                 platform::spooler::JobOut& out) override;
    DWORD SetJob(const platform::spooler::Caller&, const platform::spooler::SetJobIn& in,
                 platform::spooler::EmptyOut&) override;

private:
    struct Printer {
        std::string ports;
        std::vector<DWORD> statuses;
    };
    std::mutex m_mutex;  // guards everything below, for the monitor's threads and the test
    std::condition_variable m_changed;
    std::map<std::string, Printer> m_printers;
    std::map<DWORD, FakeJob> m_jobs;
    std::map<platform::spooler::HandleId, std::string> m_handles;
    platform::spooler::HandleId m_nextHandle = 100;
    std::vector<std::string> m_otherPorts;
    bool m_refuseOpens = false;
    std::optional<DWORD> m_refusedCommand;
    std::function<void()> m_enumPrintersHook;
    int m_enumPrintersCalls = 0;
    int m_getJobCalls = 0;
};

}  // namespace velkmon::testing
