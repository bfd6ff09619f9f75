#pragma once
// LPRng's lpd as a test peer: a private folder with lpd.conf, printcap,
// lpd.perms and one spool folder per queue, each queue printing to a file
// of its own; lpd runs in a network namespace the test made, listening on
// 127.0.0.1:515 there, so nothing outside the namespace sees it and tests
// run side by side. LPRng's lpr can be run against it with the same
// configuration. Needs root (namespaces, the mount that gives lpd its
// configuration) and the Debian package lprng.
//
// Threads: one test thread drives a server; Output and WaitForOutput may
// be called from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/netns/Netns.h"

namespace lprng {

// Empty when LPRng can run here; else why not (for a test's skip).
std::optional<std::string> WhyUnavailable();

class LprngServer {
public:
    static constexpr std::uint16_t kPort = 515;

    explicit LprngServer(std::vector<std::string> queues);
    ~LprngServer();
    LprngServer(const LprngServer&) = delete;
    LprngServer& operator=(const LprngServer&) = delete;

    // Writes the configuration into a new private folder and starts lpd in
    // `ns`; true once it accepts connections. False with the reason.
    bool Start(netns::Namespace& ns, std::string& error);
    void Stop();

    const std::filesystem::path& Folder() const { return m_folder; }
    std::filesystem::path ConfigFile() const { return m_folder / "lpd.conf"; }
    std::filesystem::path OutputFile(const std::string& queue) const;
    std::uint64_t OutputSize(const std::string& queue) const;
    std::string Output(const std::string& queue) const;
    // Real time: until the queue's file holds at least `size` bytes and
    // has stopped growing for a moment.
    bool WaitForOutput(const std::string& queue, std::uint64_t size, std::chrono::milliseconds timeout) const;
    // Empties the queue's file between jobs.
    bool ClearOutput(const std::string& queue) const;
    // Jobs still in the queue's spool folder (control files).
    std::size_t QueuedJobs(const std::string& queue) const;
    // lpd's own log.
    std::string Log() const;

    // LPRng's lpr sending `file` as one binary job to queue@127.0.0.1,
    // inside `ns`. The exit code, or empty when it did not run or end.
    std::optional<int> Lpr(netns::Namespace& ns, const std::string& queue, const std::filesystem::path& file,
                           std::chrono::milliseconds timeout, std::string* output = nullptr) const;

private:
    bool WriteConfiguration(std::string& error);

    std::vector<std::string> m_queues;
    std::filesystem::path m_folder;
    std::optional<netns::ChildProcess> m_daemon;
};

}  // namespace lprng
