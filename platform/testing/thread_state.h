// What another thread of this process is blocked in, as the kernel reports it: a test waits for its
// worker to be blocked in a lock, an I/O wait or a sleep before it does what must wake the worker, so
// the case it tests is the one that runs.
#pragma once

#include "minwindef.h"

namespace platform::testing {

// Lock: a mutex or a wait on kernel objects; Wait: a wait on kernel objects only (WaitForSingleObject and
// its kin), never a mutex taken on the way to it.
enum class Blocked { Lock, Io, Sleep, Wait };

// Waits, yielding, until the thread (GetCurrentThreadId of it) is blocked in a call of the kind; false
// when the thread ended or never blocked so.
bool WaitUntilBlocked(DWORD threadId, Blocked kind);

} // namespace platform::testing
