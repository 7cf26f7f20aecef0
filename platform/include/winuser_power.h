// Ending the Windows session: ExitWindowsEx. The machine does not go down here; a reboot request is
// recorded (platform::testing::RestartRequests) so that a test can see it was asked for.
#pragma once

#include "minwindef.h"

#define EWX_LOGOFF 0x00000000
#define EWX_SHUTDOWN 0x00000001
#define EWX_REBOOT 0x00000002
#define EWX_FORCE 0x00000004
#define EWX_POWEROFF 0x00000008

extern "C" {
// Only EWX_REBOOT is recorded; other requests fail with ERROR_NOT_SUPPORTED.
WINBASEAPI BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason);
}
