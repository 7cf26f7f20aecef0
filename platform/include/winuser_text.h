// Character stepping in ANSI text: a double-byte character of the machine's code page is one step.
#pragma once

#include "minwindef.h"

extern "C" {
WINBASEAPI LPSTR WINAPI CharNextA(LPCSTR lpsz);
WINBASEAPI BOOL WINAPI IsDBCSLeadByte(BYTE TestChar);
}
