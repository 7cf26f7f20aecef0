// What tests read of the process's DPI awareness, set through Shcore's SetProcessDpiAwareness.
#pragma once

#include "platform_export.h"

namespace platform {

// The awareness the process set (0 unaware, 1 system, 2 per monitor), or -1 when it set none.
PLATFORM_EXPORT int ProcessDpiAwareness();
// Forgets it, so that one test process can try several starts.
PLATFORM_EXPORT void ResetProcessDpiAwareness();

} // namespace platform
