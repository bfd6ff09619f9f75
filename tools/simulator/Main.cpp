// printserver-sim: plays one or many print servers for tests and demos.
// See README.md for the options and the configuration file.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/simulator/ProtocolModule.h"

namespace {

void Usage() {
    std::cerr << "usage: printserver-sim [--config FILE] [--servers N --first-address A [--first-serial HEX]]\n"
                 "                       [--misbehave LIST] [--slp-port P] [--snmp-port P] [--lpd-port P]\n"
                 "                       [--mtu BYTES] [--modules LIST] [--address-interface NAME] [--jobs-dir DIR]\n";
}

bool ParseNumber(const char* text, unsigned long long& out, int base = 10) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, base);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    simulator::SimulatorConfig config;
    std::string error;
    unsigned long long count = 0;
    unsigned long long firstSerial = 0x0080A3000001ull;
    std::string firstAddress;
    std::string misbehave;
    std::vector<std::string> modules;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long long number = 0;
        if (value == nullptr) {
            Usage();
            return 2;
        }
        ++i;
        if (option == "--config") {
            if (!simulator::LoadConfigFile(value, config, error)) {
                std::cerr << "printserver-sim: " << value << ": " << error << "\n";
                return 2;
            }
        } else if (option == "--servers" && ParseNumber(value, count) && count <= 65000) {
        } else if (option == "--first-address") {
            firstAddress = value;
        } else if (option == "--first-serial" && ParseNumber(value, firstSerial, 16)) {
        } else if (option == "--misbehave") {
            misbehave = value;
        } else if (option == "--slp-port" && ParseNumber(value, number) && number <= 0xFFFF) {
            config.slpPort = static_cast<std::uint16_t>(number);
        } else if (option == "--snmp-port" && ParseNumber(value, number) && number <= 0xFFFF) {
            config.snmpPort = static_cast<std::uint16_t>(number);
        } else if (option == "--lpd-port" && ParseNumber(value, number) && number <= 0xFFFF) {
            config.lpdPort = static_cast<std::uint16_t>(number);
        } else if (option == "--address-interface" && *value != '\0') {
            config.addressInterface = value;
        } else if (option == "--jobs-dir" && *value != '\0') {
            config.jobsDir = value;
        } else if (option == "--mtu" && ParseNumber(value, number) && number >= 64 && number <= 65507) {
            config.mtu = number;
        } else if (option == "--modules") {
            modules.clear();
            std::string list = value;
            for (std::size_t at = 0; at <= list.size();) {
                const auto comma = std::min(list.find(',', at), list.size());
                if (comma > at) modules.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else {
            Usage();
            return 2;
        }
    }
    if (count > 0) {
        if (firstAddress.empty() ||
            !simulator::GenerateServers(count, firstAddress, firstSerial, config.servers, error)) {
            std::cerr << "printserver-sim: " << (error.empty() ? "--servers needs --first-address" : error) << "\n";
            return 2;
        }
    }
    if (!misbehave.empty()) {
        for (auto& server : config.servers) {
            if (!simulator::ParseMisbehaviour(misbehave, server.misbehaviour, error)) {
                std::cerr << "printserver-sim: " << error << "\n";
                return 2;
            }
        }
    }
    if (!modules.empty()) config.modules = modules;
    if (config.servers.empty()) {
        std::cerr << "printserver-sim: no print server configured\n";
        return 2;
    }
    if (!config.jobsDir.empty()) {
        std::error_code made;
        std::filesystem::create_directories(config.jobsDir, made);
        std::error_code checked;
        if (made || !std::filesystem::is_directory(config.jobsDir, checked)) {
            std::cerr << "printserver-sim: cannot use the jobs folder " << config.jobsDir
                      << (made ? ": " + made.message() : std::string()) << "\n";
            return 2;
        }
    }

    // Block the stop signals before any thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto servers = simulator::ServerTable::Make(config, error);
    if (!servers) {
        std::cerr << "printserver-sim: " << error << "\n";
        return 2;
    }
    // Configuration events go to standard output, whole lines, so a test
    // can wait for them.
    std::mutex outputMutex;  // keeps the module threads' lines whole
    servers->SetEventSink([&outputMutex](const std::string& line) {
        std::lock_guard lock(outputMutex);
        std::printf("printserver-sim: %s\n", line.c_str());
        std::fflush(stdout);
    });

    std::vector<std::unique_ptr<simulator::ProtocolModule>> running;
    for (const auto& name : config.modules) {
        const auto& factories = simulator::ModuleFactories();
        const auto factory = factories.find(name);
        if (factory == factories.end()) {
            std::cerr << "printserver-sim: unknown module " << name << "\n";
            return 2;
        }
        auto module = factory->second(config, *servers);
        if (!module->Start(error)) {
            std::cerr << "printserver-sim: " << name << ": " << error << "\n";
            return 1;
        }
        running.push_back(std::move(module));
    }
    {
        std::lock_guard lock(outputMutex);
        std::printf("printserver-sim: ready, %zu print servers\n", config.servers.size());
        std::fflush(stdout);
    }

    int received = 0;
    sigwait(&stopSignals, &received);
    for (auto it = running.rbegin(); it != running.rend(); ++it) (*it)->Stop();
    std::printf("printserver-sim: stopped\n");
    return 0;
}
