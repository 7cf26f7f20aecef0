// The C runtime's UTC conversion of 64-bit times.
#pragma once

#include <ctime>

#include "minwindef.h"

typedef long long __time64_t;
typedef int errno_t;

extern "C" {
// EINVAL for a null argument or a negative time (the fields are then all -1).
WINBASEAPI errno_t _gmtime64_s(struct tm* tmDest, const __time64_t* sourceTime);
}
