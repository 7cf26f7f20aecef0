// ntdll's NtQuerySystemInformation (basic information, per-processor times and interrupt counts,
// processes and threads with this process's thread routines, the processor performance-state
// distribution) and NtPowerInformation's processor information, read from Linux's /proc and /sys.
// State: the two roots, which tests point at fixture folders.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/thread_starts.h"
#include "platform/kernel_accounting.h"
#include "platform/text.h"
#include "winternl_query.h"
#include "platform/locking.h"

namespace {

locking::Mutex g_rootsLock;
std::filesystem::path g_proc = "/proc";
std::filesystem::path g_sys = "/sys";

void Roots(std::string& proc, std::string& sys) {
    locking::MutexLock lock(g_rootsLock);
    proc = g_proc.string();
    sys = g_sys.string();
}

// One small file, read whole without streams: a snapshot reads thousands of them.
bool ReadSmall(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

unsigned long long ReadNumber(const std::string& path, bool* ok = nullptr) {
    std::string text;
    bool good = ReadSmall(path, text) && !text.empty();
    if (ok)
        *ok = good;
    return good ? std::strtoull(text.c_str(), nullptr, 10) : 0;
}

// Clock ticks to the kernel's 100-nanosecond units.
ULONGLONG Ticks100ns(unsigned long long ticks) {
    static const long hz = std::max(1L, sysconf(_SC_CLK_TCK));
    return static_cast<ULONGLONG>(ticks) * (10000000ULL / static_cast<ULONGLONG>(hz));
}

struct CpuTimes {
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
};

// The per-processor lines of <proc>/stat, at most 64 (one processor group).
std::vector<CpuTimes> ProcessorTimes(const std::string& proc) {
    std::vector<CpuTimes> cpus;
    std::string text;
    if (!ReadSmall(proc + "/stat", text))
        return cpus;
    size_t pos = 0;
    while (pos < text.size() && cpus.size() < 64) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const char* line = text.c_str() + pos;
        if (std::strncmp(line, "cpu", 3) == 0 && line[3] >= '0' && line[3] <= '9') {
            CpuTimes t;
            unsigned index = 0;
            std::sscanf(line, "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &index, &t.user, &t.nice,
                        &t.system, &t.idle, &t.iowait, &t.irq, &t.softirq, &t.steal);
            cpus.push_back(t);
        }
        pos = end + 1;
    }
    return cpus;
}

// The interrupts each processor has taken, from the per-processor columns of <proc>/interrupts (a
// header of CPUn names, then one line per source); empty when the file cannot be read. Lines with
// fewer columns (ERR, MIS) count for no processor.
std::vector<ULONG> InterruptCounts(const std::string& proc, size_t processors) {
    std::vector<ULONG> counts;
    std::string text;
    if (!ReadSmall(proc + "/interrupts", text))
        return counts;
    size_t end = text.find('\n');
    std::string header = text.substr(0, end);
    size_t columns = 0;
    for (size_t at = header.find("CPU"); at != std::string::npos; at = header.find("CPU", at + 3))
        ++columns;
    if (columns == 0 || end == std::string::npos)
        return counts;
    counts.assign(columns, 0);
    std::vector<unsigned long long> row;
    for (size_t pos = end + 1; pos < text.size();) {
        size_t lineEnd = text.find('\n', pos);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        std::string line = text.substr(pos, lineEnd - pos);
        pos = lineEnd + 1;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        row.clear();
        const char* p = line.c_str() + colon + 1;
        while (row.size() < columns) {
            char* next = nullptr;
            unsigned long long v = std::strtoull(p, &next, 10);
            if (next == p)
                break;
            row.push_back(v);
            p = next;
        }
        if (row.size() != columns)
            continue;
        // The kernel's count is 32 bits wide and wraps.
        for (size_t i = 0; i < columns; ++i)
            counts[i] = static_cast<ULONG>(counts[i] + row[i]);
    }
    counts.resize(processors, 0);
    return counts;
}

// The fields of a stat file after "(comm)": fields[0] is the state (field 3 of proc(5)).
bool ParseStat(const std::string& text, std::string& comm, std::vector<unsigned long long>& fields) {
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    comm = text.substr(open + 1, close - open - 1);
    fields.clear();
    const char* p = text.c_str() + close + 1;
    while (*p == ' ')
        ++p;
    ++p; // the state letter
    while (*p) {
        char* end = nullptr;
        unsigned long long v = std::strtoull(p, &end, 10);
        if (end == p)
            break;
        fields.push_back(v);
        p = end;
    }
    return fields.size() >= 20;
}

// Indices into fields (proc(5) field number minus 4).
constexpr size_t kPpid = 0, kUtime = 10, kStime = 11, kPriority = 14, kNice = 15, kThreads = 16,
                 kStartTime = 18, kVsize = 19, kRss = 20;

bool IsNumber(const char* name) {
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

std::vector<unsigned> NumericEntries(const std::string& dir) {
    std::vector<unsigned> ids;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return ids;
    while (dirent* e = ::readdir(d))
        if (IsNumber(e->d_name))
            ids.push_back(static_cast<unsigned>(std::strtoul(e->d_name, nullptr, 10)));
    ::closedir(d);
    std::sort(ids.begin(), ids.end());
    return ids;
}

size_t Align8(size_t n) {
    return (n + 7) & ~size_t(7);
}

void AppendProcess(std::vector<BYTE>& out, unsigned pid, const std::wstring& name,
                   const std::vector<unsigned long long>& fields,
                   const std::vector<SYSTEM_THREAD_INFORMATION>& threads) {
    size_t start = out.size();
    size_t nameBytes = name.empty() ? 0 : (name.size() + 1) * sizeof(WCHAR);
    size_t size = Align8(sizeof(SYSTEM_PROCESS_INFORMATION) +
                         threads.size() * sizeof(SYSTEM_THREAD_INFORMATION) + nameBytes);
    out.resize(start + size);
    SYSTEM_PROCESS_INFORMATION p{};
    p.NextEntryOffset = static_cast<ULONG>(size);
    p.NumberOfThreads = static_cast<ULONG>(threads.size());
    p.UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pid));
    if (!fields.empty()) {
        p.UserTime.QuadPart = static_cast<LONGLONG>(Ticks100ns(fields[kUtime]));
        p.KernelTime.QuadPart = static_cast<LONGLONG>(Ticks100ns(fields[kStime]));
        p.CreateTime.QuadPart = static_cast<LONGLONG>(Ticks100ns(fields[kStartTime]));
        p.InheritedFromUniqueProcessId = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(fields[kPpid]));
        p.BasePriority = static_cast<KPRIORITY>(8 - static_cast<long long>(fields[kNice]) / 3);
        p.VirtualSize = static_cast<SIZE_T>(fields[kVsize]);
        p.WorkingSetSize = static_cast<SIZE_T>(fields[kRss]) * static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
    }
    BYTE* base = out.data() + start;
    size_t nameOffset =
        sizeof(SYSTEM_PROCESS_INFORMATION) + threads.size() * sizeof(SYSTEM_THREAD_INFORMATION);
    if (nameBytes) {
        p.ImageName.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
        p.ImageName.MaximumLength = static_cast<USHORT>(nameBytes);
        p.ImageName.Buffer = reinterpret_cast<PWSTR>(base + nameOffset);
        std::memcpy(base + nameOffset, name.c_str(), nameBytes);
    }
    std::memcpy(base, &p, sizeof(p));
    if (!threads.empty())
        std::memcpy(base + sizeof(p), threads.data(), threads.size() * sizeof(SYSTEM_THREAD_INFORMATION));
}

// The processes as the kernel lists them: the idle process (id 0) first, then every process of /proc.
// Image names point into the buffer, so the records are laid out in place by the caller's address.
std::vector<BYTE> ProcessRecords(const std::string& proc) {
    std::vector<BYTE> out;
    out.reserve(64 * 1024);
    std::vector<CpuTimes> cpus = ProcessorTimes(proc);
    std::vector<unsigned long long> idle(kRss + 1, 0);
    for (auto& c : cpus)
        idle[kStime] += c.idle + c.iowait;
    AppendProcess(out, 0, L"", idle, {});
    std::string text, comm, statPath;
    std::vector<unsigned long long> fields, threadFields;
    std::vector<SYSTEM_THREAD_INFORMATION> threads;
    const unsigned self = static_cast<unsigned>(getpid());
    for (unsigned pid : NumericEntries(proc)) {
        std::string dir = proc + "/" + std::to_string(pid);
        if (!ReadSmall(dir + "/stat", text) || !ParseStat(text, comm, fields))
            continue; // ended while we looked
        threads.clear();
        for (unsigned tid : NumericEntries(dir + "/task")) {
            std::string threadComm;
            if (!ReadSmall(dir + "/task/" + std::to_string(tid) + "/stat", text) ||
                !ParseStat(text, threadComm, threadFields))
                continue;
            SYSTEM_THREAD_INFORMATION t{};
            t.UserTime.QuadPart = static_cast<LONGLONG>(Ticks100ns(threadFields[kUtime]));
            t.KernelTime.QuadPart = static_cast<LONGLONG>(Ticks100ns(threadFields[kStime]));
            t.CreateTime.QuadPart = static_cast<LONGLONG>(Ticks100ns(threadFields[kStartTime]));
            t.ClientId.UniqueProcess = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pid));
            t.ClientId.UniqueThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(tid));
            t.Priority = static_cast<KPRIORITY>(threadFields[kPriority]);
            // Only this process's own threads are known by their routine.
            if (pid == self)
                t.StartAddress = platform::kernel::ThreadStartAddress(static_cast<DWORD>(tid));
            threads.push_back(t);
        }
        // The thread that started the process comes first, as on Windows: once thread ids have wrapped
        // around, a later thread may have a smaller id than the process's first.
        std::stable_partition(threads.begin(), threads.end(), [pid](const SYSTEM_THREAD_INFORMATION& t) {
            return reinterpret_cast<uintptr_t>(t.ClientId.UniqueThread) == pid;
        });
        AppendProcess(out, pid, platform::Utf8ToWide(comm), fields, threads);
        (void)kThreads;
    }
    return out;
}

// The records were built at another address: point the names and the last link at the caller's copy.
void Relocate(BYTE* buffer, size_t size) {
    size_t offset = 0;
    while (offset < size) {
        auto* p = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(buffer + offset);
        if (p->ImageName.Buffer)
            p->ImageName.Buffer =
                reinterpret_cast<PWSTR>(buffer + offset + sizeof(SYSTEM_PROCESS_INFORMATION) +
                                        p->NumberOfThreads * sizeof(SYSTEM_THREAD_INFORMATION));
        if (offset + p->NextEntryOffset >= size) {
            p->NextEntryOffset = 0;
            break;
        }
        offset += p->NextEntryOffset;
    }
}

struct Frequencies {
    ULONG maxKhz = 0, curKhz = 0, limitKhz = 0;
    std::vector<std::pair<unsigned long long, unsigned long long>> timeInState; // kHz, time
};

Frequencies ReadFrequencies(const std::string& sys, unsigned cpu) {
    Frequencies f;
    std::string dir = sys + "/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq";
    f.maxKhz = static_cast<ULONG>(ReadNumber(dir + "/cpuinfo_max_freq"));
    f.curKhz = static_cast<ULONG>(ReadNumber(dir + "/scaling_cur_freq"));
    f.limitKhz = static_cast<ULONG>(ReadNumber(dir + "/scaling_max_freq"));
    std::string text;
    if (ReadSmall(dir + "/stats/time_in_state", text)) {
        const char* p = text.c_str();
        while (*p) {
            unsigned long long khz = 0, time = 0;
            int used = 0;
            if (std::sscanf(p, "%llu %llu%n", &khz, &time, &used) != 2)
                break;
            f.timeInState.emplace_back(khz, time);
            p += used;
            while (*p == '\n' || *p == ' ')
                ++p;
        }
    }
    return f;
}

NTSTATUS CopyQueryOut(const void* data, size_t size, PVOID buffer, ULONG length, PULONG returnLength) {
    if (returnLength)
        *returnLength = static_cast<ULONG>(size);
    if (!buffer || length < size)
        return STATUS_INFO_LENGTH_MISMATCH;
    std::memcpy(buffer, data, size);
    return STATUS_SUCCESS;
}

} // namespace

namespace platform {

void SetKernelAccountingRoots(const std::filesystem::path& proc, const std::filesystem::path& sys) {
    locking::MutexLock lock(g_rootsLock);
    g_proc = proc.empty() ? std::filesystem::path("/proc") : proc;
    g_sys = sys.empty() ? std::filesystem::path("/sys") : sys;
}

} // namespace platform

extern "C" NTSTATUS NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS SystemInformationClass,
                                             PVOID SystemInformation, ULONG SystemInformationLength,
                                             PULONG ReturnLength) {
    std::string proc, sys;
    Roots(proc, sys);
    switch (SystemInformationClass) {
    case SystemBasicInformation: {
        SYSTEM_BASIC_INFORMATION info{};
        std::vector<CpuTimes> cpus = ProcessorTimes(proc);
        if (cpus.empty())
            return STATUS_UNSUCCESSFUL;
        info.TimerResolution = 156250;
        info.PageSize = static_cast<ULONG>(sysconf(_SC_PAGESIZE));
        long pages = sysconf(_SC_PHYS_PAGES);
        info.NumberOfPhysicalPages = static_cast<ULONG>(pages > 0 ? pages : 0);
        info.LowestPhysicalPageNumber = 1;
        info.HighestPhysicalPageNumber = info.NumberOfPhysicalPages;
        info.AllocationGranularity = 65536;
        info.MinimumUserModeAddress = 0x10000;
        info.MaximumUserModeAddress = 0x7FFFFFFEFFFF;
        info.ActiveProcessorsAffinityMask =
            cpus.size() >= 64 ? ~ULONG_PTR(0) : (ULONG_PTR(1) << cpus.size()) - 1;
        info.NumberOfProcessors = static_cast<CCHAR>(cpus.size());
        if (SystemInformationLength != sizeof(info)) {
            if (ReturnLength)
                *ReturnLength = sizeof(info);
            return STATUS_INFO_LENGTH_MISMATCH;
        }
        return CopyQueryOut(&info, sizeof(info), SystemInformation, SystemInformationLength, ReturnLength);
    }
    case SystemProcessorPerformanceInformation: {
        std::vector<CpuTimes> cpus = ProcessorTimes(proc);
        if (cpus.empty())
            return STATUS_UNSUCCESSFUL;
        size_t fit = SystemInformationLength / sizeof(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION);
        if (!SystemInformation || fit == 0) {
            if (ReturnLength)
                *ReturnLength =
                    static_cast<ULONG>(cpus.size() * sizeof(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION));
            return STATUS_INFO_LENGTH_MISMATCH;
        }
        size_t n = std::min(fit, cpus.size());
        std::vector<ULONG> interrupts = InterruptCounts(proc, cpus.size());
        auto* out = static_cast<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION*>(SystemInformation);
        for (size_t i = 0; i < n; ++i) {
            const CpuTimes& c = cpus[i];
            SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION r{};
            r.IdleTime.QuadPart = static_cast<LONGLONG>(Ticks100ns(c.idle + c.iowait));
            // The kernel's time of a processor includes its idle time.
            r.KernelTime.QuadPart =
                static_cast<LONGLONG>(Ticks100ns(c.system + c.irq + c.softirq + c.steal + c.idle + c.iowait));
            r.UserTime.QuadPart = static_cast<LONGLONG>(Ticks100ns(c.user + c.nice));
            r.DpcTime.QuadPart = static_cast<LONGLONG>(Ticks100ns(c.softirq));
            r.InterruptTime.QuadPart = static_cast<LONGLONG>(Ticks100ns(c.irq));
            r.InterruptCount = i < interrupts.size() ? interrupts[i] : 0;
            std::memcpy(&out[i], &r, sizeof(r));
        }
        if (ReturnLength)
            *ReturnLength = static_cast<ULONG>(n * sizeof(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION));
        return STATUS_SUCCESS;
    }
    case SystemProcessInformation: {
        std::vector<BYTE> records = ProcessRecords(proc);
        NTSTATUS status = CopyQueryOut(records.data(), records.size(), SystemInformation,
                                       SystemInformationLength, ReturnLength);
        if (NT_SUCCESS(status))
            Relocate(static_cast<BYTE*>(SystemInformation), records.size());
        return status;
    }
    case SystemProcessorPerformanceDistribution: {
        size_t count = ProcessorTimes(proc).size();
        if (count == 0)
            return STATUS_UNSUCCESSFUL;
        std::vector<BYTE> out(Align8(sizeof(ULONG) * (1 + count)));
        reinterpret_cast<ULONG*>(out.data())[0] = static_cast<ULONG>(count);
        for (size_t cpu = 0; cpu < count; ++cpu) {
            Frequencies f = ReadFrequencies(sys, static_cast<unsigned>(cpu));
            size_t at = out.size();
            size_t states = f.timeInState.size();
            out.resize(at + 8 + std::max<size_t>(states, 1) * sizeof(SYSTEM_PROCESSOR_PERFORMANCE_HITCOUNT));
            reinterpret_cast<ULONG*>(out.data())[1 + cpu] = static_cast<ULONG>(at);
            ULONG head[2] = {static_cast<ULONG>(cpu), static_cast<ULONG>(states)};
            std::memcpy(out.data() + at, head, sizeof(head));
            for (size_t s = 0; s < states; ++s) {
                SYSTEM_PROCESSOR_PERFORMANCE_HITCOUNT hit{};
                hit.Hits = f.timeInState[s].second;
                hit.PercentFrequency = f.maxKhz ? static_cast<UCHAR>(std::min<unsigned long long>(
                                                      255, f.timeInState[s].first * 100 / f.maxKhz))
                                                : 0;
                std::memcpy(out.data() + at + 8 + s * sizeof(hit), &hit, sizeof(hit));
            }
        }
        return CopyQueryOut(out.data(), out.size(), SystemInformation, SystemInformationLength, ReturnLength);
    }
    default:
        return STATUS_INVALID_INFO_CLASS;
    }
}

extern "C" NTSTATUS NtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID, ULONG,
                                       PVOID OutputBuffer, ULONG OutputBufferLength) {
    if (InformationLevel != ProcessorInformation)
        return STATUS_INVALID_PARAMETER;
    std::string proc, sys;
    Roots(proc, sys);
    size_t count = ProcessorTimes(proc).size();
    if (count == 0)
        return STATUS_UNSUCCESSFUL;
    if (!OutputBuffer || OutputBufferLength < count * sizeof(PROCESSOR_POWER_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<PROCESSOR_POWER_INFORMATION*>(OutputBuffer);
    for (size_t cpu = 0; cpu < count; ++cpu) {
        Frequencies f = ReadFrequencies(sys, static_cast<unsigned>(cpu));
        PROCESSOR_POWER_INFORMATION r{};
        r.Number = static_cast<ULONG>(cpu);
        r.MaxMhz = f.maxKhz / 1000;
        r.CurrentMhz = f.curKhz / 1000;
        r.MhzLimit = f.limitKhz / 1000;
        std::memcpy(&out[cpu], &r, sizeof(r));
    }
    return STATUS_SUCCESS;
}
