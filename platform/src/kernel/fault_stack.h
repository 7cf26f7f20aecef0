// The stack the fault handler runs on, for every thread: a thread that overflows its own stack can only
// reach the handler on a stack of its own beside it (sigaltstack is per thread). Once a handler is
// registered, a thread gets one when CreateThread starts it, or at its first call into the platform
// (a std::thread), and gives it back when it ends.
#pragma once

namespace platform::kernel {

// Gives the calling thread its stack when a handler is registered and it has none yet. Cheap once done;
// never allocates nor locks, and does nothing while the thread is inside the handler.
void CoverThread();

} // namespace platform::kernel
