// The file channel against the standard tools, two PCs in two processes over loopback, same disk: one
// large file against a local cp, 20,000 small files in nested folders against rsync (its daemon on
// loopback). This process is the new PC and receives; the old PC is this program run again, which
// writes its source files first and times only the transfer (connect to the new PC's verdict). Each
// tool copies the very same source folder into a folder of the new PC's machine. The last entry
// prints the ratios (tool time / Cargoline time: 1.0 means as fast as the tool).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CargolineClient.h"
#include "CargolineServer.h"
#include "DirTreeNode.h"
#include "PairDevicesManager.h"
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
const char* ROLE = "RELOCRA_FILECHANNEL_BENCH_ROLE";

// The old PC's tree: folders and files written on this machine, every node selected.
class SourceTree {
  public:
    SourceTree() { root_ = Keep(L"/", L"/", true, 0); }
    DirTreeNode* Root() { return root_; }
    void AddFile(const std::wstring& folder, const std::wstring& name, uint64_t size) {
        DirTreeNode* parent = Folder(folder);
        std::wstring path = folder + L"\\" + name;
        WritePattern(*platform::MapPath(path), size);
        parent->AddTreeNode(Keep(path, name, false, static_cast<int64_t>(size)));
    }
    void Finish(const std::wstring& sourcePrefix, const std::wstring& targetPrefix) {
        for (auto& n : nodes_)
            if (n->path.compare(0, sourcePrefix.size(), sourcePrefix) == 0)
                n->targetPath = targetPrefix + n->path.substr(sourcePrefix.size());
        root_->Select();
    }

  private:
    DirTreeNode* Keep(const std::wstring& path, const std::wstring& name, bool isDir, int64_t size) {
        nodes_.push_back(std::make_unique<DirTreeNode>(path, name, isDir, size));
        return nodes_.back().get();
    }
    DirTreeNode* Folder(const std::wstring& path) {
        auto found = folders_.find(path);
        if (found != folders_.end())
            return found->second;
        size_t slash = path.find_last_of(L'\\');
        // "C:\\src" hangs under the root.
        DirTreeNode* parent = slash == 2 ? root_ : Folder(path.substr(0, slash));
        std::filesystem::create_directories(*platform::MapPath(path));
        DirTreeNode* node = Keep(path, path.substr(slash + 1), true, 0);
        parent->AddTreeNode(node);
        folders_[path] = node;
        return node;
    }
    std::vector<std::unique_ptr<DirTreeNode>> nodes_;
    std::map<std::wstring, DirTreeNode*> folders_;
    DirTreeNode* root_;
};

// The old PC's process: writes the case's files, sends them and prints the transfer's seconds and
// the source folder's Linux path.
int RunOldPc(const std::string& which) {
    // Each old PC takes an address of its own in the air.
    const char* station = std::getenv("RELOCRA_FILECHANNEL_BENCH_STATION");
    if (!station || air::AddAddress(*air::FromText(station)) != 0)
        return 2;
    SourceTree tree;
    if (which == "large") {
        tree.AddFile(L"C:\\src", L"large.bin", kLargeSize);
    } else {
        for (int i = 0; i < kSmallFiles; ++i)
            tree.AddFile(SmallFolder(i), SmallName(i), SmallSize(i));
    }
    tree.Finish(L"C:\\src", L"C:\\dst");
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    auto& client = CargolineClient::GetInstance();
    client.InitCallBack();
    client.ResetRun();
    auto start = std::chrono::steady_clock::now();
    if (!client.Connect(HOSTED, cargoline::FileChannelPort))
        return 3;
    bool sent = client.Run()->StartSendFiles(tree.Root());
    double seconds = Seconds(std::chrono::steady_clock::now() - start);
    client.DropSession();
    if (!sent || !client.Run()->GetSendFailedFiles().empty())
        return 4;
    std::printf("SECONDS %.6f\nSOURCE %s\n", seconds, platform::MapPath(L"C:\\src")->c_str());
    std::fflush(stdout);
    return 0;
}

// Run before main: the old PC's process never gets to the benchmarks.
[[maybe_unused]] const bool kOldPcRan = [] {
    const char* role = std::getenv(ROLE);
    if (role && *role)
        std::exit(RunOldPc(role));
    return false;
}();

// The new PC: its machine, the air and the listening file channel, made once for all entries.
struct NewPc {
    platform::testing::ScopedMachine machine{platform::testing::MachineBuilder().ComputerName(L"NEW-PC")};
    platform::testing::ScopedAir airScope;
    std::filesystem::path oldPc;
    std::string source;
    bench_tools::Results results;
    int round = 0;
    NewPc() {
        air::AddAddress(*air::FromText(HOSTED));
        PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.localIp = HOSTED; });
        auto& server = CargolineServer::GetInstance();
        if (!server.StartListen(HOSTED, cargoline::FileChannelPort))
            std::abort();
        server.InitCallBack();
    }
    std::filesystem::path Target() { return *platform::MapPath(L"C:\\dst"); }
    bool Arrived(const std::string& which) { return bench_cases::Arrived(Target(), which); }
};

NewPc& Pc() {
    static NewPc pc;
    return pc;
}

// One Cargoline transfer of the case; the time is the old PC's.
bool Cargoline(const std::string& which, benchmark::State& state) {
    auto& pc = Pc();
    std::error_code ignored;
    if (!pc.oldPc.empty())
        std::filesystem::remove_all(pc.oldPc, ignored);
    pc.oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    bench_tools::ClearFolder(pc.Target());
    auto& server = CargolineServer::GetInstance();
    server.NewRun()->ArmRun();
    auto received = std::async(std::launch::async, [&] {
        server.ReAccept();
        server.Run()->StartReceiveFiles();
    });
    std::string output;
    int status = platform::testing::Run(
        "/proc/self/exe", {},
        {{ROLE, which},
         {"RELOCRA_FILECHANNEL_BENCH_STATION", "192.168.137." + std::to_string(20 + ++pc.round)},
         {"RELOCRA_MACHINE", pc.oldPc.string()},
         {"RELOCRA_AIR", air::Root().string()}},
        &output);
    if (status != 0 && received.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        server.SetCancel(true);
    received.get();
    server.DropSession();
    size_t at = output.find("SECONDS ");
    size_t src = output.find("SOURCE ");
    if (status != 0 || at == std::string::npos || src == std::string::npos) {
        state.SkipWithError(("old PC failed (" + std::to_string(status) + "): " + output).c_str());
        return false;
    }
    if (!pc.Arrived(which)) {
        state.SkipWithError("the new PC did not get every byte");
        return false;
    }
    double seconds = std::stod(output.substr(at + 8));
    pc.source = output.substr(src + 7, output.find('\n', src) - src - 7);
    pc.results.cargoline[which] = seconds;
    state.SetIterationTime(seconds);
    return true;
}

// One run of the tool's script on the case's source and target.
bool Tool(const std::string& which, const std::string& script, benchmark::State& state) {
    auto& pc = Pc();
    return bench_tools::TimeTool(state, pc.results, which, script, pc.source, pc.Target(),
                                 [&] { return pc.Arrived(which); });
}

[[maybe_unused]] const bool kRegistered =
    RegisterCases("", Cargoline, Tool, 48391, [](benchmark::State& state) {
        bench_tools::ReportRatios(state, Pc().results);
        std::error_code ignored;
        std::filesystem::remove_all(Pc().oldPc, ignored);
    });

} // namespace
