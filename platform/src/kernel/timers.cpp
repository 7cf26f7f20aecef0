#include <atomic>
#include <thread>
#include <vector>

#include "errhandlingapi.h"
#include "platform/clock.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "processthreadsapi.h"
#include "synchapi.h"
#include "threadpoollegacyapiset.h"
#include "winerror.h"
#include "platform/locking.h"

namespace platform {
namespace {

// The part of a timer its thread shares; it outlives the handle while a callback still runs.
struct TimerState {
    WAITORTIMERCALLBACK callback = nullptr;
    PVOID parameter = nullptr;
    locking::Mutex mutex;
    std::condition_variable cv;
    bool cancelled GUARDED_BY(mutex) = false;
    bool changed GUARDED_BY(mutex) = false;
    DWORD dueMs GUARDED_BY(mutex) = 0;
    DWORD periodMs GUARDED_BY(mutex) = 0;
    HANDLE completion GUARDED_BY(mutex) = nullptr; // set at delete time: signalled when the thread ends
    std::atomic<bool> inCallback{false};
    std::atomic<DWORD> threadId{0};
};

void RunTimer(std::shared_ptr<TimerState> s) {
    s->threadId = GetCurrentThreadId();
    locking::MutexLock lock(s->mutex);
    // On the simulated clock, so that a change of pace while the timer waits moves its call.
    auto next = clock::Deadline::Ms(s->dueMs);
    for (;;) {
        lock.WaitUntil(s->cv, next, [&]() REQUIRES(s->mutex) { return s->cancelled || s->changed; });
        if (s->cancelled)
            break;
        if (s->changed) {
            s->changed = false;
            next = clock::Deadline::Ms(s->dueMs);
            continue;
        }
        if (!next.Passed())
            continue;
        s->inCallback = true;
        lock.Unlock();
        s->callback(s->parameter, TRUE);
        lock.Lock();
        s->inCallback = false;
        if (s->cancelled || s->periodMs == 0)
            break;
        next = next.After(std::chrono::milliseconds(s->periodMs));
    }
    HANDLE completion = s->completion;
    lock.Unlock();
    if (completion && completion != INVALID_HANDLE_VALUE)
        SetEvent(completion);
}

class Timer : public KernelObject {
  public:
    const char* Kind() const override { return "TimerQueueTimer"; }
    std::shared_ptr<TimerState> state = std::make_shared<TimerState>();
    std::thread thread;
    ~Timer() override {
        if (thread.joinable())
            thread.detach();
    }
};

class TimerQueue : public KernelObject {
  public:
    const char* Kind() const override { return "TimerQueue"; }
    locking::Mutex mutex;
    std::vector<HANDLE> timers GUARDED_BY(mutex);
};

TimerQueue& DefaultQueue() {
    static TimerQueue* queue = new TimerQueue();
    return *queue;
}

std::shared_ptr<TimerQueue> QueueOf(HANDLE queue) {
    if (!queue)
        return std::shared_ptr<TimerQueue>(&DefaultQueue(), [](TimerQueue*) {});
    return LookupHandleAs<TimerQueue>(queue);
}

// Stops a timer. completion: INVALID_HANDLE_VALUE waits for a running callback, NULL does not, an
// event is signalled once the timer's thread has ended.
BOOL StopTimer(HANDLE handle, HANDLE completion) {
    auto timer = LookupHandleAs<Timer>(handle);
    if (!timer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ReleaseHandle(handle);
    bool running;
    {
        locking::MutexLock lock(timer->state->mutex);
        timer->state->cancelled = true;
        timer->state->completion = completion;
        running = timer->state->inCallback;
    }
    timer->state->cv.notify_all();
    bool fromOwnCallback = timer->state->threadId == GetCurrentThreadId();
    if (completion == INVALID_HANDLE_VALUE && !fromOwnCallback) {
        timer->thread.join();
        return TRUE;
    }
    timer->thread.detach();
    if (running && completion != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    return TRUE;
}

} // namespace
} // namespace platform

using platform::LookupHandleAs;
using platform::QueueOf;
using platform::ReleaseHandle;
using platform::RunTimer;
using platform::StopTimer;
using platform::Timer;
using platform::TimerQueue;

extern "C" HANDLE CreateTimerQueue(void) {
    PLATFORM_FAIL_POINT("CreateTimerQueue", nullptr);
    return RegisterHandle(std::make_shared<TimerQueue>());
}

extern "C" BOOL CreateTimerQueueTimer(PHANDLE phNewTimer, HANDLE TimerQueue, WAITORTIMERCALLBACK Callback,
                                      PVOID Parameter, DWORD DueTime, DWORD Period, ULONG Flags) {
    PLATFORM_FAIL_POINT("CreateTimerQueueTimer", FALSE);
    auto queue = QueueOf(TimerQueue);
    if (!phNewTimer || !Callback || !queue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto timer = std::make_shared<Timer>();
    timer->state->callback = Callback;
    timer->state->parameter = Parameter;
    {
        locking::MutexLock lock(timer->state->mutex); // before its thread, which reads them under it
        timer->state->dueMs = DueTime;
        timer->state->periodMs = (Flags & WT_EXECUTEONLYONCE) ? 0 : Period;
    }
    timer->thread = std::thread(RunTimer, timer->state);
    HANDLE handle = RegisterHandle(timer);
    {
        locking::MutexLock lock(queue->mutex);
        queue->timers.push_back(handle);
    }
    *phNewTimer = handle;
    return TRUE;
}

extern "C" BOOL ChangeTimerQueueTimer(HANDLE, HANDLE Timer, ULONG DueTime, ULONG Period) {
    auto timer = LookupHandleAs<platform::Timer>(Timer);
    if (!timer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        locking::MutexLock lock(timer->state->mutex);
        timer->state->dueMs = DueTime;
        timer->state->periodMs = Period;
        timer->state->changed = true;
    }
    timer->state->cv.notify_all();
    return TRUE;
}

extern "C" BOOL DeleteTimerQueueTimer(HANDLE TimerQueue, HANDLE Timer, HANDLE CompletionEvent) {
    auto queue = QueueOf(TimerQueue);
    if (queue) {
        locking::MutexLock lock(queue->mutex);
        std::erase(queue->timers, Timer);
    }
    return StopTimer(Timer, CompletionEvent);
}

extern "C" BOOL DeleteTimerQueueEx(HANDLE TimerQueue, HANDLE CompletionEvent) {
    auto queue = LookupHandleAs<platform::TimerQueue>(TimerQueue);
    if (!queue) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::vector<HANDLE> timers;
    {
        locking::MutexLock lock(queue->mutex);
        timers.swap(queue->timers);
    }
    for (HANDLE t : timers)
        StopTimer(t, CompletionEvent == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE : nullptr);
    ReleaseHandle(TimerQueue);
    if (CompletionEvent && CompletionEvent != INVALID_HANDLE_VALUE)
        SetEvent(CompletionEvent);
    return TRUE;
}

extern "C" BOOL DeleteTimerQueue(HANDLE TimerQueue) {
    return DeleteTimerQueueEx(TimerQueue, nullptr);
}
