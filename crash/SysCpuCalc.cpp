// The CPU usage meter over ntdll's accounting: processor times (class 8), processes and threads
// (class 5), the processor performance-state distribution (class 100) and the processors' power
// information. Samples live in the one object; the maps are replaced in place on every snapshot.
#include "SysCpuCalc.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "winnt_exceptions.h"

namespace {

constexpr ULONG kFirstSnapshotSize = 16 * 1024;
constexpr ULONG kGrowthSlack = 1024;
constexpr int kMoreTries = 500;
constexpr int kMaxProcesses = 10000;
constexpr DWORD kFirstIntervalMs = 200;

uint64_t Time(const LARGE_INTEGER& t) {
    return static_cast<uint64_t>(t.QuadPart);
}

// A zeroed snapshot of the class, grown on demand (the size the kernel asked for plus some slack, at
// most kMoreTries times); nullptr when none can be had. The caller frees it.
BYTE* Snapshot(SYSTEM_INFORMATION_CLASS infoClass) {
    ULONG size = kFirstSnapshotSize;
    BYTE* buffer = static_cast<BYTE*>(std::calloc(1, size));
    if (!buffer)
        return nullptr;
    ULONG needed = 0;
    NTSTATUS status = NtQuerySystemInformation(infoClass, buffer, size, &needed);
    for (int tries = 0; status == STATUS_INFO_LENGTH_MISMATCH && tries < kMoreTries; ++tries) {
        std::free(buffer);
        size = needed + kGrowthSlack;
        buffer = static_cast<BYTE*>(std::calloc(1, size));
        if (!buffer)
            return nullptr;
        status = NtQuerySystemInformation(infoClass, buffer, size, &needed);
    }
    // An informational status (the high bits 01) is no snapshot either.
    if (status != STATUS_SUCCESS) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

template <class Item> void Advance(Item& item, uint64_t kernel, uint64_t user, uint64_t total) {
    item.kernelDelta = kernel - item.kernelTime;
    item.kernelTime = kernel;
    item.userDelta = user - item.userTime;
    item.userTime = user;
    if (total != 0) {
        item.kernelUsage = static_cast<float>(item.kernelDelta) / static_cast<float>(total);
        item.userUsage = static_cast<float>(item.userDelta) / static_cast<float>(total);
        item.totalUsage = item.kernelUsage + item.userUsage;
    }
}

} // namespace

SysCpuCalc& SysCpuCalc::GetInstance() {
    static SysCpuCalc instance;
    return instance;
}

SysCpuCalc::~SysCpuCalc() {
    std::free(processorSamples);
    std::free(previousDistribution);
}

bool SysCpuCalc::Init() {
    if (initialised)
        return true;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
        return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool adjusted = LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &privileges.Privileges[0].Luid) &&
                    AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
    CloseHandle(token);
    if (!adjusted)
        return false;
    if (!NT_SUCCESS(NtQuerySystemInformation(SystemBasicInformation, &basicInformation,
                                             sizeof(basicInformation), nullptr)))
        return false;
    processorCount = static_cast<signed char>(basicInformation.NumberOfProcessors);
    if (processorCount <= 0)
        return false;
    processorSamples = static_cast<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION*>(
        std::calloc(static_cast<size_t>(processorCount), sizeof(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION)));
    if (!processorSamples)
        return false;
    initialised = true;
    return true;
}

void SysCpuCalc::PhpUpdateCpuInformation() {
    if (!processorSamples)
        return;
    ULONG length = static_cast<ULONG>(processorCount) * sizeof(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION);
    std::memset(processorSamples, 0, length);
    if (!NT_SUCCESS(NtQuerySystemInformation(SystemProcessorPerformanceInformation, processorSamples, length,
                                             nullptr)))
        return;
    idleSum = kernelSum = userSum = dpcSum = interruptSum = interruptCountSum = 0;
    for (int32_t i = 0; i < processorCount; ++i) {
        auto& p = processorSamples[i];
        // The kernel's kernel time includes its idle time.
        p.KernelTime.QuadPart -= p.IdleTime.QuadPart;
        idleSum += Time(p.IdleTime);
        kernelSum += Time(p.KernelTime);
        userSum += Time(p.UserTime);
        dpcSum += Time(p.DpcTime);
        interruptSum += Time(p.InterruptTime);
        interruptCountSum += p.InterruptCount;
    }
    kernelDelta = kernelSum - previousKernel;
    userDelta = userSum - previousUser;
    idleDelta = idleSum - previousIdle;
    previousKernel = kernelSum;
    previousUser = userSum;
    previousIdle = idleSum;
    sampleTotal = idleDelta + kernelDelta + userDelta;
    if (sampleTotal != 0) {
        kernelUsage = static_cast<float>(kernelDelta) / static_cast<float>(sampleTotal);
        userUsage = static_cast<float>(userDelta) / static_cast<float>(sampleTotal);
    } else {
        kernelUsage = 0;
        userUsage = 0;
    }
}

void SysCpuCalc::UpdateThreads(const SYSTEM_PROCESS_INFORMATION* process,
                               std::map<uint32_t, bool>& seenThreads) {
    auto pid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(process->UniqueProcessId));
    auto* threads = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(process + 1);
    for (ULONG i = 0; i < process->NumberOfThreads; ++i) {
        SYSTEM_THREAD_INFORMATION t;
        std::memcpy(&t, &threads[i], sizeof(t));
        if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t.ClientId.UniqueProcess)) != pid)
            continue;
        auto tid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t.ClientId.UniqueThread));
        seenThreads[tid] = true;
        auto found = threadMap.find(tid);
        if (found != threadMap.end()) {
            Advance(found->second, Time(t.KernelTime), Time(t.UserTime), sampleTotal);
            continue;
        }
        SystemThreadItem item;
        item.pid = pid;
        item.tid = tid;
        item.kernelTime = item.kernelDelta = Time(t.KernelTime);
        item.userTime = item.userDelta = Time(t.UserTime);
        item.startAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(t.StartAddress));
        threadMap.emplace(tid, item);
    }
}

void SysCpuCalc::UpdateProcesses() {
    BYTE* buffer = Snapshot(SystemProcessInformation);
    if (!buffer)
        return; // the maps stay as they were
    std::map<uint32_t, bool> seenProcesses;
    std::map<uint32_t, bool> seenThreads;
    size_t offset = 0;
    for (int count = 0; count < kMaxProcesses; ++count) {
        auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer + offset);
        auto pid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->UniqueProcessId));
        if (pid != 0 && pid != 4) {
            seenProcesses[pid] = true;
            auto found = processMap.find(pid);
            if (found != processMap.end()) {
                UpdateThreads(p, seenThreads);
                Advance(found->second, Time(p->KernelTime), Time(p->UserTime), sampleTotal);
            } else if (p->ImageName.Buffer && p->ImageName.Length >= 2) {
                UpdateThreads(p, seenThreads);
                SystemProcessItem item;
                item.pid = pid;
                item.imageName.assign(p->ImageName.Buffer, p->ImageName.Length / sizeof(WCHAR));
                item.kernelTime = item.kernelDelta = Time(p->KernelTime);
                item.userTime = item.userDelta = Time(p->UserTime);
                processMap.emplace(pid, std::move(item));
            }
        }
        if (p->NextEntryOffset == 0)
            break;
        offset += p->NextEntryOffset;
    }
    std::free(buffer);
    std::erase_if(threadMap, [&](const auto& entry) { return !seenThreads.count(entry.first); });
    std::erase_if(processMap, [&](const auto& entry) { return !seenProcesses.count(entry.first); });
}

void SysCpuCalc::GetCpuUsage(float& busyPercent, std::map<uint32_t, SystemProcessItem>& processes) {
    if (sampleTotal == 0) {
        // The first use measures over a short interval of its own.
        PhpUpdateCpuInformation();
        UpdateProcesses();
        Sleep(kFirstIntervalMs);
    }
    PhpUpdateCpuInformation();
    busyPercent = (userUsage + kernelUsage) * 100;
    UpdateProcesses();
    processes = processMap;
}

void SysCpuCalc::GetThreadCpuUsage(uint32_t pid, std::map<uint32_t, SystemThreadItem>& threads) {
    for (const auto& [tid, item] : threadMap)
        if (item.pid == pid)
            threads.emplace(tid, item);
}

// The weighted share of the maximum frequency over the two snapshots; false when the snapshots do not
// both list every processor with exactly two performance states, or no state was hit.
bool SysCpuCalc::RatioOf(const BYTE* previous, const BYTE* current, double& ratio) const {
    auto processors = [](const BYTE* d) {
        ULONG n;
        std::memcpy(&n, d, sizeof(n));
        return n;
    };
    auto distribution = [](const BYTE* d, ULONG index, ULONG& states) {
        ULONG offset;
        std::memcpy(&offset, d + sizeof(ULONG) * (1 + index), sizeof(offset));
        const BYTE* record = d + offset;
        std::memcpy(&states, record + sizeof(ULONG), sizeof(states));
        return record + 2 * sizeof(ULONG);
    };
    if (processors(previous) != static_cast<ULONG>(processorCount) ||
        processors(current) != static_cast<ULONG>(processorCount))
        return false;
    double weighted = 0;
    double hits = 0;
    for (ULONG cpu = 0; cpu < static_cast<ULONG>(processorCount); ++cpu) {
        ULONG oldStates = 0, newStates = 0;
        const BYTE* oldHits = distribution(previous, cpu, oldStates);
        const BYTE* newHits = distribution(current, cpu, newStates);
        if (oldStates != 2 || newStates != 2)
            return false;
        for (ULONG s = 0; s < 2; ++s) {
            SYSTEM_PROCESSOR_PERFORMANCE_HITCOUNT before, after;
            std::memcpy(&before, oldHits + s * sizeof(before), sizeof(before));
            std::memcpy(&after, newHits + s * sizeof(after), sizeof(after));
            double delta = static_cast<double>(after.Hits - before.Hits);
            weighted += delta * after.PercentFrequency;
            hits += delta;
        }
    }
    if (hits == 0)
        return false;
    ratio = weighted / hits / 100.0;
    return true;
}

double SysCpuCalc::GetCpuGhz() {
    if (processorCount <= 0)
        return 0;
    std::vector<PROCESSOR_POWER_INFORMATION> power(static_cast<size_t>(processorCount));
    if (!NT_SUCCESS(
            NtPowerInformation(ProcessorInformation, nullptr, 0, power.data(),
                               static_cast<ULONG>(power.size() * sizeof(PROCESSOR_POWER_INFORMATION)))))
        return 0;
    BYTE* current = Snapshot(SystemProcessorPerformanceDistribution);
    if (!current)
        return 0;
    if (!previousDistribution) {
        previousDistribution = current;
        return 0;
    }
    double ratio = 0;
    bool known = RatioOf(previousDistribution, current, ratio);
    std::free(previousDistribution);
    previousDistribution = current;
    if (!known || ratio <= 0)
        return 0;
    return power[0].MaxMhz * ratio / 1000.0;
}
