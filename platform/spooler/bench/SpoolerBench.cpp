// A 1 GiB job through spoolerd to a monitor that discards it, against cat
// of the same file to /dev/null. Prints "name: value" lines, the ratio
// last. Runs on a machine root of its own under $TMPDIR (or /tmp) and
// removes it. Usage: spooler [MiB] (default 1024).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/spooler/PrintMonitor.h"
#include "platform/spooler/RegistryKey.h"
#include "platform/spooler/SpoolerStore.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/FileIo.h"
#include "platform/win/MachineRoot.h"

extern char** environ;

namespace {

using platform::UniqueFd;
using platform::spooler::RegistryKey;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "spooler bench: %s (error %u)\n", what.c_str(), GetLastError());
    std::exit(1);
}

std::filesystem::path BuildDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

pid_t Spawn(const std::vector<std::string>& args, const char* output, int readyPipe) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY, 0);
    if (readyPipe >= 0) posix_spawn_file_actions_adddup2(&actions, readyPipe, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }
double CpuSeconds(const rusage& usage) { return Seconds(usage.ru_utime) + Seconds(usage.ru_stime); }

// The exit status; `cpu` gets the child's user and system time.
int WaitExit(pid_t pid, double* cpu = nullptr) {
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (cpu != nullptr) *cpu = CpuSeconds(usage);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double SelfCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

void Check(bool ok, const std::string& what) {
    if (!ok) Die(what);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::uint64_t total = mib << 20;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillon-bench-XXXXXX";
    Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    const std::filesystem::path root = pattern;
    ::setenv("QUILLON_ROOT", root.c_str(), 1);
    platform::SetMachineRoot(root);
    std::error_code folders;
    Check(platform::EnsureMachineFolders(folders), "machine folders");

    // The job's document, written once, read by cat and by the client.
    const std::filesystem::path document = root / "tmp" / "job.bin";
    {
        UniqueFd out(::open(document.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        std::string block(4u << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
        for (std::uint64_t done = 0; done < total; done += block.size()) {
            Check(platform::WriteAll(out.Get(), std::string_view(block).substr(0, std::min<std::uint64_t>(block.size(), total - done))),
                  "writing the document");
        }
    }

    int ready[2];
    Check(::pipe2(ready, O_CLOEXEC) == 0, "pipe");
    const pid_t daemon = Spawn({(BuildDir() / "bin" / "spoolerd").string()}, nullptr, ready[1]);
    ::close(ready[1]);
    Check(daemon > 0, "starting spoolerd");
    {
        pollfd entry{ready[0], POLLIN, 0};
        char line[64] = {};
        Check(::poll(&entry, 1, 30000) > 0 && ::read(ready[0], line, sizeof(line) - 1) > 0, "spoolerd ready");
    }

    const std::string monitorRoot = std::string(kMonitorsKey) + "\\Bench Port";
    {
        RegistryKey key;
        Check(RegistryKey::Create(monitorRoot, key) == ERROR_SUCCESS && key.WriteDword("Discard", 1) == ERROR_SUCCESS,
              "monitor settings");
        RegistryKey handOff;
        Check(RegistryKey::Create(monitorRoot + "\\HandOff", handOff) == ERROR_SUCCESS &&
                  handOff.WriteString("IP Number", "127.0.0.1") == ERROR_SUCCESS &&
                  handOff.WriteString("Port Name", "9100") == ERROR_SUCCESS,
              "hand-off");
    }
    const std::string library = (BuildDir() / "lib" / "spooler_test_monitor.so").string();
    MONITOR_INFO_2 monitor{const_cast<char*>("Bench Port"), nullptr, const_cast<char*>(library.c_str())};
    Check(AddMonitor(nullptr, 2, reinterpret_cast<BYTE*>(&monitor)), "AddMonitor");
    Check(AddPort(nullptr, nullptr, "Bench Port"), "AddPort");
    const std::filesystem::path drivers = platform::FolderPath(platform::Folder::Drivers);
    for (const char* file : {"d.so", "d.dat", "d.ui"}) UniqueFd(::open((drivers / file).c_str(), O_WRONLY | O_CREAT, 0600));
    DRIVER_INFO_2 driver{3, const_cast<char*>("Bench Driver"), nullptr, const_cast<char*>("d.so"),
                         const_cast<char*>("d.dat"), const_cast<char*>("d.ui")};
    Check(AddPrinterDriver(nullptr, 2, reinterpret_cast<BYTE*>(&driver)), "AddPrinterDriver");
    PRINTER_INFO_2 info{};
    info.pPrinterName = const_cast<char*>("Bench");
    info.pPortName = const_cast<char*>("127.0.0.1_9100");
    info.pDriverName = const_cast<char*>("Bench Driver");
    info.pPrintProcessor = const_cast<char*>("winprint");
    HANDLE printer = AddPrinter(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    Check(printer != nullptr, "AddPrinter");

    UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    Check(watch.Valid() && ::inotify_add_watch(watch.Get(), platform::FolderPath(platform::Folder::Spool).c_str(),
                                               IN_DELETE) >= 0,
          "inotify");

    const double clientCpuBefore = SelfCpuSeconds();
    const auto start = Clock::now();
    DOC_INFO_1 doc{const_cast<char*>("bench"), nullptr, const_cast<char*>("RAW")};
    const DWORD jobId = StartDocPrinter(printer, 1, reinterpret_cast<BYTE*>(&doc));
    Check(jobId != 0, "StartDocPrinter");
    {
        UniqueFd in(::open(document.c_str(), O_RDONLY | O_CLOEXEC));
        std::vector<char> buffer(4u << 20);
        for (;;) {
            const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
            Check(got >= 0, "reading the document");
            if (got == 0) break;
            DWORD written = 0;
            Check(WritePrinter(printer, buffer.data(), static_cast<DWORD>(got), &written) && written == got,
                  "WritePrinter");
        }
    }
    Check(EndDocPrinter(printer), "EndDocPrinter");
    // The job is done when its record leaves the spool folder.
    const std::filesystem::path shadow = platform::spooler::store::ShadowPath(jobId);
    while (std::filesystem::exists(shadow)) {
        pollfd entry{watch.Get(), POLLIN, 0};
        Check(::poll(&entry, 1, 120000) > 0, "waiting for the job");
        char events[4096];
        (void)!::read(watch.Get(), events, sizeof(events));
    }
    const double spoolerSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double clientCpu = SelfCpuSeconds() - clientCpuBefore;
    ClosePrinter(printer);

    const auto catStart = Clock::now();
    const pid_t cat = Spawn({"/bin/cat", document.string()}, "/dev/null", -1);
    double catCpu = 0;
    Check(cat > 0 && WaitExit(cat, &catCpu) == 0, "cat");
    const double catSeconds = std::chrono::duration<double>(Clock::now() - catStart).count();

    ::kill(daemon, SIGTERM);
    double daemonCpu = 0;  // set-up and the job; the set-up is small
    WaitExit(daemon, &daemonCpu);
    platform::ShutdownRegistry();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);

    const double mibs = static_cast<double>(total) / (1 << 20);
    std::printf("job_bytes: %llu\n", static_cast<unsigned long long>(total));
    std::printf("spooler_seconds: %.3f\n", spoolerSeconds);
    std::printf("spooler_mib_per_second: %.1f\n", mibs / spoolerSeconds);
    std::printf("spooler_cpu_seconds: %.3f\n", clientCpu + daemonCpu);
    std::printf("cat_seconds: %.3f\n", catSeconds);
    std::printf("cat_cpu_seconds: %.3f\n", catCpu);
    std::printf("cat_mib_per_second: %.1f\n", mibs / catSeconds);
    std::printf("ratio_spooler_to_cat: %.3f\n", catSeconds / spoolerSeconds);
    return 0;
}
