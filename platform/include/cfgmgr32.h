// The Configuration Manager's device-node status over the machine's device tree.
#pragma once

#include "minwindef.h"

typedef DWORD DEVINST;
typedef DEVINST DEVNODE;
typedef DWORD CONFIGRET;

#define CR_SUCCESS 0x00000000
#define CR_INVALID_POINTER 0x00000003
#define CR_INVALID_FLAG 0x00000004
#define CR_INVALID_DEVNODE 0x00000005
#define CR_INVALID_DEVINST CR_INVALID_DEVNODE
#define CR_NO_SUCH_DEVNODE 0x0000000D

// Device-node status bits and problem codes.
#define DN_DRIVER_LOADED 0x00000002
#define DN_STARTED 0x00000008
#define DN_DISABLEABLE 0x00002000
#define DN_REMOVABLE 0x00004000
#define DN_HAS_PROBLEM 0x00000400
#define DN_NT_ENUMERATOR 0x00800000
#define DN_NT_DRIVER 0x01000000
#define CM_PROB_DISABLED 0x00000016

extern "C" {
// A disabled device has DN_HAS_PROBLEM with problem CM_PROB_DISABLED (22).
WINBASEAPI CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber,
                                                  DEVINST dnDevInst, ULONG ulFlags);
}
