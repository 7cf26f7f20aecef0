// The C runtime's 64-bit time functions, in the machine's time zone (the same one GetLocalTime uses).
// The runtime's range holds: 1970-01-01 00:00:00 to 3000-12-31 23:59:59 UTC.
#pragma once

#include <ctime>

#include "minwindef.h"

typedef long long __time64_t;
typedef int errno_t;

#define _MAX__TIME64_T 32535215999LL

extern "C" {
// EINVAL for a null argument or a time outside the range (the fields are then all -1).
WINBASEAPI errno_t _localtime64_s(struct tm* tmDest, const __time64_t* sourceTime);
// Local calendar time to seconds; normalises the fields; -1 when the time lies outside the range.
WINBASEAPI __time64_t _mktime64(struct tm* timeptr);
// Seconds since 1970 (UTC), also stored through timer when it is not null. A test may pin it
// (platform::testing::PinUnixTime).
WINBASEAPI __time64_t _time64(__time64_t* timer);
}
