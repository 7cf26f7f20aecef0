// The Win32 surface of the platform layer. Each area has its own header, as in the SDK; this one
// takes in every area the layer has.
#pragma once

#include <cstring>
#include <cwchar>

#include "minwindef.h"
#include "winerror.h"
#include "errhandlingapi.h"
#include "handleapi.h"
#include "synchapi.h"
#include "sysinfoapi.h"
#include "threadpoollegacyapiset.h"
#include "stringapiset.h"
#include "debugapi.h"
#include "libloaderapi.h"
#include "processenv.h"
#include "processthreadsapi.h"
#include "crt_wide.h"

// Areas that join the layer with their callers.
#if __has_include("fileapi.h")
#include "fileapi.h"
#endif
#if __has_include("winbase_files.h")
#include "winbase_files.h"
#endif
#if __has_include("winreg.h")
#include "winreg.h"
#endif
#if __has_include("winver.h")
#include "winver.h"
#endif
#if __has_include("winnls.h")
#include "winnls.h"
#endif
#if __has_include("winsvc.h")
#include "winsvc.h"
#endif
#if __has_include("wincrypt.h")
#include "wincrypt.h"
#endif
#if __has_include("winioctl.h")
#include "winioctl.h"
#endif
#if __has_include("winuser.h")
#include "winuser.h"
#endif
#if __has_include("winbase_mutex.h")
#include "winbase_mutex.h"
#endif
#if __has_include("sysinfo_version.h")
#include "sysinfo_version.h"
#endif
#if __has_include("processes.h")
#include "processes.h"
#endif
#if __has_include("shlobj.h")
#include "shlobj.h"
#endif
#if __has_include("shellapi.h")
#include "shellapi.h"
#endif
#if __has_include("shlwapi.h")
#include "shlwapi.h"
#endif
#if __has_include("pathcch.h")
#include "pathcch.h"
#endif
#if __has_include("wtsapi32.h")
#include "wtsapi32.h"
#endif
#if __has_include("winuser_text.h")
#include "winuser_text.h"
#endif
#if __has_include("combaseapi.h")
#include "combaseapi.h"
#endif
#if __has_include("crt_time_utc.h")
#include "crt_time_utc.h"
#endif
#if __has_include("winbase_localmem.h")
#include "winbase_localmem.h"
#endif
#if __has_include("timezoneapi.h")
#include "timezoneapi.h"
#endif
// Tokens, processes, the launcher, services and code signatures.
#if __has_include("securitybaseapi.h")
#include "securitybaseapi.h"
#endif
#if __has_include("userenv.h")
#include "userenv.h"
#endif
#if __has_include("winuser_shell.h")
#include "winuser_shell.h"
#endif
#if __has_include("wintrust.h")
#include "wintrust.h"
#endif
