#include "tools/simulator/RawModule.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace simulator {

RawModule::RawModule(const SimulatorConfig& config, ServerTable& servers) : m_config(config), m_servers(servers) {}

RawModule::~RawModule() { Stop(); }

bool RawModule::Start(std::string& error) {
    std::set<std::uint16_t> ports;
    for (const auto& server : m_config.servers) {
        for (const auto& port : server.ports) ports.insert(port.tcpPort);
    }
    for (const std::uint16_t port : ports) {
        auto sink = std::make_unique<rawsink::RawSink>("0.0.0.0", port);
        // Jobs are counted, not kept: a long run must not grow with them.
        sink->SetKeepBytes(false);
        sink->SetAdmission([this, port](const sockaddr_in& local) { return Admit(port, local); });
        sink->SetJobEnded([port](const rawsink::Job& job) {
            // One call, so the line stays whole beside the other modules' lines.
            std::printf("printserver-sim: %s\n", JobLine(port, job).c_str());
            std::fflush(stdout);
        });
        if (!sink->Start(error)) {
            error = "port " + std::to_string(port) + ": " + error;
            Stop();
            return false;
        }
        m_sinks.push_back(std::move(sink));
    }
    return true;
}

void RawModule::Stop() {
    for (auto& sink : m_sinks) sink->Stop();
    m_sinks.clear();
}

std::optional<rawsink::Admission> RawModule::Admit(std::uint16_t port, const sockaddr_in& local) {
    const auto index = m_servers.IndexAt(local.sin_addr);
    if (!index) return std::nullopt;
    const PrintServer& server = m_servers.Server(*index);
    if (server.misbehaviour.silent) return std::nullopt;
    const bool hasPort = std::any_of(server.ports.begin(), server.ports.end(),
                                     [port](const PrinterPort& p) { return p.tcpPort == port; });
    if (!hasPort) return std::nullopt;
    rawsink::Admission admission;
    admission.label = server.serialNumber;
    if (!m_config.jobsDir.empty()) {
        const std::uint64_t number = ++m_jobCount;
        admission.file = std::filesystem::path(m_config.jobsDir) /
                         ("raw-" + server.serialNumber + "-" + std::to_string(port) + "-" + std::to_string(number) + ".bin");
    }
    return admission;
}

std::string RawModule::JobLine(std::uint16_t port, const rawsink::Job& job) {
    return "raw job " + job.label + " port=" + std::to_string(port) + " bytes=" + std::to_string(job.size) +
           " file=" + (job.file.empty() ? std::string("none") : job.file.string()) + (job.reset ? " reset" : "");
}

}  // namespace simulator
