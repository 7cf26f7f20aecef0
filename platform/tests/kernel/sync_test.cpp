#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/testing.h"
#include "thread_state.h"
#include "windows.h"

namespace sync_test {

namespace {

// An hour of simulated time, half a minute of real time at the tests' scale: a wait that needs it failed.
constexpr DWORD kPatience = 60 * 60 * 1000;

class Sync : public ::testing::Test {
  protected:
    void SetUp() override { platform::clock::SetScale(0.01); }
    void TearDown() override { platform::clock::SetScale(1.0); }
};

TEST_F(Sync, ScaledWaitTimesOutAndTicksFollowSimulatedTime) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ULONGLONG before = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(event, 10000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(GetTickCount64() - before, 10000u); // ten simulated seconds have passed
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(CloseHandle(event));
}

// A wait's time-out is on the clock: a pace that quickens while a thread waits (a case moving the clock
// past a bound a product waits on) ends the wait at its time-out on the new pace, and one that slows
// keeps it waiting until its time-out on the clock has passed.
TEST_F(Sync, AWaitsTimeOutFollowsThePaceSetDuringIt) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    struct Case {
        double during;
        DWORD timeoutMs;
    };
    // An hour at a hundredth is 36 s of real time, which the wait must not take once at a hundred
    // thousandth; a minute at a hundredth is 0.6 s, which it must outlast once at a fiftieth.
    for (const Case& c : {Case{0.00001, kPatience}, Case{0.02, 60000}}) {
        platform::clock::SetScale(0.01);
        std::atomic<bool> done{false};
        DWORD result = WAIT_FAILED;
        ULONGLONG waited = 0;
        std::promise<DWORD> started;
        std::future<DWORD> waiterId = started.get_future();
        std::thread waiter([&] {
            started.set_value(GetCurrentThreadId());
            const ULONGLONG before = GetTickCount64();
            result = WaitForSingleObject(event, c.timeoutMs);
            waited = GetTickCount64() - before;
            done = true;
        });
        // Once the waiter sleeps in its wait, it sleeps on the old pace.
        EXPECT_TRUE(platform::testing::WaitUntilBlocked(waiterId.get(), platform::testing::Blocked::Wait));
        platform::clock::SetScale(c.during);
        // Five seconds of real time at most: far more than the wait takes on the new pace.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool ended = done;
        // A wait that did not end is freed, so that the case ends.
        SetEvent(event);
        waiter.join();
        ResetEvent(event);
        EXPECT_TRUE(ended) << "pace " << c.during;
        EXPECT_EQ(result, static_cast<DWORD>(ended ? WAIT_TIMEOUT : WAIT_OBJECT_0)) << "pace " << c.during;
        if (ended) {
            EXPECT_GE(waited, c.timeoutMs) << "pace " << c.during;
        }
    }
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(Sync, ManualAndAutoResetEvents) {
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0)); // stays signalled
    EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // consumed
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // A waiting thread is released by SetEvent from another thread.
    const DWORD waiter = GetCurrentThreadId();
    std::thread setter([&] {
        EXPECT_TRUE(platform::testing::WaitUntilBlocked(waiter, platform::testing::Blocked::Lock));
        SetEvent(automatic);
    });
    EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    setter.join();
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST_F(Sync, WaitForMultipleObjects) {
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE b = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE both[] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 1000), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 1000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000),
              static_cast<DWORD>(WAIT_OBJECT_0)); // lowest index
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(Sync, BadHandlesAndNamedEvents) {
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7770), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x7770)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, L"Local\\RelocraTestEvent");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, L"Local\\RelocraTestEvent");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_OBJECT_0)); // one object, two handles
    CloseHandle(first);
    CloseHandle(second);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, L"Local\\RelocraTestEvent"), nullptr);
}

TEST_F(Sync, CriticalSectionIsReentrantAndExcludesOthers) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    HANDLE triedTwice = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE leftOnce = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> released{false};
    std::atomic<DWORD> otherId{0};
    bool enteredAfterRelease = false;
    std::thread other([&] {
        otherId = GetCurrentThreadId();
        EXPECT_FALSE(TryEnterCriticalSection(&cs)); // held twice
        SetEvent(triedTwice);
        WaitForSingleObject(leftOnce, INFINITE);
        EXPECT_FALSE(TryEnterCriticalSection(&cs)); // still held once
        EnterCriticalSection(&cs);                  // blocks until the owner leaves for good
        enteredAfterRelease = released;
        LeaveCriticalSection(&cs);
    });
    ASSERT_EQ(WaitForSingleObject(triedTwice, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    LeaveCriticalSection(&cs);
    SetEvent(leftOnce);
    EXPECT_TRUE(platform::testing::WaitUntilBlocked(otherId, platform::testing::Blocked::Lock));
    released = true;
    LeaveCriticalSection(&cs);
    other.join();
    EXPECT_TRUE(enteredAfterRelease);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    CloseHandle(triedTwice);
    CloseHandle(leftOnce);
}

struct TimerCount {
    std::atomic<int> calls{0};
    HANDLE done = nullptr;
    int stopAt = 0;
};

void CALLBACK CountCall(PVOID parameter, BOOLEAN) {
    auto* count = static_cast<TimerCount*>(parameter);
    if (++count->calls == count->stopAt)
        SetEvent(count->done);
}

TEST_F(Sync, TimerQueueTimers) {
    TimerCount once;
    once.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    once.stopAt = 1;
    HANDLE timer = nullptr;
    ASSERT_TRUE(CreateTimerQueueTimer(&timer, nullptr, CountCall, &once, 1000, 0, WT_EXECUTEONLYONCE));
    EXPECT_EQ(WaitForSingleObject(once.done, kPatience), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
    EXPECT_EQ(once.calls, 1);

    // A periodic timer on its own queue, deleted with the queue while it runs.
    TimerCount periodic;
    periodic.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    periodic.stopAt = 3;
    HANDLE queue = CreateTimerQueue();
    ASSERT_NE(queue, nullptr);
    ASSERT_TRUE(CreateTimerQueueTimer(&timer, queue, CountCall, &periodic, 100, 200, WT_EXECUTEDEFAULT));
    EXPECT_EQ(WaitForSingleObject(periodic.done, kPatience), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE));
    int after = periodic.calls;
    Sleep(1000);
    EXPECT_EQ(periodic.calls, after); // no call after the queue is gone
    EXPECT_GE(after, 3);
    CloseHandle(once.done);
    CloseHandle(periodic.done);
}

struct PacedTimer {
    std::atomic<int> calls{0};
    std::atomic<DWORD> threadId{0};
    std::atomic<ULONGLONG> calledAt{0};
    HANDLE called = nullptr;
};

void CALLBACK MarkCall(PVOID parameter, BOOLEAN) {
    auto* timer = static_cast<PacedTimer*>(parameter);
    timer->threadId = GetCurrentThreadId();
    timer->calledAt = GetTickCount64();
    ++timer->calls;
    SetEvent(timer->called);
}

// A timer's period is on the clock like a wait's time-out: a pace that quickens while the timer waits for
// its next call brings the call on the new pace, and one that slows holds it until its period has passed
// on the clock.
TEST_F(Sync, ATimersPeriodFollowsThePaceSetDuringIt) {
    struct Case {
        double during;
        DWORD periodMs;
    };
    // The same hour and minute as the wait's cases above.
    for (const Case& c : {Case{0.00001, kPatience}, Case{0.02, 60000}}) {
        platform::clock::SetScale(0.01);
        PacedTimer timer;
        timer.called = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE handle = nullptr;
        // The first call comes at once; the second a period after the timer was made.
        const ULONGLONG made = GetTickCount64();
        ASSERT_TRUE(
            CreateTimerQueueTimer(&handle, nullptr, MarkCall, &timer, 0, c.periodMs, WT_EXECUTEDEFAULT));
        ASSERT_EQ(WaitForSingleObject(timer.called, kPatience), static_cast<DWORD>(WAIT_OBJECT_0));
        // Once the timer's thread sleeps towards its next call, it sleeps on the old pace.
        EXPECT_TRUE(platform::testing::WaitUntilBlocked(timer.threadId, platform::testing::Blocked::Lock));
        platform::clock::SetScale(c.during);
        // Five seconds of real time at most: far more than the period takes on the new pace.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (timer.calls < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int calls = timer.calls;
        EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, handle, INVALID_HANDLE_VALUE));
        EXPECT_GE(calls, 2) << "pace " << c.during;
        if (calls >= 2) {
            EXPECT_GE(timer.calledAt - made, c.periodMs) << "pace " << c.during;
        }
        CloseHandle(timer.called);
    }
}

TEST_F(Sync, SystemTimeConversions) {
    SYSTEMTIME st{2024, 2, 0, 29, 23, 59, 58, 123};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wDayOfWeek, 4); // a Thursday
    EXPECT_EQ(back.wMilliseconds, 123);
    SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    FILETIME epoch{0xD53E8000, 0x019DB1DE}; // 1970-01-01
    ASSERT_TRUE(FileTimeToSystemTime(&epoch, &back));
    EXPECT_EQ(back.wYear, 1970);
}

} // namespace

} // namespace sync_test
