// Deflate of 64 MiB through the library against the system's gzip -6 on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Compression.h"

namespace {

// Text-like data: words from a small vocabulary, so that deflate has real work to do.
const std::vector<unsigned char>& Data() {
    static const std::vector<unsigned char> data = [] {
        const char* words[] = {"transfer ",          "file ",      "setting ",  "wallpaper ",
                               "profile ",           "network ",   "<item/>\n", "0x1F2E ",
                               "C:\\Users\\Alice\\", "migration ", "42 ",       "status=ok\n"};
        std::mt19937 rng(3);
        std::vector<unsigned char> out;
        out.reserve(64u << 20);
        while (out.size() < (64u << 20)) {
            const char* w = words[rng() % 12];
            out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        }
        out.resize(64u << 20);
        return out;
    }();
    return data;
}

void BM_CompressionDeflate(benchmark::State& state) {
    const auto& input = Data();
    size_t packed = 0;
    for (auto _ : state) {
        Compression c(true, static_cast<Compression::CompressLevel>(6));
        c.Init();
        std::vector<unsigned char> out;
        c.Deflate(input, out);
        packed = out.size();
    }
    state.counters["ratio"] = static_cast<double>(packed) / input.size();
    state.SetBytesProcessed(state.iterations() * input.size());
}

void BM_gzip6(benchmark::State& state) {
    auto path = std::filesystem::temp_directory_path() / "relocra_deflate_bench.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(Data().data()), Data().size());
    }
    std::string command = "gzip -6 -c '" + path.string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("gzip failed");
    state.SetBytesProcessed(state.iterations() * Data().size());
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(BM_CompressionDeflate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_gzip6)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
