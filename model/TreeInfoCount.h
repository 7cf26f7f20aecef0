// The process-wide count of selected files and the histogram of their sizes that the transfer engine
// reports. The counters are atomic; the histogram is used from one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "Model_export.h"

class MODEL_EXPORT TreeInfoCount {
  public:
    TreeInfoCount();
    ~TreeInfoCount();
    TreeInfoCount(const TreeInfoCount&) = delete;
    TreeInfoCount& operator=(const TreeInfoCount&) = delete;

    static TreeInfoCount& Instance();

    // One file of this size more (or fewer) selected: its size range and selectNum.
    void IncSelectNum(int64_t size);
    void DecSelectNum(int64_t size);
    // Size-range label to the number of selected files in it; a label appears with its first change.
    std::unordered_map<std::string, long> GetFileSizeRangeMap();
    // Removes every label; selectNum stays.
    void ClearFileSizeRangeMap();
    void IncTreeNodeNum();
    void DecTreeNodeNum();
    void Print();

    std::atomic<int64_t> treeNodeNum;
    std::atomic<int64_t> selectNum;
    std::unordered_map<std::string, long> fileSizeRangeMap;

  private:
    void RangeIncOne(const std::string& label);
    void RangeDecOne(const std::string& label);
};
