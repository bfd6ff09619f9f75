// Kernel objects: the cost of a wait and release without contention, and
// how many times per second a named mutex passes between two processes.
// Ends with "name: value" lines, the headline last.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/kernel/CriticalSection.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/UniqueHandle.h"
#include "platform/testing/ChildProcess.h"
#include "platform/kernel/tests/PingPong.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/MachineRoot.h"

namespace {

using platform::UniqueHandle;

void BM_NamedMutexWaitRelease(benchmark::State& state) {
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, "bench/uncontended"));
    for (auto _ : state) {
        if (WaitForSingleObject(mutex.Get(), INFINITE) != WAIT_OBJECT_0) state.SkipWithError("wait failed");
        ReleaseMutex(mutex.Get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedMutexWaitRelease);

void BM_UnnamedMutexWaitRelease(benchmark::State& state) {
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, nullptr));
    for (auto _ : state) {
        WaitForSingleObject(mutex.Get(), INFINITE);
        ReleaseMutex(mutex.Get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnnamedMutexWaitRelease);

void BM_EventSetWait(benchmark::State& state) {
    UniqueHandle event(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    for (auto _ : state) {
        SetEvent(event.Get());
        WaitForSingleObject(event.Get(), INFINITE);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventSetWait);

void BM_CriticalSectionEnterLeave(benchmark::State& state) {
    platform::CriticalSection section;
    for (auto _ : state) {
        section.Enter();
        section.Leave();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CriticalSectionEnterLeave);

// Each iteration is one round: the helper takes the mutex from this
// process, then this process takes it back: two hand-offs between processes.
void BM_NamedMutexCrossProcessHandoff(benchmark::State& state) {
    const std::string name = "bench/handoff";
    const std::string boardFile = (platform::MachineRoot() / "pingpong.board").string();
    std::filesystem::remove(boardFile);
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, name.c_str()));
    platform::testing::PingPongBoard* board = platform::testing::MapBoard(boardFile);
    platform::testing::ChildProcess helper(platform::testing::BuildProgram("kernel_test_helper"), {});
    if (board == nullptr || !mutex || helper.Ask("create " + name) != "existed" ||
        !helper.WriteLine("pingpong " + boardFile + " " + name)) {
        state.SkipWithError("cannot start the helper process");
        return;
    }
    for (auto _ : state) {
        if (!platform::testing::TakeTurn(*board, mutex.Get(), platform::testing::PingPongSide::First)) {
            state.SkipWithError("a turn failed");
            break;
        }
    }
    board->stop = 1;
    if (helper.ReadLine(std::chrono::seconds(30)) != "done") state.SkipWithError("the helper did not finish");
    state.counters["handoffs_per_second"] =
        benchmark::Counter(static_cast<double>(board->handoffs.load()), benchmark::Counter::kIsRate);
    platform::testing::UnmapBoard(board);
}
BENCHMARK(BM_NamedMutexCrossProcessHandoff)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's rate for the summary.
class SummaryReporter final : public benchmark::ConsoleReporter {
public:
    // No colours: the summary lines that follow are read by scripts.
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // Keyed by the function's name, without "/min_time:..." and the like.
            const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find('/'));
            for (const auto& [counter, value] : run.counters) m_rates[name + "/" + counter] = value.value;
        }
    }
    double Rate(const std::string& key) const {
        const auto found = m_rates.find(key);
        return found == m_rates.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
    // The helper lives in <build>/bin; this program one folder beside it.
    if (std::getenv("QUILLON_BUILD_DIR") == nullptr) {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) setenv("QUILLON_BUILD_DIR", self.parent_path().parent_path().c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    {
        platform::testing::ScratchRoot root;  // a private machine root, shared with the helper
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    const std::pair<const char*, const char*> lines[] = {
        {"critical_section_enter_leave_per_second", "BM_CriticalSectionEnterLeave/items_per_second"},
        {"event_set_wait_per_second", "BM_EventSetWait/items_per_second"},
        {"unnamed_mutex_wait_release_per_second", "BM_UnnamedMutexWaitRelease/items_per_second"},
        {"named_mutex_uncontended_wait_release_per_second", "BM_NamedMutexWaitRelease/items_per_second"},
        {"named_mutex_cross_process_handoffs_per_second", "BM_NamedMutexCrossProcessHandoff/handoffs_per_second"},
    };
    for (const auto& [label, key] : lines) std::printf("%s: %.0f\n", label, reporter.Rate(key));
    return 0;
}
