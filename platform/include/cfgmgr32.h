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
#define CR_OUT_OF_MEMORY 0x00000002
#define CR_BUFFER_SMALL 0x0000001A
#define CR_NO_SUCH_VALUE 0x00000025
#define CR_NO_SUCH_REGISTRY_KEY 0x0000002E
#define CR_INVALID_DEVICE_ID 0x0000001E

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

// Device ids, device nodes, their properties and registry keys.
typedef ULONG DEVPROPTYPE;
typedef ULONG DEVPROPID;
typedef struct _DEVPROPKEY {
    GUID fmtid;
    DEVPROPID pid;
} DEVPROPKEY;
typedef ULONG REGDISPOSITION;

#define CM_GETIDLIST_FILTER_NONE 0x00000000
#define CM_GETIDLIST_FILTER_PRESENT 0x00000100
#define CM_LOCATE_DEVNODE_NORMAL 0x00000000
#define CM_REGISTRY_HARDWARE 0x00000000
#define CM_REGISTRY_SOFTWARE 0x00000001
#define RegDisposition_OpenAlways 0x00000000
#define RegDisposition_OpenExisting 0x00000001
#define DEVPROP_TYPE_STRING 0x00000012
#define DEVPROP_TYPEMOD_LIST 0x00002000
#define DEVPROP_TYPE_STRING_LIST (DEVPROP_TYPE_STRING | DEVPROP_TYPEMOD_LIST)

// {a45c254e-df1c-4efd-8020-67d146a850e0}, 3: the hardware ids, a string list.
inline constexpr DEVPROPKEY DEVPKEY_Device_HardwareIds = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 3};

extern "C" {
// The instance ids of the devices (present ones: the tree's devices are all present), as one
// multi-string; the size is in characters with both terminators.
WINBASEAPI CONFIGRET WINAPI CM_Get_Device_ID_List_SizeW(PULONG pulLen, LPCWSTR pszFilter, ULONG ulFlags);
WINBASEAPI CONFIGRET WINAPI CM_Get_Device_ID_ListW(LPCWSTR pszFilter, LPWSTR Buffer, ULONG BufferLen,
                                                   ULONG ulFlags);
WINBASEAPI CONFIGRET WINAPI CM_Locate_DevNodeW(DEVINST* pdnDevInst, LPCWSTR pDeviceID, ULONG ulFlags);
// DEVPKEY_Device_HardwareIds only; the size is in bytes.
WINBASEAPI CONFIGRET WINAPI CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY* PropertyKey,
                                                     DEVPROPTYPE* PropertyType, PBYTE PropertyBuffer,
                                                     PULONG PropertyBufferSize, ULONG ulFlags);
// The software key (HKLM\SYSTEM\CurrentControlSet\Control\Class\<driver key>) of a device node.
WINBASEAPI CONFIGRET WINAPI CM_Open_DevNode_Key(DEVINST dnDevNode, DWORD samDesired, ULONG ulHardwareProfile,
                                                REGDISPOSITION Disposition, HKEY* phkDevice, ULONG ulFlags);
}

#define CM_Get_Device_ID_List_Size CM_Get_Device_ID_List_SizeW
#define CM_Get_Device_ID_List CM_Get_Device_ID_ListW
#define CM_Locate_DevNode CM_Locate_DevNodeW
#define CM_Get_DevNode_Property CM_Get_DevNode_PropertyW
