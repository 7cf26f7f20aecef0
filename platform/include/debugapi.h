#pragma once

#include "minwindef.h"

extern "C" {
// Goes to <machine>/logs/debug.log and to the "debug" capture sink that tests read.
WINBASEAPI void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
WINBASEAPI void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
WINBASEAPI BOOL WINAPI IsDebuggerPresent(void);
}

#define OutputDebugString OutputDebugStringW
