// Top-level windows as far as other programs look for them: a window is found by its class name among
// the windows the machine's processes own (the facts' "windows" of a process, e.g. the shell's
// "Shell_TrayWnd"). There is no window framework behind them.
#pragma once

#include "minwindef.h"

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOW 5

extern "C" {
// lpWindowName is not compared (these windows have no titles); ERROR_CANNOT_FIND_WND_CLASS when no
// running process owns a window of the class.
WINBASEAPI HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
// The owning process's pid in *lpdwProcessId and the owning thread's id as the result; 0 with
// ERROR_INVALID_WINDOW_HANDLE for a window that is gone.
WINBASEAPI DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
}
