// bench/slp: how long a whole printer-port search takes against 10, 100 and
// 250 simulated print servers, and how long Brisel takes to deliver the
// last URL. Prints "name: value" lines; the headline comes last.
//
// The total is set by the protocol's timers (everyone answers in the first
// pass, so the exchange ends at the start of the third, after 3 s); what
// the code adds on top of them is the figure to watch.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "discovery/brisel/Brisel.h"
#include "discovery/fenmark/Fenmark.h"
#include "platform/testing/ScratchRoot.h"
#include "tools/simulator/SimulatedLan.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class CountingSink final : public PrintServerSearchSink {
public:
    explicit CountingSink(Clock::time_point start) : m_start(start) {}
    void FindSingleServer(std::string) override {}
    void StartSearch() override {}
    void SingleServerFound(std::string, std::string, std::string, std::string, std::string, std::string, std::string,
                           std::string, std::string, std::string, int, int, int, int, int) override {}
    void ServerFound(std::string, std::string, std::string, std::string, std::string, std::string, std::string,
                     std::string, std::string, std::string, std::string, std::string, int, int, int, int,
                     int) override {
        ++found;
        lastFound = Clock::now() - m_start;
    }
    void NoMorePrinters() override {}
    int found = 0;  // the search's calling thread only
    Clock::duration lastFound{};

private:
    Clock::time_point m_start;
};

struct UrlTimes {
    std::mutex mutex;  // guards everything below; Brisel's thread writes
    std::condition_variable done;
    Clock::time_point start;
    Clock::duration last{};
    int urls = 0;
    bool ended = false;
    static BriselBoolean OnUrl(BriselHandle, const char* url, unsigned short, BriselError error, void* cookie) {
        auto* t = static_cast<UrlTimes*>(cookie);
        std::lock_guard lock(t->mutex);
        if (error != BRISEL_OK || url == nullptr) {
            t->ended = true;
            t->done.notify_all();
            return 0;
        }
        ++t->urls;
        t->last = Clock::now() - t->start;
        return 1;
    }
};

}  // namespace

int main() {
    if (std::getenv("QUILLON_BUILD_DIR") == nullptr) {
        // Benchmarks live in <build>/bench; the simulator in <build>/bin.
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        setenv("QUILLON_BUILD_DIR", self.parent_path().parent_path().c_str(), 1);
    }
    if (auto why = netns::WhyNamespacesUnavailable()) {
        std::printf("skipped: %s\n", why->c_str());
        return 0;
    }
    platform::testing::ScratchRoot root;
    constexpr int kRounds = 3;
    double headline = 0;
    for (std::size_t servers : {10u, 100u, 250u}) {
        simlan::Options options;
        options.servers = servers;
        std::string error;
        auto lan = simlan::SimulatedLan::Create("benchslp", options, error);
        if (!lan) {
            std::fprintf(stderr, "bench slp: %s\n", error.c_str());
            return 1;
        }
        std::vector<double> totals;
        std::vector<double> lastPrinter;
        std::vector<double> lastUrl;
        int missing = 0;
        for (int round = 0; round < kRounds; ++round) {
            // Brisel alone: time to the last URL of the exchange.
            UrlTimes times;
            lan->Client().RunInside([&] {
                BriselHandle handle = nullptr;
                if (SLPOpen("en", 1, &handle) != BRISEL_OK) return;
                times.start = Clock::now();
                if (SLPFindSrvs(handle, "service:printer:raw-tcp", "default", "", &UrlTimes::OnUrl, &times, nullptr) ==
                    BRISEL_OK) {
                    std::unique_lock lock(times.mutex);
                    times.done.wait_for(lock, std::chrono::seconds(60), [&] { return times.ended; });
                }
                SLPClose(handle);
            });
            lastUrl.push_back(Seconds(times.last) * 1000);
            if (times.urls != static_cast<int>(servers * 3)) ++missing;

            // The whole search through Fenmark.
            const auto start = Clock::now();
            CountingSink sink(start);
            lan->Client().RunInside([&] { FenmarkStartSearch(&sink); });
            totals.push_back(Seconds(Clock::now() - start));
            lastPrinter.push_back(Seconds(sink.lastFound));
            if (sink.found != static_cast<int>(servers * 3)) ++missing;
        }
        std::printf("brisel_last_url_ms_%zu_servers: %.1f\n", servers, Median(lastUrl));
        std::printf("fenmark_last_printer_s_%zu_servers: %.3f\n", servers, Median(lastPrinter));
        std::printf("fenmark_search_s_%zu_servers: %.3f\n", servers, Median(totals));
        std::printf("incomplete_rounds_%zu_servers: %d\n", servers, missing);
        if (servers == 100) headline = Median(totals);
    }
    std::printf("search_100_servers_s: %.3f\n", headline);
    return 0;
}
