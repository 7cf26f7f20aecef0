#include <atomic>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "windows.h"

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

} // namespace
