// errno of a failed Win32 call, as the Windows runtime chooses it: what the runtime's functions that
// call the file functions leave.
#pragma once

#include "minwindef.h"

namespace platform::crt {

int ErrnoFromWin32(DWORD error);

} // namespace platform::crt
