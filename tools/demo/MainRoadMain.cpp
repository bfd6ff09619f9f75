// quillon-main-road: the suite's main road so far, shown step by step on a
// private simulated network (see MainRoad.h).
//
//   quillon-main-road [--keep-root]
//
// Exit status: 0 every step did what it should, 1 a step failed, 2 usage,
// 77 not root (the road makes network namespaces), 130 interrupted.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>

#include "tools/demo/MainRoad.h"
#include "tools/netns/Netns.h"

namespace {

std::atomic<bool> g_stop{false};

void OnStopSignal(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
    mainroad::MainRoad::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-root") == 0) {
            options.keepRoot = true;
        } else {
            std::cerr << "usage: quillon-main-road [--keep-root]\n";
            return mainroad::kExitUsage;
        }
    }
    if (::geteuid() != 0) {
        std::cout << "main-road: this road needs root: it makes network namespaces for its simulated network "
                     "(run it as root, or with sudo)"
                  << std::endl;
        return mainroad::kExitNeedsRoot;
    }
    if (const auto why = netns::WhyNamespacesUnavailable()) {
        std::cout << "main-road: network namespaces cannot be made here: " << *why << std::endl;
        return mainroad::kExitFailed;
    }
    // A stop signal ends the road at its next step or wait, which then
    // cleans up; handlers (not a blocked mask) so the programs it starts
    // get the signals' defaults back.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);

    options.stopRequested = &g_stop;
    mainroad::MainRoad road(options, std::cout);
    return road.Run();
}
