// Registry speed: one value opened, read and closed through the one-call reader, and 10,000 values
// written into one key.
#include <string>

#include <benchmark/benchmark.h>

#include "DERegistry.h"
#include "machine_builder.h"

namespace {

void UseMachine() {
    static platform::testing::ScopedMachine machine{platform::testing::MachineBuilder().WithoutConfig()};
}

void OpenReadClose(benchmark::State& state) {
    UseMachine();
    DE::Registry::SetValue(HKEY_CURRENT_USER, L"Software\\Quarion\\Bench", L"Value", DWORD(42),
                           KEY_ALL_ACCESS);
    for (auto _ : state) {
        DWORD value = 0;
        bool ok = DE::Registry::GetValue(HKEY_CURRENT_USER, L"Software\\Quarion\\Bench", L"Value", value,
                                         KEY_ALL_ACCESS);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenReadClose);

void OpenReadStringClose(benchmark::State& state) {
    UseMachine();
    DE::Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                           L"ProductName", std::wstring(L"Windows 10 Pro"), KEY_ALL_ACCESS);
    for (auto _ : state) {
        std::wstring value;
        bool ok =
            DE::Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                   L"ProductName", value, KEY_READ);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenReadStringClose);

void Write10000Values(benchmark::State& state) {
    UseMachine();
    for (auto _ : state) {
        DE::Registry reg;
        reg.OpenKey(L"Software\\Quarion\\Many", true);
        for (int i = 0; i < 10000; ++i)
            reg.WriteInteger(L"Value" + std::to_wstring(i), i);
        state.PauseTiming();
        reg.CloseKey();
        DE::Registry::DelKey(HKEY_CURRENT_USER, L"Software\\Quarion\\Many", KEY_ALL_ACCESS);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(Write10000Values)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
