// The one clock every sleep, wait, time-out and timer goes through. RELOCRA_TIME_SCALE (e.g. 0.01)
// makes simulated time run faster than real time; the code's own constants stay as written.
//
// RELOCRA_TIME_SCALE_LATER (e.g. 0.01:/path, or steps in turn: 0.01:/a;0.05:/b) is the clock a test
// moves: the process takes each scale once its file exists, so that a scene is set at the steady pace
// and the minutes it waits for then pass fast. A file that holds a number of simulated milliseconds
// moves the clock that far only: the fast pace lasts that long on this clock, the pace before comes back,
// and "<file>.passed" is made, so that a test lets a program's bound pass and knows when it has, then
// goes on at the steady pace.
// RELOCRA_TIME_LEAP (a file's path, or several in turn: /a;/b) makes the clock leap ahead by the
// simulated milliseconds each file holds once it exists, then makes "<file>.passed": a program that a
// test holds still (a PC asleep) sees, when it runs again, the whole time of a hold that the test cut
// short; two programs given the same file leap together through a pause that both wait out.
// A timed wait looks at the clock at least every RealSlice (shorter while a move of the clock is still to
// come), so that a wait begun before a change of pace ends when its simulated time is up on the new pace.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <utility>

#include "minwindef.h"

// The door's waits call a caller's predicate, which may say it reads fields under the caller's lock
// (clang's -Wthread-safety marks): the caller holds that lock, which the analysis cannot follow into a
// template that takes the lock by reference.
#if defined(__clang__)
#define PLATFORM_CLOCK_CALLER_LOCKS __attribute__((no_thread_safety_analysis))
#else
#define PLATFORM_CLOCK_CALLER_LOCKS
#endif

namespace platform::clock {

PLATFORM_EXPORT double Scale();
PLATFORM_EXPORT void SetScale(double scale);
// Simulated milliseconds since the process started.
PLATFORM_EXPORT uint64_t NowMs();
PLATFORM_EXPORT void SleepMs(uint64_t simulatedMs);
// The real time to wait before looking at the clock again when simulatedLeft of a wait is left: all of
// it, or a short slice while the pace may still change.
PLATFORM_EXPORT std::chrono::nanoseconds RealSlice(std::chrono::nanoseconds simulatedLeft);
// The real length of a look interval (a loop that looks at something again at this pace), fixed at the
// pace of the moment it is asked. Never a wait's bound: a change of pace would not move it.
PLATFORM_EXPORT std::chrono::nanoseconds LookInterval(std::chrono::nanoseconds simulated);
// A simulated span as real milliseconds (at least 1) at the pace of this moment, for a limit that is
// kept outside this clock once it is set: libcurl's time-outs on a handle, a due time written for other
// processes. A later change of pace does not move it.
PLATFORM_EXPORT long FixedRealMs(std::chrono::nanoseconds simulated);

// The end of a wait on the simulated clock, which a change of pace moves in real time.
class PLATFORM_EXPORT Deadline {
  public:
    explicit Deadline(std::chrono::nanoseconds simulated);
    static Deadline Ms(uint64_t simulatedMs) { return Deadline(std::chrono::milliseconds(simulatedMs)); }
    // Simulated time left, never negative.
    std::chrono::nanoseconds Left() const;
    bool Passed() const { return Left().count() == 0; }
    // Real time to wait before looking again.
    std::chrono::nanoseconds NextLook() const { return RealSlice(Left()); }
    // The end a further simulated span after this one, so that a period follows on from its last end.
    Deadline After(std::chrono::nanoseconds simulated) const;

  private:
    double endMs_;
};

// The door of every wait with a bound: a condition variable waited on until ready() holds or the end
// has come, on the simulated clock, so that a change of pace or a leap while it waits moves its end.
// The lock is the caller's (a std::unique_lock, or anything the condition variable takes), held on entry
// and on return. Returns ready() as it last read.
template <class Condition, class Lock, class Predicate>
PLATFORM_CLOCK_CALLER_LOCKS bool WaitUntil(Condition& cond, Lock& lock, const Deadline& end,
                                           Predicate ready) {
    while (!ready()) {
        if (end.Passed())
            return false;
        cond.wait_for(lock, end.NextLook());
    }
    return true;
}
template <class Condition, class Lock, class Predicate>
PLATFORM_CLOCK_CALLER_LOCKS bool WaitFor(Condition& cond, Lock& lock, std::chrono::nanoseconds simulated,
                                         Predicate ready) {
    return WaitUntil(cond, lock, Deadline(simulated), std::move(ready));
}
// Without a predicate: until the condition variable is notified (or wakes on its own, as it may) or the
// span has passed.
template <class Condition, class Lock>
std::cv_status WaitFor(Condition& cond, Lock& lock, std::chrono::nanoseconds simulated) {
    const Deadline end(simulated);
    while (!end.Passed())
        if (cond.wait_for(lock, end.NextLook()) == std::cv_status::no_timeout)
            return std::cv_status::no_timeout;
    return std::cv_status::timeout;
}
// A future waited on for a simulated span.
template <class Future> std::future_status WaitFor(const Future& future, std::chrono::nanoseconds simulated) {
    const Deadline end(simulated);
    for (;;) {
        const std::future_status status = future.wait_for(end.NextLook());
        if (status != std::future_status::timeout || end.Passed())
            return status;
    }
}

// Real time the calling thread has spent on a CPU so far (not scaled: it measures work, never waits).
PLATFORM_EXPORT std::chrono::nanoseconds ThreadCpu();

} // namespace platform::clock
