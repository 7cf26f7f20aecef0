// SHA-256 of a 256 MiB file through the library against the system's sha256sum on the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include "CryptBase.h"
#include "machine_builder.h"

namespace {

struct BigFile {
    std::unique_ptr<platform::testing::ScopedMachine> machine;
    std::filesystem::path linuxPath;
    BigFile() {
        machine = std::make_unique<platform::testing::ScopedMachine>();
        linuxPath = machine->Map(L"C:\\big.bin");
        std::ofstream out(linuxPath, std::ios::binary);
        std::mt19937_64 rng(1);
        std::vector<uint64_t> block(1 << 17); // 1 MiB
        for (int mib = 0; mib < 256; ++mib) {
            for (auto& v : block)
                v = rng();
            out.write(reinterpret_cast<const char*>(block.data()), block.size() * sizeof(uint64_t));
        }
    }
};

BigFile& File() {
    static BigFile file;
    return file;
}

void BM_GetFileSha256Hex(benchmark::State& state) {
    File();
    for (auto _ : state)
        benchmark::DoNotOptimize(DE::GetFileSha256Hex(std::wstring(L"C:\\big.bin")));
    state.SetBytesProcessed(state.iterations() * (256ll << 20));
}

void BM_sha256sum(benchmark::State& state) {
    std::string command = "sha256sum '" + File().linuxPath.string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sha256sum failed");
    state.SetBytesProcessed(state.iterations() * (256ll << 20));
}

} // namespace

BENCHMARK(BM_GetFileSha256Hex)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sha256sum)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
