// Replays every corpus file and every past crash input through its fuzz target, so that each build
// checks under its sanitizers what fuzzing found, without clang. A target that breaks an invariant
// aborts the program, and CTest shows the failing target and file in the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "FuzzReplay.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> InputsOf(const std::string& target) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "crashes"}) {
        fs::path folder = fs::path(RELOCRA_FUZZ_DIR) / kind / target;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTargetEntry> {};

TEST_P(FuzzReplay, EveryCorpusAndCrashInputPasses) {
    const FuzzTargetEntry& target = GetParam();
    const auto files = InputsOf(target.name);
    ASSERT_FALSE(files.empty()) << "no seeds for " << target.name << " (run fuzz/make-seeds.sh)";
    for (const auto& file : files) {
        // Named on stderr first: an invariant broken aborts before GoogleTest can report.
        fprintf(stderr, "replaying %s\n", file.string().c_str());
        const std::string bytes = Bytes(file);
        EXPECT_EQ(target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(FuzzTargetTable()),
                         [](const ::testing::TestParamInfo<FuzzTargetEntry>& info) {
                             return info.param.name;
                         });

} // namespace
