// The meter's sampling of the live system beside the standard tool: one GetCpuUsage plus one
// GetThreadCpuUsage for this process against `ps -eL -o pid,tid,time`, which reads the same per-thread
// accounting from /proc.
#include <cstdio>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "SysCpuCalc.h"

namespace {

void BM_GetCpuUsageAndThreads(benchmark::State& state) {
    auto& meter = SysCpuCalc::GetInstance();
    if (!meter.Init()) {
        state.SkipWithError("Init failed");
        return;
    }
    float busy = 0;
    std::map<uint32_t, SystemProcessItem> processes;
    meter.GetCpuUsage(busy, processes); // the first call's 200 ms interval stays out of the timing
    size_t threads = 0;
    for (auto _ : state) {
        meter.GetCpuUsage(busy, processes);
        std::map<uint32_t, SystemThreadItem> mine;
        meter.GetThreadCpuUsage(static_cast<uint32_t>(getpid()), mine);
        threads = mine.size();
        benchmark::DoNotOptimize(busy);
    }
    state.counters["processes"] = static_cast<double>(processes.size());
    state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_GetCpuUsageAndThreads)->Unit(benchmark::kMillisecond);

void BM_PsThreads(benchmark::State& state) {
    size_t lines = 0;
    for (auto _ : state) {
        FILE* ps = popen("ps -eL -o pid,tid,time", "r");
        if (!ps) {
            state.SkipWithError("ps did not start");
            return;
        }
        char line[256];
        lines = 0;
        while (std::fgets(line, sizeof(line), ps))
            ++lines;
        pclose(ps);
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_PsThreads)->Unit(benchmark::kMillisecond);

} // namespace
