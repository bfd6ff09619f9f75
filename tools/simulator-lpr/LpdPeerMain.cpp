// lpd-peer: a line printer daemon that receives jobs, as a program.
//
//   lpd-peer [--bind 127.0.0.1] [--port 515] [--queue NAME]... [--dir FOLDER]
//            [--idle-drop MS] [--answer POINT=ANSWER]...
//
// Without --queue any queue is accepted. With --dir each data file goes to
// FOLDER/job-<n>.bin. --answer gives every use of a point that answer
// (POINT: job, control-subcommand, control-file, data-subcommand,
// data-file; ANSWER: 0-255, silence, close). Prints
// "lpd-peer: listening on ADDRESS:PORT" once it accepts, one line per
// complete job, and stops on SIGTERM or SIGINT.
// Exit status: 0 stopped, 1 cannot listen, 2 usage.

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tools/simulator-lpr/LpdPeer.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: lpd-peer [--bind ADDRESS] [--port PORT] [--queue NAME]... [--dir FOLDER]\n"
                 "                [--idle-drop MS] [--answer POINT=ANSWER]...\n");
    return 2;
}

bool ParseNumber(const char* text, unsigned long long max, unsigned long long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *text != '-' && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
    simulator::lpr::LpdOptions options;
    options.port = 515;
    // A long run keeps nothing but what goes to the folder.
    options.limits.retain = false;
    std::map<simulator::lpr::AckPoint, simulator::lpr::Answer> answers;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        unsigned long long number = 0;
        if (argument == "--bind") {
            options.address = value;
        } else if (argument == "--port" && ParseNumber(value, 65535, number)) {
            options.port = static_cast<std::uint16_t>(number);
        } else if (argument == "--queue" && *value != '\0') {
            options.queues.insert(value);
        } else if (argument == "--dir" && *value != '\0') {
            options.jobsDir = value;
        } else if (argument == "--idle-drop" && ParseNumber(value, 86400000, number)) {
            options.idleDrop = std::chrono::milliseconds(number);
        } else if (argument == "--answer") {
            const std::string text = value;
            const auto equals = text.find('=');
            const auto point = simulator::lpr::AckPointNamed(text.substr(0, equals));
            const auto answer =
                equals == std::string::npos ? std::nullopt : simulator::lpr::AnswerNamed(text.substr(equals + 1));
            if (!point || !answer) return Usage();
            answers[*point] = *answer;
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

    simulator::lpr::LpdPeer peer(options);
    if (!answers.empty()) {
        peer.SetAdmission([answers](const sockaddr_in&) {
            simulator::lpr::LpdAdmission admission;
            admission.fixedAnswers = answers;
            return std::optional(admission);
        });
    }
    std::mutex output;  // keeps the connection threads' lines whole
    peer.SetJobHook([&output](const simulator::lpr::ReceivedJob& job) {
        std::lock_guard lock(output);
        std::printf("lpd-peer: job %zu queue=%s bytes=%llu file=%s\n", job.serial, job.queue.c_str(),
                    static_cast<unsigned long long>(job.dataBytes), job.file.empty() ? "none" : job.file.c_str());
        std::fflush(stdout);
    });
    std::string error;
    if (!peer.Start(error)) {
        std::fprintf(stderr, "lpd-peer: %s\n", error.c_str());
        return 1;
    }
    {
        std::lock_guard lock(output);
        std::printf("lpd-peer: listening on %s:%u\n", options.address.c_str(), static_cast<unsigned>(peer.Port()));
        std::fflush(stdout);
    }
    int received = 0;
    sigwait(&signals, &received);
    peer.Stop();
    return 0;
}
