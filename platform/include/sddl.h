// Security descriptors from their SDDL text. The text is checked and kept with the descriptor; the
// machine does not enforce it.
#pragma once

#include "minwindef.h"

#define SDDL_REVISION_1 1
typedef void* PSECURITY_DESCRIPTOR;

extern "C" {
// The descriptor is allocated with LocalAlloc; the caller frees it with LocalFree.
WINBASEAPI BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision, PSECURITY_DESCRIPTOR* SecurityDescriptor,
    PULONG SecurityDescriptorSize);
}
