#include "tools/simulator/SimulatedLan.h"

#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/testing/BuildTree.h"

namespace simlan {

std::unique_ptr<SimulatedLan> SimulatedLan::Create(const std::string& label, const Options& options,
                                                   std::string& error) {
    std::unique_ptr<SimulatedLan> lan(new SimulatedLan());
    lan->m_lab = std::make_unique<netns::Lab>(label);
    lan->m_simulator = lan->m_lab->AddNamespace("simulator");
    lan->m_client = lan->m_lab->AddNamespace("client");
    if (lan->m_simulator == nullptr || lan->m_client == nullptr) {
        error = "cannot make the namespaces";
        return nullptr;
    }
    if (!lan->m_lab->Link(*lan->m_simulator, "veth0", "10.77.0.1/16", *lan->m_client, "veth0",
                          std::string(kClientAddress) + "/16")) {
        error = "cannot link the namespaces";
        return nullptr;
    }
    std::vector<std::string> clientExtra;
    for (const auto& a : options.extraClientAddresses) clientExtra.push_back(a + "/16");
    if (!clientExtra.empty() && !lan->m_lab->AddAddresses(*lan->m_client, "veth0", clientExtra)) {
        error = "cannot add client addresses";
        return nullptr;
    }
    if (options.startSimulator && !lan->StartSimulator(options, error)) return nullptr;
    return lan;
}

SimulatedLan::~SimulatedLan() {
    StopSimulator();
    if (!m_configPath.empty()) ::unlink(m_configPath.c_str());
}

std::string SimulatedLan::ServerAddress(std::size_t index) {
    in_addr first{};
    inet_pton(AF_INET, kFirstServerAddress, &first);
    in_addr address{htonl(ntohl(first.s_addr) + static_cast<std::uint32_t>(index))};
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &address, text, sizeof text);
}

bool SimulatedLan::StartSimulator(const Options& options, std::string& error) {
    StopSimulator();
    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < options.servers; ++i) wanted.push_back(ServerAddress(i));
    wanted.insert(wanted.end(), options.configAddresses.begin(), options.configAddresses.end());
    std::vector<std::string> missing;
    for (const auto& address : wanted) {
        if (std::find(m_addedAddresses.begin(), m_addedAddresses.end(), address) != m_addedAddresses.end()) continue;
        missing.push_back(address + "/16");
        m_addedAddresses.push_back(address);
    }
    if (!missing.empty() && !m_lab->AddAddresses(*m_simulator, "veth0", missing)) {
        error = "cannot add the servers' addresses";
        return false;
    }
    std::vector<std::string> argv{platform::testing::BuildProgram("printserver-sim").string(), "--address-interface",
                                  "veth0"};
    if (options.servers > 0) {
        argv.insert(argv.end(), {"--servers", std::to_string(options.servers), "--first-address", kFirstServerAddress});
    }
    if (!options.misbehave.empty()) argv.insert(argv.end(), {"--misbehave", options.misbehave});
    if (!options.configText.empty()) {
        if (m_configPath.empty()) {
            char path[] = "/tmp/quillon-sim-XXXXXX";
            const int fd = ::mkstemp(path);
            if (fd < 0) {
                error = "cannot write the configuration";
                return false;
            }
            ::close(fd);
            m_configPath = path;
        }
        std::ofstream(m_configPath) << options.configText;
        argv.insert(argv.end(), {"--config", m_configPath});
    }
    m_process.reset();
    if (auto started = m_simulator->Start(argv)) m_process.emplace(std::move(*started));
    if (!m_process) {
        error = "cannot start " + argv[0];
        return false;
    }
    if (!m_process->WaitForOutput("ready", std::chrono::seconds(20))) {
        error = "the simulator did not start: " + m_process->Output();
        m_process.reset();
        return false;
    }
    return true;
}

void SimulatedLan::StopSimulator() {
    if (m_process) m_process->Signal(SIGTERM, std::chrono::seconds(10));
    m_process.reset();
}

std::string SimulatedLan::SimulatorOutput() const { return m_process ? m_process->Output() : std::string(); }

bool SimulatedLan::WaitForSimulatorOutput(const std::string& text, std::chrono::milliseconds timeout) {
    return m_process && m_process->WaitForOutput(text, timeout);
}

}  // namespace simlan
