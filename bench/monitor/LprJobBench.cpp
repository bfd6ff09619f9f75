// An LPR print job of 256 MiB through spoolerd and velkmon into LPRng's
// lpd, beside LPRng's own lpr sending the same file to the same queue.
// lpd and spoolerd run in a network namespace made here (lpd listens on
// 127.0.0.1:515), so it needs root. Each way runs `--runs` times (3), the
// best run counts; a run ends when the queue's output file holds the whole
// job. Ends with "name: value" lines, the throughput ratio (velkmon / lpr)
// last.
//
//   monitor_lpr [--size-mib N] [--runs N]

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/monitor/BenchJob.h"
#include "platform/resources/InstallBundles.h"
#include "platform/testing/BuildTree.h"
#include "platform/win/MachineRoot.h"
#include "tools/lpd/LprngServer.h"
#include "tools/netns/ChildProcess.h"
#include "tools/netns/Netns.h"
#include "tools/simulator-raw/PrintClient.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kQueue = "lp1";
constexpr auto kJobLimit = std::chrono::minutes(10);

bool Fail(const std::string& what) {
    std::fprintf(stderr, "monitor_lpr bench: %s\n", what.c_str());
    return false;
}

// The printer of the job: the velkmon LPR port made by the main
// program's hand-off.
bool SetUpPrinter() {
    std::string error;
    return bench::SetUpHandOffPrinter("127.0.0.1", kQueue, "1", error) || Fail(error);
}

// Seconds from the start of the job until the queue has printed all of it.
double PrintThroughSpooler(const std::filesystem::path& file, std::uint64_t size, lprng::LprngServer& server) {
    const auto started = Clock::now();
    std::string error;
    if (!rawsink::PrintRawFile("Bench", file, error)) return Fail(error), -1;
    if (!server.WaitForOutput(kQueue, size, kJobLimit)) return Fail("the queue printed no job: " + server.Log()), -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (server.OutputSize(kQueue) != size) return Fail("the queue printed a job of another size"), -1;
    return seconds;
}

double SendWithLpr(const std::filesystem::path& file, std::uint64_t size, lprng::LprngServer& server,
                   netns::Namespace& ns) {
    const auto started = Clock::now();
    std::string output;
    const auto exit = server.Lpr(ns, kQueue, file, kJobLimit, &output);
    if (!exit || *exit != 0) return Fail("lpr failed: " + output), -1;
    if (!server.WaitForOutput(kQueue, size, kJobLimit)) return Fail("no job from lpr"), -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (server.OutputSize(kQueue) != size) return Fail("lpr's job has another size"), -1;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t sizeMib = 256;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mib") == 0) sizeMib = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    }
    if (sizeMib == 0 || runs < 1) {
        std::fprintf(stderr, "usage: monitor_lpr [--size-mib N] [--runs N]\n");
        return 2;
    }
    if (auto why = lprng::WhyUnavailable()) {
        std::fprintf(stderr, "monitor_lpr bench: LPRng's lpd cannot run here: %s\n", why->c_str());
        return 1;
    }
    const std::uint64_t size = sizeMib << 20;

    // A machine of its own, removed at the end.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path root = pattern;
    platform::SetMachineRoot(root);
    setenv("QUILLON_ROOT", root.c_str(), 1);
    std::error_code error;
    platform::EnsureMachineFolders(error);
    platform::resources::InstallLanguageBundles(platform::FolderPath(platform::Folder::System));
    int status = 1;
    {
        netns::Lab lab("benchlpr");
        netns::Namespace* ns = lab.AddNamespace("lpd");
        lprng::LprngServer server({kQueue});
        std::string why;
        // lpr runs as root: the job file goes where root reads it.
        const std::filesystem::path file = platform::FolderPath(platform::Folder::Temp) / "job.bin";
        std::optional<netns::ChildProcess> daemon;
        if (ns != nullptr && server.Start(*ns, why)) {
            if (auto started = ns->Start({platform::testing::BuildProgram("spoolerd").string()})) {
                daemon.emplace(std::move(*started));
            }
        }
        if (ns == nullptr || !daemon || !bench::WriteJobFile(file, size) ||
            !daemon->WaitForOutput("spoolerd ready", std::chrono::seconds(20)) || !SetUpPrinter()) {
            std::fprintf(stderr, "monitor_lpr bench: set-up failed %s\n", why.c_str());
        } else {
            double lpr = 1e30;
            double velkmon = 1e30;
            bool ok = true;
            for (int run = 0; run < runs && ok; ++run) {
                ok = server.ClearOutput(kQueue);
                const double viaLpr = ok ? SendWithLpr(file, size, server, *ns) : -1;
                ok = viaLpr > 0 && server.ClearOutput(kQueue);
                const double viaSpooler = ok ? PrintThroughSpooler(file, size, server) : -1;
                ok = viaSpooler > 0;
                lpr = std::min(lpr, viaLpr);
                velkmon = std::min(velkmon, viaSpooler);
            }
            if (ok) {
                bench::PrintFigures(sizeMib, runs, "lpr", lpr, velkmon);
                status = 0;
            }
        }
        if (daemon) daemon->Signal(SIGTERM, std::chrono::seconds(30));
        server.Stop();
    }
    std::filesystem::remove_all(root, error);
    return status;
}
