// Where the kernel's accounting is read from: Linux's /proc and /sys, or fixture folders of the same
// shape that a test scripts (stat, [pid]/stat, [pid]/comm, [pid]/task/[tid]/stat, and
// devices/system/cpu/cpuN/cpufreq/...).
#pragma once

#include <filesystem>

#include "minwindef.h"

namespace platform {

// Empty paths restore the real roots.
PLATFORM_EXPORT void SetKernelAccountingRoots(const std::filesystem::path& proc,
                                              const std::filesystem::path& sys);

} // namespace platform
