// raw-sink: the RAW printer port of a simulated print server as a program.
//
//   raw-sink [--bind 127.0.0.1] [--port 9900] [--dir FOLDER]
//
// Each connection is one job; with --dir its bytes are written to
// FOLDER/job-<n>.bin. Prints "raw-sink: listening on ADDRESS:PORT" once it
// accepts, a line per finished job, and stops on SIGTERM or SIGINT.
// Exit status: 0 stopped, 1 cannot listen, 2 usage.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/simulator-raw/RawSink.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: raw-sink [--bind ADDRESS] [--port PORT] [--dir FOLDER]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bind = "127.0.0.1";
    long port = 9900;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc) return Usage();
        if (argument == "--bind") {
            bind = argv[++i];
        } else if (argument == "--port") {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return Usage();
        } else if (argument == "--dir") {
            folder = argv[++i];
        } else {
            return Usage();
        }
    }
    // The signals are taken by sigwait below, not by handlers.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    rawsink::RawSink sink(bind, static_cast<std::uint16_t>(port));
    sink.SetKeepBytes(false);
    if (!folder.empty()) sink.SetOutputFolder(folder);
    std::string error;
    if (!sink.Start(error)) {
        std::fprintf(stderr, "raw-sink: %s\n", error.c_str());
        return 1;
    }
    std::printf("raw-sink: listening on %s:%u\n", bind.c_str(), static_cast<unsigned>(sink.Port()));
    std::fflush(stdout);

    // Reports finished jobs while waiting for the stop signal.
    std::jthread reporter([&sink](std::stop_token stop) {
        std::size_t reported = 0;
        while (!stop.stop_requested()) {
            if (!sink.WaitForJobsEnded(reported + 1, std::chrono::milliseconds(200))) continue;
            const auto jobs = sink.Jobs();
            for (; reported < jobs.size() && (jobs[reported].complete || jobs[reported].reset); ++reported) {
                std::printf("raw-sink: job %zu, %llu bytes%s\n", reported + 1,
                            static_cast<unsigned long long>(jobs[reported].size),
                            jobs[reported].complete ? "" : ", reset");
            }
            std::fflush(stdout);
        }
    });
    int received = 0;
    sigwait(&signals, &received);
    reporter.request_stop();
    reporter.join();
    sink.Stop();
    return 0;
}
