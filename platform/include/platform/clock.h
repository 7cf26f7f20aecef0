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
#include <cstdint>

#include "minwindef.h"

namespace platform::clock {

PLATFORM_EXPORT double Scale();
PLATFORM_EXPORT void SetScale(double scale);
// Real duration of a simulated one.
PLATFORM_EXPORT std::chrono::nanoseconds ToReal(std::chrono::nanoseconds simulated);
inline std::chrono::nanoseconds ToRealMs(uint64_t simulatedMs) {
    return ToReal(std::chrono::milliseconds(simulatedMs));
}
// Simulated milliseconds since the process started.
PLATFORM_EXPORT uint64_t NowMs();
PLATFORM_EXPORT void SleepMs(uint64_t simulatedMs);
// The real time to wait before looking at the clock again when simulatedLeft of a wait is left: all of
// it, or a short slice while the pace may still change.
PLATFORM_EXPORT std::chrono::nanoseconds RealSlice(std::chrono::nanoseconds simulatedLeft);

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
// Real time the calling thread has spent on a CPU so far (not scaled: it measures work, never waits).
PLATFORM_EXPORT std::chrono::nanoseconds ThreadCpu();

} // namespace platform::clock
