// spoolerd: the print spooler of one machine root. It hosts the engine and
// its monitors, serves the winspool API on <machine root>/run/spooler.sock,
// and stops on SIGTERM, SIGINT or SIGHUP. One daemon per machine root: a
// second one finds the lock taken and exits with status 2. It prints
// "spoolerd ready" on standard output once it accepts requests.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/kernel/Thread.h"
#include "platform/spooler/SpoolerClient.h"
#include "platform/spooler/SpoolerEngine.h"
#include "platform/spooler/SpoolerLog.h"
#include "platform/spooler/SpoolerServer.h"
#include "platform/win/FileIo.h"
#include "platform/win/MachineRoot.h"

using namespace platform::spooler;

namespace {

// A monitor call that does not return keeps the process from ending
// cleanly; after this long the daemon leaves without unloading.
constexpr std::chrono::seconds kShutdownLimit{30};

int WaitForStopSignal(const sigset_t& signals) {
    for (;;) {
        const timespec second{1, 0};
        const int signal = ::sigtimedwait(&signals, nullptr, &second);
        if (signal > 0) return signal;
        if (signal < 0 && errno != EAGAIN && errno != EINTR) return -1;
    }
}

}  // namespace

int main() {
    // Before any thread starts, so only this thread takes the stop signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a program may; sockets use MSG_NOSIGNAL anyway

    std::error_code folders;
    if (!platform::EnsureMachineFolders(folders)) {
        SpoolerLog("spoolerd - cannot make the machine folders: " + folders.message());
        return 1;
    }
    const std::filesystem::path lockPath = platform::FolderPath(platform::Folder::Run) / "spoolerd.lock";
    platform::UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!lock.Valid()) {
        SpoolerLog("spoolerd - cannot open " + lockPath.string() + ": " + std::strerror(errno));
        return 1;
    }
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        SpoolerLog("spoolerd - another spoolerd serves this machine root");
        return 2;
    }

    SpoolerEngine engine;
    // The monitors this daemon hosts reach the spooler in this process.
    BindSpooler(&engine);
    if (const DWORD error = engine.Start(); error != ERROR_SUCCESS) {
        SpoolerLog("spoolerd - the engine did not start, error " + std::to_string(error));
        BindSpooler(nullptr);
        return 1;
    }
    int status = 0;
    {
        SpoolerServer server(engine);
        if (const DWORD error = server.Listen(SpoolerSocketPath()); error != ERROR_SUCCESS) {
            SpoolerLog("spoolerd - cannot listen on " + SpoolerSocketPath().string() + ", error " +
                       std::to_string(error));
            status = 1;
        } else {
            platform::Thread accepting("spoolerd accept", [&](std::stop_token stop) { server.Run(stop); });
            std::printf("spoolerd ready\n");
            std::fflush(stdout);
            const int signal = WaitForStopSignal(signals);
            SpoolerLog("spoolerd - stopping on signal " + std::to_string(signal));
            accepting.RequestStop();
            accepting.Join();
        }
    }
    if (!engine.Shutdown(kShutdownLimit)) {
        SpoolerLog("spoolerd - a monitor did not return; leaving without unloading it");
        std::fflush(nullptr);
        ::_exit(3);
    }
    BindSpooler(nullptr);
    return status;
}
