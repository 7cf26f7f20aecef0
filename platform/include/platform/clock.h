// The one clock every sleep, wait, time-out and timer goes through. RELOCRA_TIME_SCALE (e.g. 0.01)
// makes simulated time run faster than real time; the code's own constants stay as written.
// RELOCRA_TIME_SCALE_LATER (e.g. 0.01:/path) takes another scale once that file exists.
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
// Real time the calling thread has spent on a CPU so far (not scaled: it measures work, never waits).
PLATFORM_EXPORT std::chrono::nanoseconds ThreadCpu();

} // namespace platform::clock
