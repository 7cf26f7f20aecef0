// The two cases every transfer benchmark runs, each beside its standard tool: one large file (a local
// cp) and 20,000 small files in nested folders (rsync), with the files' shapes and the check that a
// copy holds all of them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ToolRuns.h"

namespace bench_cases {

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t kLargeSize = 512 * MiB;
constexpr int kSmallFiles = 20000;

// 1 to 16 KiB.
inline uint64_t SmallSize(int i) {
    return 1024 + (static_cast<uint64_t>(i) * 7919u) % (15 * 1024);
}

inline uint64_t SmallTotal() {
    uint64_t total = 0;
    for (int i = 0; i < kSmallFiles; ++i)
        total += SmallSize(i);
    return total;
}

// 20 x 20 folders of 50 files under "C:\src".
inline std::wstring SmallFolder(int i) {
    return L"C:\\src\\d" + std::to_wstring(i / 1000) + L"\\e" + std::to_wstring(i / 50 % 20);
}

inline std::wstring SmallName(int i) {
    return L"f" + std::to_wstring(i) + L".dat";
}

// A file of size bytes of a fixed pattern.
inline void WritePattern(const std::filesystem::path& file, uint64_t size) {
    std::ofstream out(file, std::ios::binary);
    std::string block(std::min<uint64_t>(size, MiB), '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 2654435761u >> 13);
    for (uint64_t left = size; left > 0;) {
        uint64_t n = std::min<uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Whether target holds the case's files, all their bytes.
inline bool Arrived(const std::filesystem::path& target, const std::string& which) {
    uint64_t files = 0, bytes = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(target, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file()) {
            ++files;
            bytes += it->file_size();
        }
    if (which == "large")
        return files == 1 && bytes == kLargeSize;
    return files == kSmallFiles && bytes == SmallTotal();
}

inline double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A run of one case ("large", "small"): by Cargoline, or by the tool with its script.
using CargolineRun = std::function<bool(const std::string& which, benchmark::State&)>;
using ToolRun = std::function<bool(const std::string& which, const std::string& script, benchmark::State&)>;

// The four entries <prefix>LargeFileCargoline, <prefix>LargeFileCp, <prefix>SmallFilesCargoline and
// <prefix>SmallFilesRsync, then <prefix>Ratios; rsync listens on the port after firstPort.
inline bool RegisterCases(const std::string& prefix, CargolineRun cargoline, ToolRun tool, int firstPort,
                          std::function<void(benchmark::State&)> ratios) {
    struct Case {
        const char* which;
        const char* name;
        const char* toolName;
        std::string script;
        uint64_t bytes;
        int files;
    };
    for (const Case& c :
         {Case{"large", "LargeFileCargoline", "LargeFileCp", bench_tools::CpScript(), kLargeSize, 1},
          Case{"small", "SmallFilesCargoline", "SmallFilesRsync", bench_tools::RsyncScript(firstPort + 1),
               SmallTotal(), kSmallFiles}}) {
        benchmark::RegisterBenchmark((prefix + c.name).c_str(),
                                     [cargoline, c](benchmark::State& state) {
                                         for (auto _ : state)
                                             cargoline(c.which, state);
                                         bench_tools::Rate(state, c.bytes, c.files);
                                     })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + c.toolName).c_str(),
                                     [tool, c](benchmark::State& state) {
                                         for (auto _ : state)
                                             tool(c.which, c.script, state);
                                         bench_tools::Rate(state, c.bytes, c.files);
                                     })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark((prefix + "Ratios").c_str(), std::move(ratios))
        ->UseManualTime()
        ->Iterations(1);
    return true;
}

} // namespace bench_cases
