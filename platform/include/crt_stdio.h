// The C runtime's checked file opening with narrow (ANSI) paths: Windows paths opened through the
// machine's path mapping.
#pragma once

#include <cstdio>

#include "minwindef.h"

typedef int errno_t;

extern "C" {
// 0 and *pFile set, or an errno value with *pFile null; EINVAL for a null argument.
WINBASEAPI errno_t fopen_s(FILE** pFile, const char* filename, const char* mode);
}
