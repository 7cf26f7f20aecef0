#include "crt_time.h"

#include <cerrno>

#include "platform/machine.h"

namespace {

// Seconds to add to UTC for local time. The machine's zone has no daylight-saving rules.
long long LocalOffsetSeconds() {
    return -static_cast<long long>(platform::Machine::Current().TimeZoneBias()) * 60;
}

void SplitUtc(long long secs, long long offset, tm& out) {
    time_t t = static_cast<time_t>(secs + offset);
    gmtime_r(&t, &out);
    out.tm_isdst = 0;
    out.tm_gmtoff = static_cast<long>(offset);
    out.tm_zone = nullptr;
}

} // namespace

extern "C" errno_t _localtime64_s(struct tm* tmDest, const __time64_t* sourceTime) {
    if (!tmDest)
        return EINVAL;
    if (!sourceTime || *sourceTime < 0 || *sourceTime > _MAX__TIME64_T) {
        tmDest->tm_sec = tmDest->tm_min = tmDest->tm_hour = tmDest->tm_mday = tmDest->tm_mon =
            tmDest->tm_year = tmDest->tm_wday = tmDest->tm_yday = tmDest->tm_isdst = -1;
        return EINVAL;
    }
    SplitUtc(*sourceTime, LocalOffsetSeconds(), *tmDest);
    return 0;
}

extern "C" __time64_t _mktime64(struct tm* timeptr) {
    if (!timeptr) {
        errno = EINVAL;
        return -1;
    }
    tm copy = *timeptr;
    copy.tm_isdst = 0;
    long long offset = LocalOffsetSeconds();
    long long secs = static_cast<long long>(timegm(&copy)) - offset;
    if (secs < 0 || secs > _MAX__TIME64_T) {
        errno = EINVAL;
        return -1;
    }
    SplitUtc(secs, offset, *timeptr);
    return secs;
}
