// The fuzz targets as the replay program sees them: each LLVMFuzzerTestOneInput under its own name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct FuzzTargetEntry {
    std::string name;
    int (*run)(const uint8_t* data, size_t size);
};

// GoogleTest shows a target by its name.
inline void PrintTo(const FuzzTargetEntry& target, std::ostream* os) {
    *os << target.name;
}

// Every target in fuzz/targets/, by file name.
const std::vector<FuzzTargetEntry>& FuzzTargetTable();
