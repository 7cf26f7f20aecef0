// Waits sleep until one of their own objects changes: setting another object, in this process or another
// one, does not wake them, and a wait for a named object does not look at it again and again.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "windows.h"

namespace wait_wakes_test {

namespace {

// Long enough for any loaded machine; a wait that needs it has failed.
constexpr DWORD kPatience = 120000;
constexpr int kWaiters = 4;
constexpr int kOtherSets = 200;

const wchar_t kAwaited[] = L"WaitWakes.Awaited";
const wchar_t kOther[] = L"WaitWakes.Other";

// Starts the waiters on the awaited event and returns when each has had its first look.
std::vector<std::thread> StartWaiters(HANDLE awaited, std::atomic<int>& woken) {
    unsigned long long before = platform::testing::WaitLooks();
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&, awaited] {
            if (WaitForSingleObject(awaited, kPatience) == WAIT_OBJECT_0)
                ++woken;
        });
    for (long spins = 0; platform::testing::WaitLooks() - before < kWaiters && spins < 100000000; ++spins)
        std::this_thread::yield();
    return waiters;
}

} // namespace

// Four threads wait for a named event while another named event and an unnamed one are set many times.
TEST(WaitWakes, OnlyTheWaitersOfTheSetObjectWake) {
    HANDLE awaited = CreateEventW(nullptr, TRUE, FALSE, kAwaited);
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, kOther);
    HANDLE local = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(awaited && other && local);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters = StartWaiters(awaited, woken);
    unsigned long long waiting = platform::testing::WaitLooks();
    for (int i = 0; i < kOtherSets; ++i) {
        SetEvent(other);
        SetEvent(local);
        if (i % 20 == 0)
            platform::clock::SleepMs(10); // time enough for a wait that looks on its own to do so
    }
    EXPECT_LE(platform::testing::WaitLooks() - waiting, 2u);
    EXPECT_TRUE(SetEvent(awaited));
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), kWaiters);
    // One more look each, when the awaited event was set (and perhaps one spurious wake-up).
    EXPECT_LE(platform::testing::WaitLooks() - waiting, static_cast<unsigned long long>(2 * kWaiters + 2));
    CloseHandle(awaited);
    CloseHandle(other);
    CloseHandle(local);
}

TEST(WaitWakesOtherProcess, SetsTheOtherEventThenTheAwaitedOne) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    HANDLE awaited = OpenEventW(EVENT_ALL_ACCESS, FALSE, kAwaited);
    HANDLE other = OpenEventW(EVENT_ALL_ACCESS, FALSE, kOther);
    ASSERT_TRUE(awaited && other);
    for (int i = 0; i < kOtherSets; ++i) {
        SetEvent(other);
        if (i % 20 == 0)
            platform::clock::SleepMs(10);
    }
    SetEvent(awaited);
    _exit(0);
}

// The same when another process sets the events: the waiters wake once, when their event is set.
TEST(WaitWakes, ASetInAnotherProcessWakesOnlyItsObjectsWaiters) {
    HANDLE awaited = CreateEventW(nullptr, TRUE, FALSE, kAwaited);
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, kOther);
    ASSERT_TRUE(awaited && other);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters = StartWaiters(awaited, woken);
    unsigned long long waiting = platform::testing::WaitLooks();
    std::string output;
    EXPECT_EQ(
        platform::testing::RunSelf("WaitWakesOtherProcess.SetsTheOtherEventThenTheAwaitedOne", {}, &output),
        0)
        << output;
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), kWaiters);
    EXPECT_LE(platform::testing::WaitLooks() - waiting, static_cast<unsigned long long>(2 * kWaiters + 2));
    CloseHandle(awaited);
    CloseHandle(other);
}

} // namespace wait_wakes_test
