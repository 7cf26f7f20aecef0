// A program start prepared ahead and carried out later by a failing thread, as a crash handler needs:
// everything that allocates or takes a lock (resolving the program, the environment with the
// inherited handles, the launcher's record of the start) is done by Prepare while the process is
// healthy; Start and Wait use async-signal-safe calls only (clone, execve, write, waitpid, pidfd_open,
// inotify_init1, inotify_add_watch, poll, read, close, nanosleep), so they work from a signal handler,
// also one that interrupted the allocator. The start is recorded
// like one of CreateProcessW or CreateProcessAsUserW (platform/launcher.h).
#pragma once

#include <string>

#include "minwindef.h"

namespace platform {

struct PreparedStart; // lives until the process ends

struct PreparedStartRequest {
    HANDLE token = nullptr;   // a primary token: recorded as CreateProcessAsUserW; none: CreateProcessW
    std::wstring application; // the program's Windows path
    DWORD creationFlags = 0;
    bool environment = false; // the caller passes an environment block
    int showWindow = -1;
    HANDLE event = nullptr;  // an inheritable named event the program may signal; Wait ends on it
    HANDLE thread = nullptr; // a handle from ReserveThreadHandle, bound to the failing thread by Start
};

// An inheritable handle of a thread of this process, which Start binds to the thread that starts.
PLATFORM_EXPORT HANDLE ReserveThreadHandle();
// Prepares the start (handles inherited); nullptr with the last error set as CreateProcessAsUserW would
// for a bad token. The program's file is looked at by Start, so it may be installed in between.
PLATFORM_EXPORT PreparedStart* PrepareStart(const PreparedStartRequest& request);

// Async-signal-safe. Binds the reserved thread handle to threadId and starts the program with the
// command line (at most 511 characters); the Linux pid, or 0 when the program is missing or is no
// program this machine can run (then nothing was started; a file that is no Linux program is recorded
// as started, as the launcher does, and 0 is returned since there is nothing to wait for).
PLATFORM_EXPORT int StartPrepared(PreparedStart* start, DWORD threadId, const wchar_t* commandLine);
// Async-signal-safe. Waits until the request's event is signalled or the started process has ended
// (then reaps it). It sleeps until the event's state file changes or the process ends; where the system
// gives no way to sleep on those (no pidfd or inotify), it looks again after pauses growing to 100 ms.
PLATFORM_EXPORT void WaitPrepared(PreparedStart* start, int pid);

} // namespace platform
