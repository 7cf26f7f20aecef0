// The kernel's accounting on the live system: the size protocol of the process query, the idle process
// first, this process with its threads and their routines, and the basic and processor records; the
// interrupt counts on a scripted /proc.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/kernel_accounting.h"
#include "windows.h"
#include "winternl_query.h"

namespace {

TEST(NtQuerySystemInformationTest, ProcessesFollowTheSizeProtocolAndListThisProcess) {
    ULONG needed = 0;
    BYTE small[64];
    EXPECT_EQ(NtQuerySystemInformation(SystemProcessInformation, small, sizeof(small), &needed),
              STATUS_INFO_LENGTH_MISMATCH);
    ASSERT_GT(needed, sizeof(small));

    std::vector<BYTE> buffer(needed + 64 * 1024);
    ASSERT_EQ(NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                       static_cast<ULONG>(buffer.size()), &needed),
              STATUS_SUCCESS);
    auto* first = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(buffer.data());
    EXPECT_EQ(first->UniqueProcessId, nullptr) << "the idle process comes first";
    bool found = false;
    for (size_t offset = 0;;) {
        auto* p = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
        if (reinterpret_cast<uintptr_t>(p->UniqueProcessId) == static_cast<uintptr_t>(getpid())) {
            found = true;
            EXPECT_GE(p->NumberOfThreads, 1u);
            auto* threads = reinterpret_cast<SYSTEM_THREAD_INFORMATION*>(p + 1);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(threads[0].ClientId.UniqueThread),
                      static_cast<uintptr_t>(getpid()));
            ASSERT_NE(p->ImageName.Buffer, nullptr);
            EXPECT_GE(p->ImageName.Length, sizeof(WCHAR));
            EXPECT_EQ(p->ImageName.Buffer[p->ImageName.Length / sizeof(WCHAR)], L'\0');
        }
        if (p->NextEntryOffset == 0)
            break;
        offset += p->NextEntryOffset;
        ASSERT_LT(offset, buffer.size());
    }
    EXPECT_TRUE(found);
}

TEST(NtQuerySystemInformationTest, BasicAndProcessorRecords) {
    SYSTEM_BASIC_INFORMATION basic{};
    EXPECT_EQ(NtQuerySystemInformation(SystemBasicInformation, &basic, sizeof(basic) - 1, nullptr),
              STATUS_INFO_LENGTH_MISMATCH);
    ASSERT_EQ(NtQuerySystemInformation(SystemBasicInformation, &basic, sizeof(basic), nullptr),
              STATUS_SUCCESS);
    ASSERT_GT(basic.NumberOfProcessors, 0);
    EXPECT_LE(basic.NumberOfProcessors, 64);
    std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION> cpus(static_cast<size_t>(basic.NumberOfProcessors));
    ULONG length = static_cast<ULONG>(cpus.size() * sizeof(cpus[0]));
    ASSERT_EQ(NtQuerySystemInformation(SystemProcessorPerformanceInformation, cpus.data(), length, nullptr),
              STATUS_SUCCESS);
    for (auto& c : cpus)
        EXPECT_GE(c.KernelTime.QuadPart, c.IdleTime.QuadPart) << "kernel time includes idle time";
    EXPECT_EQ(
        NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(3), &basic, sizeof(basic), nullptr),
        STATUS_INVALID_INFO_CLASS);
}

// Each processor's interrupts are the sum of its column over the sources; a line without a column for
// every processor counts for none.
TEST(NtQuerySystemInformationTest, ProcessorRecordsCountTheirInterrupts) {
    auto root = std::filesystem::temp_directory_path() / ("relocra_interrupts_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "proc");
    std::ofstream(root / "proc" / "stat") << "cpu  1 0 1 1 0 0 0 0 0 0\n"
                                             "cpu0 1 0 1 1 0 0 0 0 0 0\ncpu1 1 0 1 1 0 0 0 0 0 0\n";
    std::ofstream(root / "proc" / "interrupts")
        << "           CPU0       CPU1       \n"
           "  0:         10          0   IO-APIC   2-edge      timer\n"
           "  8:          1          2   IO-APIC   8-edge      rtc0\n"
           "NMI:          3          4   Non-maskable interrupts\n"
           "ERR:          7\n"
           "MIS:          0\n";
    platform::SetKernelAccountingRoots(root / "proc", root / "sys");
    SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION cpus[2]{};
    NTSTATUS status =
        NtQuerySystemInformation(SystemProcessorPerformanceInformation, cpus, sizeof(cpus), nullptr);
    std::filesystem::remove(root / "proc" / "interrupts");
    SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION without[2]{};
    NTSTATUS statusWithout =
        NtQuerySystemInformation(SystemProcessorPerformanceInformation, without, sizeof(without), nullptr);
    platform::SetKernelAccountingRoots({}, {});
    std::filesystem::remove_all(root);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(cpus[0].InterruptCount, 14u);
    EXPECT_EQ(cpus[1].InterruptCount, 6u);
    ASSERT_EQ(statusWithout, STATUS_SUCCESS);
    EXPECT_EQ(without[0].InterruptCount, 0u);
}

DWORD WINAPI WaitForRelease(LPVOID parameter) {
    auto* release = static_cast<std::atomic<bool>*>(parameter);
    while (!release->load())
        Sleep(5);
    return 0;
}

// A thread of this process made with CreateThread is listed with its routine; the main thread, which
// CreateThread did not make, with none.
TEST(NtQuerySystemInformationTest, ThisProcesssThreadsCarryTheirStartRoutine) {
    std::atomic<bool> release{false};
    DWORD tid = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitForRelease, &release, 0, &tid);
    ASSERT_NE(thread, nullptr);
    ULONG needed = 0;
    NtQuerySystemInformation(SystemProcessInformation, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 64 * 1024);
    NTSTATUS status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                               static_cast<ULONG>(buffer.size()), &needed);
    release = true;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ASSERT_EQ(status, STATUS_SUCCESS);
    std::map<uintptr_t, PVOID> starts;
    for (size_t offset = 0;;) {
        auto* p = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
        if (reinterpret_cast<uintptr_t>(p->UniqueProcessId) == static_cast<uintptr_t>(getpid())) {
            auto* threads = reinterpret_cast<SYSTEM_THREAD_INFORMATION*>(p + 1);
            for (ULONG i = 0; i < p->NumberOfThreads; ++i)
                starts[reinterpret_cast<uintptr_t>(threads[i].ClientId.UniqueThread)] =
                    threads[i].StartAddress;
        }
        if (p->NextEntryOffset == 0)
            break;
        offset += p->NextEntryOffset;
    }
    ASSERT_EQ(starts.count(tid), 1u);
    EXPECT_EQ(starts[tid], reinterpret_cast<PVOID>(&WaitForRelease));
    ASSERT_EQ(starts.count(static_cast<uintptr_t>(getpid())), 1u);
    EXPECT_EQ(starts[static_cast<uintptr_t>(getpid())], nullptr);
}

} // namespace
