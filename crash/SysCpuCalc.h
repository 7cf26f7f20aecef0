// The CPU usage meter: how busy the processors are in total, per process and per thread of one
// process, and the current processor frequency, each over the interval since the previous call. It
// reads the kernel's accounting and keeps the previous samples in one process-wide object; one calling
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <windows.h>

#include "Crashcatch_export.h"
#include "winternl_query.h"

// One process as the meter saw it; times in 100-nanosecond units, usages as fractions of the whole
// interval of all processors.
struct SystemProcessItem {
    uint32_t pid = 0;
    std::wstring imageName;
    uint64_t kernelTime = 0;
    uint64_t kernelDelta = 0;
    uint64_t userTime = 0;
    uint64_t userDelta = 0;
    float totalUsage = 0;
    float kernelUsage = 0;
    float userUsage = 0;
};
static_assert(sizeof(SystemProcessItem) == 88, "shared with the host");
static_assert(offsetof(SystemProcessItem, imageName) == 8, "shared with the host");
static_assert(offsetof(SystemProcessItem, kernelTime) == 40, "shared with the host");
static_assert(offsetof(SystemProcessItem, userDelta) == 64, "shared with the host");
static_assert(offsetof(SystemProcessItem, totalUsage) == 72, "shared with the host");
static_assert(offsetof(SystemProcessItem, userUsage) == 80, "shared with the host");

struct SystemThreadItem {
    uint32_t pid = 0;
    uint32_t tid = 0;
    uint64_t kernelTime = 0;
    uint64_t kernelDelta = 0;
    uint64_t userTime = 0;
    uint64_t userDelta = 0;
    float totalUsage = 0;
    float kernelUsage = 0;
    float userUsage = 0;
    uint64_t startAddress = 0;
};
static_assert(sizeof(SystemThreadItem) == 64, "shared with the host");
static_assert(offsetof(SystemThreadItem, kernelTime) == 8, "shared with the host");
static_assert(offsetof(SystemThreadItem, totalUsage) == 40, "shared with the host");
static_assert(offsetof(SystemThreadItem, userUsage) == 48, "shared with the host");
static_assert(offsetof(SystemThreadItem, startAddress) == 56, "shared with the host");

class CRASHCATCH_EXPORT SysCpuCalc {
  public:
    static SysCpuCalc& GetInstance();

    bool Init();
    void PhpUpdateCpuInformation();
    void GetCpuUsage(float& busyPercent, std::map<uint32_t, SystemProcessItem>& processes);
    void GetThreadCpuUsage(uint32_t pid, std::map<uint32_t, SystemThreadItem>& threads);
    double GetCpuGhz();

    SysCpuCalc(const SysCpuCalc&) = delete;
    SysCpuCalc& operator=(const SysCpuCalc&) = delete;

  private:
    SysCpuCalc() = default;
    ~SysCpuCalc();

    void UpdateProcesses();
    void UpdateThreads(const SYSTEM_PROCESS_INFORMATION* process, std::map<uint32_t, bool>& seenThreads);
    bool RatioOf(const BYTE* previous, const BYTE* current, double& ratio) const;

    bool initialised = false;
    uint64_t sampleTotal = 0;
    SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION* processorSamples = nullptr;
    uint64_t idleSum = 0;
    uint64_t kernelSum = 0;
    uint64_t userSum = 0;
    uint64_t dpcSum = 0;
    uint64_t interruptSum = 0;
    uint64_t interruptCountSum = 0;
    SYSTEM_BASIC_INFORMATION basicInformation{};
    uint64_t previousKernel = 0;
    uint64_t previousUser = 0;
    uint64_t previousIdle = 0;
    uint64_t kernelDelta = 0;
    uint64_t userDelta = 0;
    uint64_t idleDelta = 0;
    float kernelUsage = 0;
    float userUsage = 0;
    int32_t processorCount = 0;
    BYTE* previousDistribution = nullptr;
    std::map<uint32_t, SystemProcessItem> processMap;
    std::map<uint32_t, SystemThreadItem> threadMap;
};
