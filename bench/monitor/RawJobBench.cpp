// A RAW print job of 1 GiB through spoolerd and velkmon to a TCP printer
// on loopback, beside socat sending the same file to the same printer.
// Each way runs `--runs` times (3), the best run counts. Ends with
// "name: value" lines, the throughput ratio (velkmon / socat) last.
//
//   monitor [--size-mib N] [--runs N]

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
#include "tools/netns/ChildProcess.h"
#include "tools/simulator-raw/PrintClient.h"
#include "tools/simulator-raw/RawSink.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Fail(const std::string& what) {
    std::fprintf(stderr, "monitor bench: %s\n", what.c_str());
    return false;
}

// The printer of the job: the velkmon port made by the main program's
// hand-off.
bool SetUpPrinter(std::uint16_t sinkPort) {
    std::string error;
    return bench::SetUpHandOffPrinter("127.0.0.1", std::to_string(sinkPort), "2", error) || Fail(error);
}

// Seconds from the start of the job until the printer has all of it.
double PrintThroughSpooler(const std::filesystem::path& file, std::uint64_t size, rawsink::RawSink& sink,
                           std::size_t jobsBefore) {
    const auto started = Clock::now();
    std::string error;
    if (!rawsink::PrintRawFile("Bench", file, error)) return Fail(error), -1;
    if (!sink.WaitForJobsEnded(jobsBefore + 1, std::chrono::minutes(10))) return Fail("the printer got no job"), -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (sink.Jobs().back().size != size) return Fail("the printer got a short job"), -1;
    return seconds;
}

double SendWithSocat(const std::filesystem::path& file, std::uint64_t size, rawsink::RawSink& sink,
                     std::size_t jobsBefore) {
    const auto started = Clock::now();
    const auto exit = netns::RunProgram(
        {"/usr/bin/socat", "-u", "FILE:" + file.string() + ",rdonly", "TCP:127.0.0.1:" + std::to_string(sink.Port())},
        std::chrono::minutes(10));
    if (!exit || *exit != 0) return Fail("socat failed"), -1;
    if (!sink.WaitForJobsEnded(jobsBefore + 1, std::chrono::minutes(10))) return Fail("no job from socat"), -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (sink.Jobs().back().size != size) return Fail("socat's job is short"), -1;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t sizeMib = 1024;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mib") == 0) sizeMib = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    }
    if (sizeMib == 0 || runs < 1) {
        std::fprintf(stderr, "usage: monitor [--size-mib N] [--runs N]\n");
        return 2;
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
    const std::filesystem::path file = platform::FolderPath(platform::Folder::Temp) / "job.bin";
    int status = 1;
    {
        rawsink::RawSink sink;
        sink.SetKeepBytes(false);
        std::string why;
        auto daemon = netns::ChildProcess::Start({platform::testing::BuildProgram("spoolerd").string()});
        if (!bench::WriteJobFile(file, size) || !sink.Start(why) || !daemon ||
            !daemon->WaitForOutput("spoolerd ready", std::chrono::seconds(20)) || !SetUpPrinter(sink.Port())) {
            std::fprintf(stderr, "monitor bench: set-up failed %s\n", why.c_str());
        } else {
            double socat = 1e30;
            double velkmon = 1e30;
            bool ok = true;
            for (int run = 0; run < runs && ok; ++run) {
                const double viaSocat = SendWithSocat(file, size, sink, sink.Jobs().size());
                const double viaSpooler = PrintThroughSpooler(file, size, sink, sink.Jobs().size());
                ok = viaSocat > 0 && viaSpooler > 0;
                socat = std::min(socat, viaSocat);
                velkmon = std::min(velkmon, viaSpooler);
            }
            if (ok) {
                bench::PrintFigures(sizeMib, runs, "socat", socat, velkmon);
                status = 0;
            }
        }
        if (daemon) daemon->Signal(SIGTERM, std::chrono::seconds(30));
    }
    std::filesystem::remove_all(root, error);
    return status;
}
