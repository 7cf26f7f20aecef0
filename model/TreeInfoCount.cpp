#include "TreeInfoCount.h"

#include "ModelLog.h"

namespace {

// The telemetry's size ranges, half-open; a negative size counts as the largest.
const char* RangeLabel(int64_t size) {
    constexpr int64_t KiB = 1024;
    constexpr int64_t MiB = 1024 * KiB;
    if (size < 0 || size >= 1024 * MiB)
        return "[1G, ...)";
    if (size < 128 * KiB)
        return "[0,128KB)";
    if (size < MiB)
        return "[128KB, 1M)";
    if (size < 10 * MiB)
        return "[1M, 10M)";
    if (size < 50 * MiB)
        return "[10M, 50M)";
    if (size < 100 * MiB)
        return "[50M, 100M)";
    return "[100M, 1G)";
}

} // namespace

TreeInfoCount::TreeInfoCount() : treeNodeNum(0), selectNum(0) {}

TreeInfoCount::~TreeInfoCount() = default;

TreeInfoCount& TreeInfoCount::Instance() {
    static TreeInfoCount instance;
    return instance;
}

void TreeInfoCount::IncSelectNum(int64_t size) {
    RangeIncOne(RangeLabel(size));
    ++selectNum;
}

void TreeInfoCount::DecSelectNum(int64_t size) {
    RangeDecOne(RangeLabel(size));
    --selectNum;
}

std::unordered_map<std::string, long> TreeInfoCount::GetFileSizeRangeMap() {
    return fileSizeRangeMap;
}

void TreeInfoCount::ClearFileSizeRangeMap() {
    fileSizeRangeMap = {};
}

void TreeInfoCount::IncTreeNodeNum() {
    ++treeNodeNum;
}

void TreeInfoCount::DecTreeNodeNum() {
    --treeNodeNum;
}

void TreeInfoCount::Print() {
    model_log::Log(LOG_LEVEL_PROGRESS,
                   L"treeNodeNum:" + std::to_wstring(treeNodeNum.load()) + L", selectNum:" +
                       std::to_wstring(selectNum.load()),
                   L"TreeInfoCount::Print");
}

void TreeInfoCount::RangeIncOne(const std::string& label) {
    ++fileSizeRangeMap[label];
}

void TreeInfoCount::RangeDecOne(const std::string& label) {
    // A label first met by a decrement starts at 0, not -1.
    auto it = fileSizeRangeMap.find(label);
    if (it == fileSizeRangeMap.end())
        fileSizeRangeMap.emplace(label, 0);
    else
        --it->second;
}
