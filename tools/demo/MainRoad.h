#pragma once
// The suite's main road so far, step by step, for a person to watch and a
// test to check: a private machine root; a private simulated LAN whose
// print servers printserver-sim plays (SLP, SNMP, RAW); spoolerd with the
// port monitor in the client's namespace, so the monitor's connections
// reach the simulated servers; the Fenmark search through the engine's
// search sink; the first found port installed as a printer by
// AvailablePrinter::InstallPrinter (the port hand-off under
// "AddPortMutex"); MyPrinter's test page, until the simulated server has
// it as a file. Each step prints one line of what it did, beginning
// "main-road: <step>: "; a failing step says why and the road stops there.
// What the road made (processes, namespaces, the machine root) is removed
// on every path, and every wait has a time-out.
//
// One thread runs the road; `stopRequested` (polled) ends it early.
// Needs root for the namespaces.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class AvailablePrinter;
namespace netns {
class ChildProcess;
}
namespace simlan {
class SimulatedLan;
}

namespace mainroad {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNeedsRoot = 77;  // also CTest's skip code for it
inline constexpr int kExitInterrupted = 130;

// One printer port as the search reported it, after the found-printers
// page's rules (serial number without dots, "9900" in the identifier
// written "LPT1" and so on).
struct FoundPort {
    std::string identifier, manufacturer, model, printerInfo, location, servicePerson, printServerName,
        serialNumber, mediaSupported, ipAddress, dnsName, tcpPort;
    int first = 0, second = 0, duplex = -1, unused = -1, stapler = -1;
};

class MainRoad {
public:
    struct Options {
        bool keepRoot = false;  // leave the machine root (and the received job) for a look
        const std::atomic<bool>* stopRequested = nullptr;
    };
    MainRoad(Options options, std::ostream& out);
    ~MainRoad();
    MainRoad(const MainRoad&) = delete;
    MainRoad& operator=(const MainRoad&) = delete;

    // kExitDone when every step did what it should, kExitFailed or
    // kExitInterrupted otherwise; cleans up before it returns.
    int Run();

private:
    bool PrepareMachineRoot();
    bool MakeNetwork();
    bool StartSimulator();
    bool StartSpooler();
    bool Search();
    bool Install();
    bool PrintTestPage();
    void CleanUp();

    bool Stopped() const;
    void Say(const std::string& step, const std::string& text);
    bool Fail(const std::string& step, const std::string& why);

    Options m_options;
    std::ostream& m_out;
    std::filesystem::path m_root;
    std::filesystem::path m_jobs;
    std::unique_ptr<simlan::SimulatedLan> m_lan;
    std::unique_ptr<netns::ChildProcess> m_spooler;
    std::vector<FoundPort> m_found;
    std::unique_ptr<AvailablePrinter> m_available;  // the installed found port
    std::string m_printer;     // the installed printer's name
    std::string m_port;        // its spooler port
    bool m_languageLoaded = false;
    bool m_cleanedUp = false;
};

}  // namespace mainroad
