#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/testing.h"
#include "windows.h"
#include "winnt_exceptions.h"

namespace {

std::atomic<int> g_seen{0};

DWORD WINAPI Routine(LPVOID parameter) {
    g_seen = *static_cast<int*>(parameter);
    return 42;
}

TEST(CreateThread, RunsTheRoutineAndSignalsItsEndWithTheExitCode) {
    int value = 7;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, Routine, &value, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(g_seen.load(), 7);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(CreateThread, KeepsTheGivenPriorityAndRefusesOthers) {
    int value = 1;
    HANDLE thread = CreateThread(nullptr, 0, Routine, &value, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_HIGHEST);
    EXPECT_FALSE(SetThreadPriority(thread, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetThreadPriority(nullptr, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST(CreateThread, FailsWhenToldAndForSuspendedStarts) {
    int value = 1;
    platform::testing::FailNext("CreateThread", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(CreateThread(nullptr, 0, Routine, &value, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(CreateThread(nullptr, 0, Routine, &value, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, &value, 0, nullptr), nullptr);
}

// ---- the stack the fault handler runs on, on every thread

struct AltStack {
    void* sp = nullptr;
    size_t size = 0;
    bool enabled = false;
};

AltStack CurrentAltStack() {
    stack_t s{};
    sigaltstack(nullptr, &s);
    return {s.ss_sp, s.ss_size, !(s.ss_flags & SS_DISABLE)};
}

bool Mapped(void* p) {
    auto page = reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) - 1);
    unsigned char resident = 0;
    return mincore(reinterpret_cast<void*>(page), 1, &resident) == 0;
}

LONG WINAPI LeaveIt(EXCEPTION_POINTERS*) {
    return EXCEPTION_CONTINUE_SEARCH;
}

constexpr size_t kLargeStack = 1u << 20; // room for a handler that reports, not a sanitizer's few pages

AltStack g_started;

// Once a handler is registered, a thread gets its stack at its start (CreateThread) or at its first
// call into the platform (std::thread), and gives it back when it ends. In a process of its own: the
// handler takes the fault signals of the whole process.
TEST(FaultStackOtherProcess, EveryThreadGetsOneAndGivesItBack) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "child half";
    AltStack before;
    std::thread([&before] {
        GetTickCount();
        before = CurrentAltStack();
    }).join();
    EXPECT_FALSE(before.enabled && before.size >= kLargeStack) << "paid for before any handler";

    SetUnhandledExceptionFilter(LeaveIt);
    AltStack worker;
    std::thread([&worker] {
        GetTickCount();
        worker = CurrentAltStack();
    }).join();
    ASSERT_TRUE(worker.enabled);
    EXPECT_GE(worker.size, kLargeStack);
    EXPECT_FALSE(Mapped(worker.sp)) << "an ended std::thread's stack is still mapped";

    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            g_started = CurrentAltStack();
            return 0;
        },
        nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    ASSERT_TRUE(g_started.enabled);
    EXPECT_GE(g_started.size, kLargeStack);
    // The thread ends just after its routine has returned.
    for (int i = 0; i < 500 && Mapped(g_started.sp); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Mapped(g_started.sp)) << "an ended CreateThread thread's stack is still mapped";
}

TEST(FaultStack, EveryThreadGetsOneAndGivesItBack) {
    std::string output;
    EXPECT_EQ(
        platform::testing::RunSelf("FaultStackOtherProcess.EveryThreadGetsOneAndGivesItBack", {}, &output), 0)
        << output;
}

} // namespace
