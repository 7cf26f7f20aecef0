// The standard tools the transfer benchmarks compare with, on the same disk: a local cp for one large
// file (the most one disk gives), an rsync daemon over loopback for many small ones.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "child_process.h"

namespace bench_tools {

// The copy of the source folder's files into the target, on this disk alone.
inline std::string CpScript() {
    return "cp -r \"$1/.\" \"$2/\"";
}

// rsync --daemon on loopback with a module on the target folder; it is up before the timed copy, which
// the script times itself.
inline std::string RsyncScript(int port) {
    std::string p = std::to_string(port);
    return "d=$(mktemp -d); printf 'use chroot = no\\nuid = %s\\ngid = %s\\npid file = %s/pid\\n[dst]\\npath "
           "= "
           "%s\\nread only = no\\n' $(id -u) $(id -g) \"$d\" \"$2\" > \"$d/conf\";"
           "rsync --daemon --no-detach --address=127.0.0.1 --port=" +
           p +
           " --config=\"$d/conf\" & r=$!;"
           "while ! rsync rsync://127.0.0.1:" +
           p +
           "/ >/dev/null 2>&1; do sleep 0.05; done;"
           "s=$(date +%s%N); rsync -a \"$1/\" rsync://127.0.0.1:" +
           p +
           "/dst/; rc=$?; e=$(date +%s%N);"
           "kill $r; wait $r 2>/dev/null; rm -rf \"$d\"; echo TOOLMICROS $(( (e - s) / 1000 )); exit $rc";
}

struct ToolRun {
    bool ok = false;
    double seconds = 0;
    std::string output;
};

// Runs the script with source and target as $1 and $2, timed whole unless it times the copy itself.
inline ToolRun RunTool(const std::string& script, const std::string& source, const std::string& target) {
    ToolRun run;
    auto start = std::chrono::steady_clock::now();
    int status = platform::testing::Run("/bin/sh", {"-c", script, "tool", source, target}, {}, &run.output);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = status == 0;
    size_t own = run.output.find("TOOLMICROS ");
    if (own != std::string::npos)
        run.seconds = std::stod(run.output.substr(own + 11)) / 1e6;
    return run;
}

// The seconds each side took, by case ("large", "small").
struct Results {
    std::map<std::string, double> cargoline, tool;
};

// An empty folder, its removal on disk too.
inline void ClearFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    std::system("sync");
}

// Times the tool copying source into the cleared target; arrived checks that every byte came.
inline bool TimeTool(benchmark::State& state, Results& results, const std::string& which,
                     const std::string& script, const std::string& source,
                     const std::filesystem::path& target, const std::function<bool()>& arrived) {
    if (source.empty() || target.empty()) {
        state.SkipWithError("no source: the Cargoline entry of the case failed");
        return false;
    }
    ClearFolder(target);
    ToolRun run = RunTool(script, source, target.string());
    if (!run.ok) {
        state.SkipWithError(("tool failed: " + run.output).c_str());
        return false;
    }
    if (!arrived()) {
        state.SkipWithError("the tool did not copy every byte");
        return false;
    }
    results.tool[which] = run.seconds;
    state.SetIterationTime(run.seconds);
    return true;
}

// Tool time over Cargoline time: at least 0.6 (large, against cp) and 1.0 (small) is the goal.
inline void ReportRatios(benchmark::State& state, const Results& results) {
    for (auto _ : state)
        state.SetIterationTime(0.001);
    for (const char* which : {"large", "small"})
        if (results.cargoline.count(which) && results.tool.count(which))
            state.counters[std::string(which) + "_ratio"] =
                results.tool.at(which) / results.cargoline.at(which);
}

inline void Rate(benchmark::State& state, uint64_t bytes, int files) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["files"] = files;
}

} // namespace bench_tools
