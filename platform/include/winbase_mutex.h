// Mutexes, named ones shared by the processes of one machine, and the security-descriptor text they
// are created with. A named mutex lives under <machine>/objects/; when its owning process ends
// without releasing it, the next waiter gets WAIT_ABANDONED.
#pragma once

#include "minwindef.h"
#include "winbase_localmem.h"

#include <string>

#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS 0x1F0001

#define SDDL_REVISION_1 1
#define SDDL_REVISION SDDL_REVISION_1

typedef void* PSECURITY_DESCRIPTOR;

extern "C" {
WINBASEAPI HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                      LPCWSTR lpName);
WINBASEAPI HANDLE WINAPI OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
WINBASEAPI BOOL WINAPI ReleaseMutex(HANDLE hMutex);

// The descriptor is allocated with LocalAlloc; the caller frees it with LocalFree.
WINBASEAPI BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision, PSECURITY_DESCRIPTOR* SecurityDescriptor,
    PULONG SecurityDescriptorSize);
}

#define CreateMutex CreateMutexW
#define OpenMutex OpenMutexW

namespace platform {
// The text a descriptor was made from ("" for anything else).
PLATFORM_EXPORT std::wstring SecurityDescriptorText(PSECURITY_DESCRIPTOR descriptor);
// The descriptor text a named mutex of this machine was created with ("" when none or not found).
PLATFORM_EXPORT std::wstring NamedMutexSecurity(const std::wstring& name);
} // namespace platform
