#include "tools/simulator/LprModule.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace simulator {
namespace {

// Queue names go into job lines and come from the configuration: printable
// ASCII without blanks, as RFC 1179 clients send them.
bool IsQueueName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

}  // namespace

bool LprSettingsOf(const PrintServer& server, LprServerSettings& out, std::string& why) {
    LprServerSettings settings;
    for (std::size_t i = 0; i < server.ports.size(); ++i) settings.queues.insert("lp" + std::to_string(i + 1));
    for (const auto& [key, value] : server.settings) {
        if (key.rfind("lpr.", 0) != 0) continue;
        const std::string name = key.substr(4);
        if (name == "queues" || name == "refuse-queue") {
            const auto words = SettingWords(value);
            std::set<std::string> queues;
            for (const auto& word : words) {
                if (word == "*" && name == "queues" && words.size() == 1) continue;  // any queue
                if (word == "*") {
                    why = key + ": * stands alone";
                    return false;
                }
                if (!IsQueueName(word)) {
                    why = "bad queue name in " + key + ": " + word;
                    return false;
                }
                queues.insert(word);
            }
            if (words.empty()) {
                why = key + " needs a queue name (or * for any)";
                return false;
            }
            (name == "queues" ? settings.queues : settings.refusedQueues) = std::move(queues);
        } else if (name == "idle-drop-ms") {
            unsigned long long ms = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || ms == 0 ||
                ms > 86400000ull) {
                why = "bad " + key + " (1 to 86400000): " + value;
                return false;
            }
            settings.idleDrop = std::chrono::milliseconds(ms);
        } else if (name.rfind("ack.", 0) == 0) {
            const auto point = lpr::AckPointNamed(name.substr(4));
            const auto answer = lpr::AnswerNamed(value);
            if (!point) {
                why = "unknown point in " + key +
                      " (job, control-subcommand, control-file, data-subcommand, data-file)";
                return false;
            }
            if (!answer) {
                why = "bad " + key + " (0-255, silence or close): " + value;
                return false;
            }
            settings.answers[*point] = *answer;
        } else {
            why = "unknown setting " + key;
            return false;
        }
    }
    out = std::move(settings);
    return true;
}

LprModule::LprModule(const SimulatorConfig& config, ServerTable& servers) : m_config(config), m_servers(servers) {}

LprModule::~LprModule() { Stop(); }

bool LprModule::ReadSettings(std::string& error) {
    std::vector<LprServerSettings> settings(m_config.servers.size());
    for (std::size_t i = 0; i < m_config.servers.size(); ++i) {
        std::string why;
        if (!LprSettingsOf(m_config.servers[i], settings[i], why)) {
            error = "server " + m_config.servers[i].serialNumber + ": " + why;
            return false;
        }
    }
    m_settings = std::move(settings);
    return true;
}

bool LprModule::Start(std::string& error) {
    Stop();
    if (!ReadSettings(error)) return false;
    lpr::LpdOptions options;
    options.address = "0.0.0.0";
    options.port = m_config.lpdPort;
    options.jobsDir = m_config.jobsDir;
    options.limits.readTimeout = kIdleLimit;
    options.limits.retain = false;  // a long run must not grow with its jobs
    auto peer = std::make_unique<lpr::LpdPeer>(options);
    peer->SetAdmission([this](const sockaddr_in& local) { return Admit(local); });
    peer->SetJobHook([](const lpr::ReceivedJob& job) {
        // One call, so the line stays whole beside the other modules' lines.
        std::printf("printserver-sim: %s\n", JobLine(job).c_str());
        std::fflush(stdout);
    });
    if (!peer->Start(error)) {
        error = "port " + std::to_string(m_config.lpdPort) + ": " + error;
        return false;
    }
    m_peer = std::move(peer);
    return true;
}

void LprModule::Stop() {
    if (m_peer) m_peer->Stop();
    m_peer.reset();
}

std::optional<lpr::LpdAdmission> LprModule::Admit(const sockaddr_in& local) const {
    const auto index = m_servers.IndexAt(local.sin_addr);
    if (!index || *index >= m_settings.size()) return std::nullopt;
    const PrintServer& server = m_servers.Server(*index);
    if (server.misbehaviour.silent) return std::nullopt;
    const LprServerSettings& settings = m_settings[*index];
    lpr::LpdAdmission admission;
    admission.label = server.serialNumber;
    admission.queues = settings.queues;
    admission.refusedQueues = settings.refusedQueues;
    admission.idleDrop = settings.idleDrop;
    admission.filePrefix = "lpr-" + server.serialNumber + "-";
    admission.fixedAnswers = settings.answers;
    return admission;
}

std::string LprModule::JobLine(const lpr::ReceivedJob& job) {
    // A server that takes any queue may get one with blanks or control
    // bytes; the line stays one line of words.
    std::string queue = job.queue;
    for (char& c : queue) {
        if (c <= ' ' || c >= 0x7F) c = '?';
    }
    return "lpr job " + job.label + " queue=" + queue + " bytes=" + std::to_string(job.dataBytes) +
           " file=" + (job.file.empty() ? std::string("none") : job.file);
}

}  // namespace simulator
