// The C runtime's clock of seconds since 1970 (_time64). State: the pinned time a test set, if any.
#include <atomic>
#include <ctime>

#include "crt_time.h"
#include "platform/testing.h"

namespace {

// A pinned time of -1 means "not pinned"; the runtime's range starts at 0.
std::atomic<long long> pinned{-1};

} // namespace

extern "C" __time64_t _time64(__time64_t* timer) {
    long long now = pinned.load();
    if (now < 0) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        now = static_cast<long long>(ts.tv_sec);
    }
    if (timer)
        *timer = now;
    return now;
}

namespace platform::testing {

void PinUnixTime(long long seconds) {
    pinned.store(seconds < 0 ? 0 : seconds);
}

void UnpinUnixTime() {
    pinned.store(-1);
}

} // namespace platform::testing
