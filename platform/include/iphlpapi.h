// IP Helper over the air: the machine's adapters (its enabled network devices) with their addresses,
// the address table, adding an address to an adapter, and address resolution among the stations.
#pragma once

#include <cstdint>

#include "minwindef.h"
#include "winerror.h"

#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8

#define MIB_IF_TYPE_OTHER 1
#define MIB_IF_TYPE_ETHERNET 6
#define MIB_IF_TYPE_LOOPBACK 24
#define IF_TYPE_IEEE80211 71

typedef ULONG IPAddr; // network byte order
typedef ULONG IPMask; // network byte order
typedef ULONG IF_INDEX;

typedef struct {
    char String[4 * 4];
} IP_ADDRESS_STRING, *PIP_ADDRESS_STRING, IP_MASK_STRING, *PIP_MASK_STRING;

typedef struct _IP_ADDR_STRING {
    struct _IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
    DWORD Context;
} IP_ADDR_STRING, *PIP_ADDR_STRING;

typedef struct _IP_ADAPTER_INFO {
    struct _IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    PIP_ADDR_STRING CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
    IP_ADDR_STRING DhcpServer;
    BOOL HaveWins;
    IP_ADDR_STRING PrimaryWinsServer;
    IP_ADDR_STRING SecondaryWinsServer;
    int64_t LeaseObtained;
    int64_t LeaseExpires;
} IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;
static_assert(sizeof(IP_ADAPTER_INFO) == 704, "IP Helper records");

typedef struct _MIB_IPADDRROW {
    DWORD dwAddr; // network byte order
    IF_INDEX dwIndex;
    DWORD dwMask;
    DWORD dwBCastAddr;
    DWORD dwReasmSize;
    unsigned short unused1;
    unsigned short wType;
} MIB_IPADDRROW, *PMIB_IPADDRROW;

typedef struct _MIB_IPADDRTABLE {
    DWORD dwNumEntries;
    MIB_IPADDRROW table[1];
} MIB_IPADDRTABLE, *PMIB_IPADDRTABLE;
static_assert(sizeof(MIB_IPADDRTABLE) == 28, "IP Helper records");

#define MIB_IPADDR_PRIMARY 0x0001

extern "C" {
// ERROR_BUFFER_OVERFLOW with the needed size in *SizePointer when the buffer is short;
// ERROR_NO_DATA when the machine has no adapter.
WINBASEAPI ULONG WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer);
// ERROR_INSUFFICIENT_BUFFER with the needed size when the buffer is short.
WINBASEAPI ULONG WINAPI GetIpAddrTable(PMIB_IPADDRTABLE pIpAddrTable, PULONG pdwSize, BOOL bOrder);
// ERROR_OBJECT_ALREADY_EXISTS when the machine has the address; ERROR_DUP_DOMAINNAME when another
// machine of the air has it; ERROR_INVALID_PARAMETER for an unknown adapter index.
WINBASEAPI DWORD WINAPI AddIPAddress(IPAddr Address, IPMask IpMask, DWORD IfIndex, PULONG NTEContext,
                                     PULONG NTEInstance);
// The hardware address behind DestIP among the machines on this machine's networks;
// ERROR_BAD_NET_NAME when none answers.
WINBASEAPI DWORD WINAPI SendARP(IPAddr DestIP, IPAddr SrcIP, PVOID pMacAddr, PULONG PhyAddrLen);
}
