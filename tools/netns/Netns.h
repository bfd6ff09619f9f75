#pragma once
// Network namespaces made by a test, so that multicast, port 427 and many
// addresses can be used without any traffic leaving this machine. Names are
// unique per process and test, so tests run in parallel; everything is
// deleted when the Lab goes, and namespaces left by a crashed test process
// are reaped by the next Lab.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/netns/ChildProcess.h"

namespace netns {

// Empty when this process can make namespaces; else why not (for a skip).
std::optional<std::string> WhyNamespacesUnavailable();

class Namespace {
public:
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;
    ~Namespace();

    const std::string& Name() const { return m_name; }
    std::string Path() const { return "/run/netns/" + m_name; }

    // `ip -n <name> args...`; true on exit code 0.
    bool Ip(const std::vector<std::string>& args);
    // Many `ip` commands in one run (`ip -n <name> -batch`), one per line.
    bool IpBatch(const std::vector<std::string>& lines);

    // Starts a program inside the namespace.
    std::optional<ChildProcess> Start(const std::vector<std::string>& argv);

    // Runs `work` on a thread that has entered the namespace and waits for
    // it; threads that `work` starts are inside too. False when the thread
    // could not enter the namespace (`work` did not run).
    bool RunInside(const std::function<void()>& work);

private:
    friend class Lab;
    explicit Namespace(std::string name) : m_name(std::move(name)) {}
    std::string m_name;
};

class Lab {
public:
    // `label` names the test (letters and digits are kept).
    explicit Lab(std::string_view label);
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;
    ~Lab();

    // A new namespace with lo up (multicast on). nullptr on failure.
    Namespace* AddNamespace(std::string_view role);

    // A veth pair between two namespaces, both ends up with their address
    // (CIDR form) and a route for the multicast range.
    bool Link(Namespace& a, const std::string& interfaceA, const std::string& addressA, Namespace& b,
              const std::string& interfaceB, const std::string& addressB);

    // More addresses (CIDR form) on one interface.
    bool AddAddresses(Namespace& ns, const std::string& interfaceName, const std::vector<std::string>& addresses);

private:
    std::string m_prefix;
    int m_counter = 0;
    std::vector<std::unique_ptr<Namespace>> m_namespaces;
};

}  // namespace netns
