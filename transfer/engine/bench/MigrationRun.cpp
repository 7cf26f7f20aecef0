// A whole migration run against the standard tools: two PCs in two processes of their own over
// loopback, same disk, each driven through the exports as its host drives it (control channel, file
// channel, tree, StartSendFiles / StartRecvFiles), so the task database's rows and the item statuses
// are at work. One large file against a local cp, 20,000 small files in nested folders against rsync
// (its daemon on loopback). The old PC writes its source files and builds its tree first (the user's
// selection is not timed); the time is the old PC's, from StartSendFiles to the end of its run. Each
// tool then copies the very same source folder into the same folder of the new PC's machine. The last
// entry prints the ratios (tool time / Cargoline time: 1.0 means as fast as the tool).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <memory>
#include <string>
#include <thread>

#include "CargolineClient.h"
#include "CargolineExports.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "DirTreeNode.h"
#include "PairDevicesManager.h"
#include "StageAccount.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "platform/paths.h"
#include "scoped_air.h"
#include "Cases.h"

namespace air = platform::air;

namespace {

using namespace bench_cases;

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.40";
const char* ROLE = "RELOCRA_MIGRATIONRUN_BENCH_ROLE";
const char* CASE = "RELOCRA_MIGRATIONRUN_BENCH_CASE";
// A file the bench makes once the old PC has ended: the new PC stays until then, as a host's new PC
// stays for what follows the files, so that the old PC's last words on the control channel are answered.
const char* OLD_ENDED = "RELOCRA_MIGRATIONRUN_BENCH_OLD_ENDED";

void WriteFile(const std::wstring& path, uint64_t size) {
    std::filesystem::path file = *platform::MapPath(path);
    std::filesystem::create_directories(file.parent_path());
    WritePattern(file, size);
}

// Each side's end of its run (code 0) and its result.
std::promise<void> g_ended;
int64_t g_success = -1, g_failed = -1;

void OnEnd(uint64_t code, uint64_t) {
    if (code == 0)
        g_ended.set_value();
}

void OnResult(int64_t success, int64_t failed, int64_t, MapFailPariNode*) {
    g_success = success;
    g_failed = failed;
}

bool WaitEnd() {
    return g_ended.get_future().wait_for(std::chrono::minutes(30)) == std::future_status::ready;
}

// With RELOCRA_STAGE_ACCOUNT=1: the run's stages, then each thread's time on a CPU (from the kernel's
// schedstat, in nanoseconds), so that a stage's wall time reads beside the CPU its thread used.
void PrintStages() {
    if (!cargoline::stages::IsOn())
        return;
    std::printf("%s", cargoline::stages::Report().c_str());
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long onCpu = 0;
        if (in >> onCpu)
            std::printf("cpu %s %llu\n", task.path().filename().c_str(), onCpu / 1000);
    }
}

// The new PC: the pair record and the control channel as pairing leaves them, then one run received.
// Prints its result and the Linux path of the folder it received into.
int RunNewPc() {
    if (air::AddAddress(*air::FromText(HOSTED)) != 0)
        return 2;
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.localIp = HOSTED; });
    ControlChannelManager::GetInstance().SetServerPeerAddress(STATION);
    if (!InitControlChannelServer())
        return 3;
    RegisterRecvFileCallback(&OnEnd);
    if (!IntSocket(nullptr, nullptr, nullptr, 0) || !SendMsgToOldMachine("{\"C:\":1099511627776}"))
        return 4;
    if (!StartRecvFiles(nullptr, 0, nullptr, &OnResult, nullptr) || !WaitEnd())
        return 5;
    std::printf("SUCCESS %lld FAILED %lld\nTARGET %s\n", static_cast<long long>(g_success),
                static_cast<long long>(g_failed), platform::MapPath(L"C:\\src")->c_str());
    PrintStages();
    std::fflush(stdout);
    if (const char* ended = std::getenv(OLD_ENDED))
        for (int i = 0; i < 6000 && !std::filesystem::exists(ended); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

// The old PC: writes the case's files, pairs, builds and selects its tree, then sends and prints the
// run's seconds and the source folder's Linux path.
int RunOldPc(const std::string& which) {
    if (air::AddAddress(*air::FromText(STATION)) != 0)
        return 2;
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    DataBaseManager::GetInstance()->InitInstance();
    if (which == "large") {
        WriteFile(L"C:\\src\\large.bin", kLargeSize);
    } else {
        for (int i = 0; i < kSmallFiles; ++i)
            WriteFile(SmallFolder(i) + L"\\" + SmallName(i), SmallSize(i));
    }
    bool paired = false;
    for (int i = 0; i < 100 && !paired; ++i)
        if (!(paired = InitControlChannelClient())) {
            UnInitControlChannelClient();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    RegisterSendFileCallback(&OnEnd);
    if (!paired || !IntSendSocket(nullptr, nullptr, nullptr))
        return 3;
    bool channel = false;
    for (int i = 0; i < 100 && !channel; ++i)
        if (!(channel = InitControlChannel(nullptr))) {
            UnInitControlChannelClient();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    if (!channel)
        return 4;
    delete[] RecvMsgFromNewMachine("disk:");

    DirectoryTreeManager& tree = CargolineClient::GetInstance().TreeManager();
    if (!tree.InitDirTree())
        return 5;
    for (int i = 0; i < 60000 && !tree.IsAllDiskBuildFinish(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    DirTreeNode* source = tree.FindNodeByPath(L"C:\\src");
    if (!source)
        return 6;
    source->Select();

    auto start = std::chrono::steady_clock::now();
    if (!StartSendFiles(nullptr, 0, nullptr, &OnResult, nullptr) || !WaitEnd())
        return 7;
    double seconds = Seconds(std::chrono::steady_clock::now() - start);
    std::printf("SECONDS %.6f\nSUCCESS %lld FAILED %lld\nSOURCE %s\n", seconds,
                static_cast<long long>(g_success), static_cast<long long>(g_failed),
                platform::MapPath(L"C:\\src")->c_str());
    PrintStages();
    std::fflush(stdout);
    return 0;
}

// Run before main: the two PCs' processes never get to the benchmarks.
[[maybe_unused]] const bool kPcRan = [] {
    const char* role = std::getenv(ROLE);
    if (!role || !*role)
        return false;
    const char* which = std::getenv(CASE);
    std::exit(std::string(role) == "new" ? RunNewPc() : RunOldPc(which ? which : ""));
}();

// What a line "KEY value" of a PC's output holds.
std::string Printed(const std::string& output, const std::string& key) {
    size_t at = output.find(key + " ");
    if (at == std::string::npos)
        return "";
    at += key.size() + 1;
    return output.substr(at, output.find_first_of(" \n", at) - at);
}

// Each PC's stages per unit (a file of the small ones, a MiB of the large one) and its threads' CPU
// time, against the run's wall time.
void PrintAccount(const std::string& which, double seconds, int files, const std::string& oldOutput,
                  const std::string& newOutput) {
    const bool large = which == "large";
    const double units = large ? static_cast<double>(kLargeSize) / (1 << 20) : files;
    const char* unit = large ? "MiB" : "file";
    std::fprintf(stderr, "\n%s: %.0f ms for %d files (%.1f us a %s)\n", which.c_str(), seconds * 1000, files,
                 seconds * 1e6 / units, unit);
    for (const auto& [pc, output] : {std::pair{"old PC", &oldOutput}, std::pair{"new PC", &newOutput}}) {
        std::fprintf(stderr, "  %s\n", pc);
        std::set<std::string> seen;
        std::istringstream lines(*output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string kind, name;
            fields >> kind >> name;
            if (kind == "stage") {
                unsigned long long count = 0, wall = 0, cpu = 0;
                fields >> count >> wall >> cpu;
                std::fprintf(stderr,
                             "    %-13s %8llu runs %9.1f ms (%7.2f us a %s), on a CPU %7.2f us a %s\n",
                             name.c_str(), count, wall / 1000.0, static_cast<double>(wall) / units, unit,
                             static_cast<double>(cpu) / units, unit);
            } else if (kind == "thread") {
                unsigned long long cpu = 0;
                std::string ran;
                fields >> cpu >> ran;
                seen.insert(name);
                std::fprintf(stderr, "    thread %-7s %9.1f ms on a CPU: %s\n", name.c_str(), cpu / 1000.0,
                             ran.c_str());
            } else if (kind == "cpu" && !seen.count(name)) {
                unsigned long long cpu = 0;
                fields >> cpu;
                if (cpu >= 1000)
                    std::fprintf(stderr, "    thread %-7s %9.1f ms on a CPU\n", name.c_str(), cpu / 1000.0);
            }
        }
    }
}

struct Bench {
    // Each run has an air of its own: the addresses a run's PCs took stay in theirs.
    std::unique_ptr<platform::testing::ScopedAir> airScope;
    std::filesystem::path source, target;
    bench_tools::Results results;
    std::vector<std::filesystem::path> machines;
    ~Bench() {
        std::error_code ignored;
        for (const auto& machine : machines)
            std::filesystem::remove_all(machine, ignored);
    }
    bool Arrived(const std::string& which) { return bench_cases::Arrived(target, which); }
};

Bench& Pcs() {
    static Bench bench;
    return bench;
}

// One whole run of the case on two fresh machines; the time is the old PC's.
bool Cargoline(const std::string& which, benchmark::State& state) {
    auto& pcs = Pcs();
    std::error_code ignored;
    for (const auto& machine : pcs.machines)
        std::filesystem::remove_all(machine, ignored);
    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    auto newPc = platform::testing::MachineBuilder().ComputerName(L"NEW-PC").Build();
    pcs.machines = {oldPc, newPc};
    pcs.airScope.reset();
    pcs.airScope = std::make_unique<platform::testing::ScopedAir>();
    std::system("sync");
    const std::filesystem::path oldEnded = newPc / "old-pc-ended";
    auto run = [&](const char* role, const std::filesystem::path& machine, std::string* output) {
        return platform::testing::Run("/proc/self/exe", {},
                                      {{ROLE, role},
                                       {CASE, which},
                                       {OLD_ENDED, oldEnded.string()},
                                       {"RELOCRA_MACHINE", machine.string()},
                                       {"RELOCRA_AIR", air::Root().string()}},
                                      output);
    };
    std::string newOutput, oldOutput;
    auto received = std::async(std::launch::async, [&] { return run("new", newPc, &newOutput); });
    int oldStatus = run("old", oldPc, &oldOutput);
    std::ofstream(oldEnded).put('1');
    if (oldStatus != 0 && received.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        state.SkipWithError(("old PC failed (" + std::to_string(oldStatus) + "): " + oldOutput).c_str());
        std::quick_exit(1); // the new PC waits for a peer that will not come
    }
    int newStatus = received.get();
    if (oldStatus != 0 || newStatus != 0) {
        state.SkipWithError(("old PC " + std::to_string(oldStatus) + ": " + oldOutput + "\nnew PC " +
                             std::to_string(newStatus) + ": " + newOutput)
                                .c_str());
        return false;
    }
    pcs.source = Printed(oldOutput, "SOURCE");
    pcs.target = Printed(newOutput, "TARGET");
    int files = which == "large" ? 1 : kSmallFiles;
    if (Printed(oldOutput, "FAILED") != "0" || Printed(newOutput, "SUCCESS") != std::to_string(files) ||
        !pcs.Arrived(which)) {
        state.SkipWithError(("the new PC did not get every byte:\n" + oldOutput + newOutput).c_str());
        return false;
    }
    double seconds = std::stod(Printed(oldOutput, "SECONDS"));
    if (cargoline::stages::IsOn())
        PrintAccount(which, seconds, files, oldOutput, newOutput);
    pcs.results.cargoline[which] = seconds;
    state.SetIterationTime(seconds);
    return true;
}

// One run of the tool's script on the case's source and target.
bool Tool(const std::string& which, const std::string& script, benchmark::State& state) {
    auto& pcs = Pcs();
    return bench_tools::TimeTool(state, pcs.results, which, script, pcs.source.string(), pcs.target,
                                 [&] { return pcs.Arrived(which); });
}

[[maybe_unused]] const bool kRegistered =
    RegisterCases("Run", Cargoline, Tool, 48393,
                  [](benchmark::State& state) { bench_tools::ReportRatios(state, Pcs().results); });

} // namespace
