// The C runtime's UTC conversion of 64-bit times (_gmtime64_s). No state.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "crt_time_utc.h"

extern "C" errno_t _gmtime64_s(struct tm* tmDest, const __time64_t* sourceTime) {
    if (!tmDest)
        return EINVAL;
    if (!sourceTime || *sourceTime < 0 || *sourceTime > 32535215999LL) {
        std::memset(tmDest, 0xFF, sizeof(*tmDest));
        return EINVAL;
    }
    time_t t = static_cast<time_t>(*sourceTime);
    if (!gmtime_r(&t, tmDest))
        return EINVAL;
    return 0;
}
