// The start routines of the threads CreateThread made in this process, by thread id, for the kernel's
// thread records (NtQuerySystemInformation). A thread is listed from its start until its routine ends.
#pragma once

#include "minwindef.h"

namespace platform::kernel {

// The routine the thread was started with; nullptr for a thread CreateThread did not make.
void* ThreadStartAddress(DWORD threadId);

} // namespace platform::kernel
