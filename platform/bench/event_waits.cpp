// What waiting costs: four threads wait 3 s on an event that nobody sets, named (shared between the
// processes of a machine) and unnamed; the processor time the process used meanwhile, from getrusage.
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "machine_builder.h"
#include "windows.h"

namespace {

constexpr int kWaiters = 4;
constexpr DWORD kWaitMs = 3000;

double CpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void Waits(benchmark::State& state, const wchar_t* name) {
    static platform::testing::ScopedMachine machine{platform::testing::MachineBuilder().WithoutConfig()};
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
    if (!event) {
        state.SkipWithError("CreateEventW failed");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        std::vector<std::thread> waiters;
        double before = CpuMs();
        for (int i = 0; i < kWaiters; ++i)
            waiters.emplace_back([event] { WaitForSingleObject(event, kWaitMs); });
        for (auto& waiter : waiters)
            waiter.join();
        cpu += CpuMs() - before;
    }
    CloseHandle(event);
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
}

void NamedEventWaits(benchmark::State& state) {
    Waits(state, L"Global\\RelocraBenchWaits");
}
BENCHMARK(NamedEventWaits)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void UnnamedEventWaits(benchmark::State& state) {
    Waits(state, nullptr);
}
BENCHMARK(UnnamedEventWaits)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
