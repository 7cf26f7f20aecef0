#pragma once

#include "minwindef.h"

extern "C" {
// The last error is kept per thread, as on Windows.
WINBASEAPI DWORD WINAPI GetLastError(void);
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode);
}
