// Building the directory tree of a drive holding about 100,000 nested files and folders, until
// IsAllDiskBuildFinish, beside find(1) listing the same drive with each entry's type, size and path.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "DirectoryTreeManager.h"
#include "machine_builder.h"
#include "windows.h"

namespace {

constexpr int kTop = 10;
constexpr int kMiddle = 10;
constexpr int kLeaf = 10;
constexpr int kFilesPerLeaf = 99;

// C:\Tree\Tn\Mn\Ln\fileN: 1,110 folders and 99,000 files. Writing them takes long on a busy disk, so
// the machine stays in the temporary folder and later runs reuse it.
const std::filesystem::path& Machine() {
    static std::filesystem::path root = [] {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("relocra-bench-tree-" + std::to_string(getuid()));
        platform::testing::MachineBuilder().WithoutConfig().At(dir).Use();
        std::filesystem::path ready = dir / "tree-ready";
        if (std::filesystem::exists(ready))
            return dir;
        std::filesystem::path tree = dir / "drives" / "C" / "Tree";
        std::filesystem::remove_all(tree);
        for (int t = 0; t < kTop; ++t)
            for (int m = 0; m < kMiddle; ++m)
                for (int l = 0; l < kLeaf; ++l) {
                    // Names appended rather than "T" + number: GCC 12 reports a false -Wrestrict there.
                    std::filesystem::path leaf = tree;
                    leaf /= std::string("T").append(std::to_string(t));
                    leaf /= std::string("M").append(std::to_string(m));
                    leaf /= std::string("L").append(std::to_string(l));
                    std::filesystem::create_directories(leaf);
                    for (int f = 0; f < kFilesPerLeaf; ++f)
                        std::ofstream(leaf / std::string("file").append(std::to_string(f)).append(".dat"))
                            << std::string(static_cast<size_t>(f), 'x');
                }
        std::ofstream(ready) << "done";
        return dir;
    }();
    return root;
}

void BuildTree(benchmark::State& state) {
    Machine();
    int64_t nodes = 0;
    for (auto _ : state) {
        auto* tree = new DirectoryTreeManager();
        DirTreeNode* root = tree->InitDirTree();
        if (!root || WaitForSingleObject(tree->GetDiskTreeBuildFinishEvent(), INFINITE) != WAIT_OBJECT_0 ||
            !tree->IsAllDiskBuildFinish()) {
            state.SkipWithError("the build did not finish");
            break;
        }
        state.PauseTiming();
        nodes = root->fileNum;
        delete tree;
        state.ResumeTiming();
    }
    state.counters["files"] = static_cast<double>(nodes);
}
BENCHMARK(BuildTree)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void FindPrintf(benchmark::State& state) {
    std::string command =
        "find '" + (Machine() / "drives" / "C").string() + "' -printf '%y %s %p\\n' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("find failed");
            break;
        }
    }
}
BENCHMARK(FindPrintf)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
