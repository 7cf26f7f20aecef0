// Creating and writing many 1 KiB files in one folder through CreateFileW/WriteFile/CloseHandle beside
// the same through open/write/close on the mapped paths; the argument is the number of files.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "machine_builder.h"
#include "windows.h"

namespace {

const std::string kData(1024, 'x');

platform::testing::ScopedMachine& Machine() {
    static platform::testing::ScopedMachine machine;
    return machine;
}

void BM_CreateFileW(benchmark::State& state) {
    auto& m = Machine();
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::wstring folder = L"C:\\w" + std::to_wstring(run++);
        std::filesystem::create_directories(m.Map(folder));
        state.ResumeTiming();
        for (int i = 0; i < state.range(0); ++i) {
            std::wstring name = folder + L"\\file" + std::to_wstring(i) + L".bin";
            HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
            DWORD written = 0;
            if (h == INVALID_HANDLE_VALUE || !WriteFile(h, kData.data(), 1024, &written, nullptr)) {
                state.SkipWithError("CreateFileW or WriteFile failed");
                return;
            }
            CloseHandle(h);
        }
        state.PauseTiming();
        std::filesystem::remove_all(m.Map(folder));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_open(benchmark::State& state) {
    auto& m = Machine();
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::path folder = m.Map(L"C:\\p" + std::to_wstring(run++));
        std::filesystem::create_directories(folder);
        state.ResumeTiming();
        for (int i = 0; i < state.range(0); ++i) {
            std::string name = (folder / ("file" + std::to_string(i) + ".bin")).string();
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 || write(fd, kData.data(), 1024) != 1024) {
                state.SkipWithError("open or write failed");
                return;
            }
            close(fd);
        }
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_CreateFileW)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_open)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);
