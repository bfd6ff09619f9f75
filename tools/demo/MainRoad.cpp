#include "tools/demo/MainRoad.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/AvailablePrinter.h"
#include "engine/MyPrinter.h"
#include "engine/Printer.h"
#include "engine/search/FenmarkClient.h"
#include "platform/registry/Registry.h"
#include "platform/resources/LanguageBundles.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/spooler/WinSpool.h"
#include "platform/testing/BuildTree.h"
#include "platform/win/MachineRoot.h"
#include "resources/ResourceIds.h"
#include "support/LanguageHelp.h"
#include "support/LanguageString.h"
#include "support/MachineSetup.h"
#include "support/RegistryHelper.h"
#include "tools/demo/TestPageCheck.h"
#include "tools/netns/ChildProcess.h"
#include "tools/simulator-raw/PrintClient.h"
#include "tools/simulator/SimulatedLan.h"

namespace mainroad {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMonitorKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\VELK Port";
constexpr const char* kPrintMonitorKey = "Software\\Velk Communications\\PrintMonitor";
constexpr const char* kDriverName = "Velk RAW Driver";
constexpr auto kStartWait = 20s;     // a program to say it is ready
constexpr auto kJobWait = 60s;       // the test page to reach the simulated server
constexpr auto kStopWait = 10s;      // spoolerd to end after SIGTERM
constexpr auto kWaitSlice = 250ms;   // how often a long wait looks at the stop request

struct SimulatedServer {
    const char* serial;
    const char* address;
    const char* name;
    const char* ports;
    const char* extra;  // more lines of its section
};
const SimulatedServer kServers[] = {
    {"0080A3000001", "10.77.1.1", "Front office", "9900 9901 9902",
     "port.9900.printer-location = Front desk\nport.9901.printer-location = Front hall\n"
     "port.9902.printer-location = Front store\n"},
    {"0080A3000002", "10.77.1.2", "Lab", "9900 9901",
     "port.9900.printer-location = Lab bench\nport.9901.printer-location = Lab shelf\n"},
};

// Stands in for the found-printers page: takes each port the search
// reports with the page's rules and keeps it.
class FoundPortsPage final : public FoundPrintersReceiver {
public:
    void AddSLPPrinter(std::string identifier, std::string manufacturer, std::string model, std::string printerInfo,
                       std::string location, std::string servicePerson, std::string printServerName,
                       std::string serialNumber, std::string mediaSupported, std::string ipAddress,
                       std::string dnsName, std::string tcpPort, int first, int second, int duplex, int unused,
                       int stapler, int /*entryKind*/) override {
        std::erase(serialNumber, '.');
        // The page writes the port numbers of its identifiers as the
        // printer's connectors.
        const std::size_t underscore = identifier.rfind('_');
        if (underscore != std::string::npos) {
            const std::string port = identifier.substr(underscore + 1);
            const char* connector = port == "9900" ? "LPT1" : port == "9901" ? "COM1" : port == "9902" ? "LPT2" : nullptr;
            if (connector != nullptr) identifier = identifier.substr(0, underscore + 1) + connector;
        }
        ports.push_back({std::move(identifier), std::move(manufacturer), std::move(model), std::move(printerInfo),
                         std::move(location), std::move(servicePerson), std::move(printServerName),
                         std::move(serialNumber), std::move(mediaSupported), std::move(ipAddress), std::move(dnsName),
                         std::move(tcpPort), first, second, duplex, unused, stapler});
    }
    void NoMorePrinters() override { ended = true; }

    std::vector<FoundPort> ports;  // the search's thread only, read after it
    bool ended = false;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The spooler port of printer `name`, or empty.
std::string PrinterPort(const std::string& name) {
    HANDLE handle = nullptr;
    if (!OpenPrinter(name.c_str(), &handle, nullptr)) return {};
    DWORD needed = 0;
    (void)GetPrinter(handle, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed == 0 ? 1 : needed);
    std::string port;
    if (needed != 0 && GetPrinter(handle, 2, buffer.data(), needed, &needed)) {
        const auto* record = reinterpret_cast<const PRINTER_INFO_2*>(buffer.data());
        if (record->pPortName != nullptr) port = record->pPortName;
    }
    ClosePrinter(handle);
    return port;
}

bool WriteMachineString(const std::string& key, const std::string& name, const std::string& value) {
    return RegistryHelper::WriteString(key, name, value, HKEY_LOCAL_MACHINE, UseRoot::No) != RegistryHelper::kWriteFailed;
}

// The simulator's line for a job of `serial` on `port`, without its prefix.
std::optional<std::string> JobLine(const std::string& output, const std::string& serial, const std::string& port) {
    const std::string start = "printserver-sim: raw job " + serial + " port=" + port + " ";
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(start, 0) == 0) return line.substr(std::string("printserver-sim: ").size());
    }
    return std::nullopt;
}

// The value of " name=value" in a line (to the next space or the end).
std::string Field(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    // The file comes last, and a path may hold spaces.
    if (name == "file") {
        std::string value = line.substr(from);
        const std::string reset = " reset";
        if (value.size() > reset.size() && value.compare(value.size() - reset.size(), reset.size(), reset) == 0) {
            value.resize(value.size() - reset.size());
        }
        return value;
    }
    return line.substr(from, line.find(' ', from) - from);
}

}  // namespace

MainRoad::MainRoad(Options options, std::ostream& out) : m_options(options), m_out(out) {}

MainRoad::~MainRoad() { CleanUp(); }

bool MainRoad::Stopped() const { return m_options.stopRequested != nullptr && m_options.stopRequested->load(); }

void MainRoad::Say(const std::string& step, const std::string& text) {
    m_out << "main-road: " << step << ": " << text << std::endl;
}

bool MainRoad::Fail(const std::string& step, const std::string& why) {
    Say(step, "FAILED: " + why);
    return false;
}

int MainRoad::Run() {
    using Step = bool (MainRoad::*)();
    const Step steps[] = {&MainRoad::PrepareMachineRoot, &MainRoad::MakeNetwork, &MainRoad::StartSimulator,
                          &MainRoad::StartSpooler,       &MainRoad::Search,      &MainRoad::Install,
                          &MainRoad::PrintTestPage};
    int result = kExitDone;
    for (const Step step : steps) {
        if (Stopped()) {
            result = kExitInterrupted;
            break;
        }
        if (!(this->*step)()) {
            result = Stopped() ? kExitInterrupted : kExitFailed;
            break;
        }
    }
    if (result == kExitInterrupted) Say("stop", "interrupted, cleaning up");
    CleanUp();
    if (result == kExitDone) m_out << "main-road: done: a print server found by Fenmark was installed as a printer and printed its test page" << std::endl;
    return result;
}

bool MainRoad::PrepareMachineRoot() {
    const std::string step = "machine root";
    std::string pattern = "/tmp/quillon-main-road-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return Fail(step, "cannot make a folder in /tmp");
    m_root = pattern;
    // The programs started later find the same root through the environment.
    ::setenv("QUILLON_ROOT", m_root.c_str(), 1);
    platform::SetMachineRoot(m_root);
    std::error_code made;
    if (!platform::EnsureMachineFolders(made)) return Fail(step, "cannot make its folders: " + made.message());
    std::string error;
    if (!MachineSetup::Install(MachineSetupOptions{}, error)) return Fail(step, error);
    // What the installation writes for the port monitor and the engine.
    const std::string programPath = platform::FolderPath(platform::Folder::ProgramPath).string();
    if (!WriteMachineString(kPrintMonitorKey, "Program Path", programPath) ||
        !WriteMachineString(kPrintMonitorKey, "LangPrefix", std::string(platform::resources::kMonitorLangPrefix)) ||
        !WriteMachineString(std::string(MachineSetup::kSuiteKey), "Monitor Registry Key", kMonitorKey)) {
        return Fail(step, "cannot write the port monitor's installation values");
    }
    if (!LanguageHelp::LoadLanguageAtStartup()) return Fail(step, "the suite's language bundle cannot be loaded");
    m_languageLoaded = true;
    m_jobs = platform::FolderPath(platform::Folder::Temp) / "raw-jobs";
    Say(step, m_root.string() + ", private to this run: the suite's and the port monitor's installation values " +
                  "and the language bundles written, the suite's language loaded");
    return true;
}

bool MainRoad::MakeNetwork() {
    const std::string step = "network";
    simlan::Options options;
    options.startSimulator = false;
    std::string error;
    m_lan = simlan::SimulatedLan::Create("mainroad", options, error);
    if (!m_lan) return Fail(step, error);
    Say(step, "namespaces " + m_lan->Simulator().Name() + " (simulator, 10.77.0.1) and " + m_lan->Client().Name() +
                  " (client, " + simlan::kClientAddress + ") joined by a veth pair; no traffic leaves this machine");
    return true;
}

bool MainRoad::StartSimulator() {
    const std::string step = "simulator";
    simlan::Options options;
    options.servers = 0;
    options.configText = "[simulator]\nmodules = slp, snmp, raw\njobs-dir = " + m_jobs.string() + "\n";
    std::string served;
    for (const auto& server : kServers) {
        options.configText += std::string("[server]\nserial = ") + server.serial + "\naddress = " + server.address +
                              "\nname = " + server.name + "\nports = " + server.ports + "\n" + server.extra;
        options.configAddresses.emplace_back(server.address);
        served += std::string(served.empty() ? "" : ", ") + server.serial + " " + Quoted(server.name) + " at " +
                  server.address + " (ports " + server.ports + ")";
    }
    std::string error;
    if (!m_lan->StartSimulator(options, error)) return Fail(step, error);
    Say(step, "printserver-sim (modules slp, snmp, raw) plays " + std::to_string(std::size(kServers)) +
                  " print servers in the simulator namespace: " + served + "; RAW jobs go to " + m_jobs.string());
    return true;
}

bool MainRoad::StartSpooler() {
    const std::string step = "spooler";
    const std::string program = platform::testing::BuildProgram("spoolerd").string();
    auto started = m_lan->Client().Start({program});
    if (!started) return Fail(step, "cannot start " + program);
    m_spooler = std::make_unique<netns::ChildProcess>(std::move(*started));
    if (!m_spooler->WaitForOutput("spoolerd ready", kStartWait)) {
        return Fail(step, "spoolerd did not get ready: " + m_spooler->Output());
    }
    const std::filesystem::path monitor = rawsink::BuiltMonitorLibrary();
    std::string error;
    if (!rawsink::InstallMonitor(monitor, error) || !rawsink::InstallPlaceholderDriver(kDriverName, error)) {
        return Fail(step, error);
    }
    Say(step, "spoolerd (pid " + std::to_string(m_spooler->Pid()) + ") runs in the client namespace on " +
                  (platform::FolderPath(platform::Folder::Run) / "spooler.sock").string() + ", with the port monitor " +
                  Quoted(rawsink::kMonitorName) + " (" + monitor.string() + ") and the driver " + Quoted(kDriverName));
    return true;
}

bool MainRoad::Search() {
    const std::string step = "search";
    FoundPortsPage page;
    const auto began = std::chrono::steady_clock::now();
    // The search asks the LAN of the client namespace, as the main program
    // of a computer there would.
    const bool ran = m_lan->Client().RunInside([&page] { FenmarkClient(&page).StartSearch(); });
    if (!ran) return Fail(step, "cannot enter the client namespace");
    if (!page.ended) return Fail(step, "Fenmark's search did not end with NoMorePrinters");
    for (const auto& port : page.ports) {
        Say(step, "Fenmark found " + port.identifier + ": " + Quoted(port.model) + " by " + port.manufacturer +
                      " at " + port.ipAddress + ":" + port.tcpPort + ", print server " + Quoted(port.printServerName) +
                      " (" + port.serialNumber + "), location " + Quoted(port.location));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    if (page.ports.empty()) return Fail(step, "Fenmark found no printer port");
    Say(step, std::to_string(page.ports.size()) + " printer ports found in " + std::to_string(took.count()) + " ms");
    m_found = std::move(page.ports);
    return true;
}

bool MainRoad::Install() {
    const std::string step = "install";
    const FoundPort& port = m_found.front();
    m_available = std::make_unique<AvailablePrinter>(
        port.identifier, port.manufacturer, port.model, port.printerInfo, port.location, port.servicePerson,
        port.printServerName, port.serialNumber, "", "", port.mediaSupported, port.ipAddress, port.dnsName,
        port.tcpPort, port.first, port.second, port.duplex, port.unused, port.stapler);
    // The driver the set-up wizard would have chosen.
    m_available->SetTextAttribute(Printer::kDriverName, kDriverName);
    m_printer = m_available->GetAttributeText(Printer::kName);
    char result = 0;
    // Inside the client namespace: the hand-off completes the port's
    // addresses by name resolution, which must ask that network only.
    if (!m_lan->Client().RunInside([&] { result = m_available->InstallPrinter(false, ""); })) {
        return Fail(step, "cannot enter the client namespace");
    }
    if (result != AvailablePrinter::kInstalled) {
        return Fail(step, "AvailablePrinter::InstallPrinter answered '" + std::string(1, result) + "' for " +
                              Quoted(m_printer));
    }
    m_port = PrinterPort(m_printer);
    if (m_port.empty()) return Fail(step, "the spooler has no port for " + Quoted(m_printer));
    std::string ip;
    std::string dns;
    std::string portName;
    std::string interfaceName;
    std::string serial;
    Printer::ReadPortSettings(m_port, ip, dns, portName, interfaceName, serial);
    if (portName != port.tcpPort || serial != port.serialNumber) {
        return Fail(step, "the port monitor's port " + Quoted(m_port) + " is " + ip + ":" + portName + " (" + serial +
                              "), not the found one");
    }
    Say(step, "printer " + Quoted(m_printer) + " installed from " + port.identifier +
                  " by AvailablePrinter::InstallPrinter (result '.'): the port hand-off under \"" +
                  AvailablePrinter::kAddPortMutex + "\" made the port monitor's port " + Quoted(m_port) + ", " +
                  interfaceName + " to " + (dns.empty() ? ip : dns) + " port " + portName + ", serial number " + serial);
    return true;
}

bool MainRoad::PrintTestPage() {
    const std::string step = "test page";
    const FoundPort& port = m_found.front();
    bool printed = false;
    std::string pageText;
    if (!m_lan->Client().RunInside([&] {
            MyPrinter mine(*m_available);
            printed = mine.PrintTestPage();
            pageText = mine.TestPageText();
        })) {
        return Fail(step, "cannot enter the client namespace");
    }
    if (!printed) return Fail(step, "MyPrinter::PrintTestPage failed for " + Quoted(m_printer));
    Say(step, "MyPrinter printed its test page (" + std::to_string(pageText.size()) + " characters of text) to " +
                  Quoted(m_printer) + " through spoolerd and the port monitor");

    const auto deadline = std::chrono::steady_clock::now() + kJobWait;
    const std::string wanted = "raw job " + port.serialNumber + " port=" + port.tcpPort + " ";
    bool arrived = false;
    while (!arrived && !Stopped() && std::chrono::steady_clock::now() < deadline) {
        arrived = m_lan->WaitForSimulatorOutput(wanted, kWaitSlice);
    }
    if (!arrived) {
        return Fail(step, Stopped() ? "stopped while waiting for the job"
                                    : "printserver-sim reported no job of " + port.serialNumber + " within " +
                                          std::to_string(kJobWait.count()) + " s");
    }
    const auto line = JobLine(m_lan->SimulatorOutput(), port.serialNumber, port.tcpPort);
    if (!line) return Fail(step, "the simulator's job line cannot be read");
    Say(step, "printserver-sim received it: " + *line);
    if (line->size() >= 6 && line->compare(line->size() - 6, 6, " reset") == 0) {
        return Fail(step, "the job's connection was reset");
    }
    const std::string file = Field(*line, "file");
    std::ifstream in(file, std::ios::binary);
    if (!in) return Fail(step, "cannot read " + file);
    const std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::to_string(received.size()) != Field(*line, "bytes")) {
        return Fail(step, file + " has " + std::to_string(received.size()) + " bytes, the simulator counted " +
                              Field(*line, "bytes"));
    }
    // The device lays the text out on its page (margins, lines cut at the
    // right edge), so the lines are looked for, not the text as a whole.
    const std::pair<UINT, std::string> named[] = {{IDS_TEST_PAGE_PRINTER, m_printer}, {IDS_TEST_PAGE_PORT, m_port}};
    for (const auto& [id, value] : named) {
        std::string line = LanguageString(id);
        const auto placeholders = Placeholders(line);
        if (placeholders.size() != 1) return Fail(step, "test page line " + std::to_string(id) + " has no placeholder");
        line.replace(line.find(placeholders.front()), placeholders.front().size(), value);
        if (received.find(line + "\r\n") == std::string::npos) {
            return Fail(step, file + " lacks the line " + Quoted(line));
        }
    }
    std::vector<std::string> templates{LanguageString(IDS_TEST_PAGE_PROGRAM)};
    for (UINT id = IDS_TEST_PAGE_TIME; id <= IDS_TEST_PAGE_CONFIG_FILE; ++id) templates.push_back(LanguageString(id));
    const PageCheck check = CheckTestPage(templates, received);
    if (check.placeholders == 0) return Fail(step, "the language bundle's test page has no placeholders");
    if (!check.unfilled.empty()) {
        std::string names;
        for (const auto& name : check.unfilled) names += " " + name;
        return Fail(step, "placeholders left unfilled:" + names);
    }
    Say(step, "the received file has " + std::to_string(received.size()) + " bytes, names printer " +
                  Quoted(m_printer) + " on port " + Quoted(m_port) +
                  ", and every placeholder of the test page was filled (" + std::to_string(check.placeholders) +
                  " of " + std::to_string(check.placeholders) + ")");
    return true;
}

void MainRoad::CleanUp() {
    if (m_cleanedUp) return;
    m_cleanedUp = true;
    if (m_root.empty()) return;  // nothing was made
    std::vector<std::string> done;
    m_available.reset();
    if (m_spooler) {
        const auto code = m_spooler->Signal(SIGTERM, kStopWait);
        done.push_back(code ? "spoolerd stopped (exit " + std::to_string(*code) + ")"
                            : std::string("spoolerd killed (it did not stop in time)"));
        m_spooler.reset();  // kills it if it is still there
    }
    if (m_lan) {
        m_lan.reset();
        done.emplace_back("printserver-sim stopped and the namespaces removed");
    }
    if (m_languageLoaded) {
        if (HMODULE bundle = GetResourceModule(); bundle != nullptr) {
            SetResourceModule(nullptr);
            FreeResourceBundle(bundle);
        }
        m_languageLoaded = false;
    }
    platform::ShutdownRegistry();
    if (m_options.keepRoot) {
        done.push_back("machine root kept at " + m_root.string());
    } else {
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
        done.push_back(error ? "machine root " + m_root.string() + " NOT removed: " + error.message()
                             : "machine root removed");
    }
    std::string text;
    for (const auto& part : done) text += (text.empty() ? "" : ", ") + part;
    Say("clean-up", text);
}

}  // namespace mainroad
