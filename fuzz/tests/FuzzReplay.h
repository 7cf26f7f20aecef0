// The fuzz targets as the replay program sees them: each LLVMFuzzerTestOneInput under its own name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzTargetEntry {
    std::string name;
    int (*run)(const uint8_t* data, size_t size);
};

// Every target in fuzz/targets/, by file name.
const std::vector<FuzzTargetEntry>& FuzzTargetTable();
