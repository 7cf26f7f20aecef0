// The UI thread's message loop, headless: one queue per process that the thread running the loop
// drains. PostQuitMessage ends the loop with its exit code.
#pragma once

#include "minwindef.h"

extern "C" {
WINBASEAPI void WINAPI PostQuitMessage(int nExitCode);
}
