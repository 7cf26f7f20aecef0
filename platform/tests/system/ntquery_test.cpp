// The kernel's accounting on the live system: the size protocol of the process query, the idle process
// first, this process with its threads, and the basic and processor records.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

} // namespace
