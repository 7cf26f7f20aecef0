// IP Helper: the adapter table and the address table of the machine, addresses added to adapters
// and address resolution, all answered from the device tree and the air. No state of its own.
#include "iphlpapi.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

#include "net/adapters.h"
#include "net/air_internal.h"
#include "platform/failpoints.h"
#include "platform/text.h"

namespace {

namespace air = platform::air;
using platform::net::Adapter;

void SetText(IP_ADDR_STRING& s, air::Ipv4 address, air::Ipv4 mask) {
    std::snprintf(s.IpAddress.String, sizeof(s.IpAddress.String), "%s", air::ToText(address).c_str());
    std::snprintf(s.IpMask.String, sizeof(s.IpMask.String), "%s", air::ToText(mask).c_str());
}

air::Ipv4 MaskOf(air::Ipv4 address) {
    if ((address >> 16) == 0xA9FE)
        return 0xFFFF0000; // automatic addresses are a /16
    return 0xFFFFFF00;
}

} // namespace

extern "C" {

ULONG GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer) {
    if (auto failure = platform::ConsumeFailure("GetAdaptersInfo"))
        return *failure;
    if (!SizePointer)
        return ERROR_INVALID_PARAMETER;
    auto adapters = platform::net::Adapters();
    if (adapters.empty())
        return ERROR_NO_DATA;
    // Each adapter's record, then the further addresses of all adapters in one block after them.
    size_t extra = 0;
    for (const auto& a : adapters)
        extra += a.addresses.size() > 1 ? a.addresses.size() - 1 : 0;
    ULONG needed =
        static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING));
    if (!AdapterInfo || *SizePointer < needed) {
        *SizePointer = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(AdapterInfo, 0, needed);
    auto* more = reinterpret_cast<IP_ADDR_STRING*>(AdapterInfo + adapters.size());
    for (size_t i = 0; i < adapters.size(); ++i) {
        const Adapter& a = adapters[i];
        IP_ADAPTER_INFO& info = AdapterInfo[i];
        info.Next = i + 1 < adapters.size() ? &AdapterInfo[i + 1] : nullptr;
        info.ComboIndex = a.index;
        std::snprintf(info.AdapterName, sizeof(info.AdapterName), "%s", a.name.c_str());
        std::string description = platform::WideToAnsi(a.device.description);
        std::snprintf(info.Description, sizeof(info.Description), "%s", description.c_str());
        info.AddressLength = static_cast<UINT>(std::min<size_t>(a.mac.size(), MAX_ADAPTER_ADDRESS_LENGTH));
        std::memcpy(info.Address, a.mac.data(), info.AddressLength);
        info.Index = a.index;
        info.Type = a.type;
        info.DhcpEnabled = a.device.role != "wfd";
        if (a.addresses.empty()) {
            SetText(info.IpAddressList, 0, 0);
        } else {
            SetText(info.IpAddressList, a.addresses[0], MaskOf(a.addresses[0]));
            IP_ADDR_STRING* last = &info.IpAddressList;
            for (size_t k = 1; k < a.addresses.size(); ++k) {
                SetText(*more, a.addresses[k], MaskOf(a.addresses[k]));
                last->Next = more;
                last = more++;
            }
        }
        SetText(info.GatewayList, 0, 0);
        SetText(info.DhcpServer, 0, 0);
        SetText(info.PrimaryWinsServer, 0, 0);
        SetText(info.SecondaryWinsServer, 0, 0);
    }
    return ERROR_SUCCESS;
}

ULONG GetIpAddrTable(PMIB_IPADDRTABLE pIpAddrTable, PULONG pdwSize, BOOL bOrder) {
    if (auto failure = platform::ConsumeFailure("GetIpAddrTable"))
        return *failure;
    if (!pdwSize)
        return ERROR_INVALID_PARAMETER;
    std::vector<MIB_IPADDRROW> rows;
    MIB_IPADDRROW loopback{};
    loopback.dwAddr = htonl(0x7F000001);
    loopback.dwIndex = 1;
    loopback.dwMask = htonl(0xFF000000);
    loopback.dwBCastAddr = 1;
    loopback.dwReasmSize = 0xFFFF;
    loopback.wType = MIB_IPADDR_PRIMARY;
    rows.push_back(loopback);
    for (const auto& a : platform::net::Adapters())
        for (size_t k = 0; k < a.addresses.size(); ++k) {
            MIB_IPADDRROW row{};
            row.dwAddr = htonl(a.addresses[k]);
            row.dwIndex = a.index;
            row.dwMask = htonl(MaskOf(a.addresses[k]));
            row.dwBCastAddr = 1;
            row.dwReasmSize = 0xFFFF;
            row.wType = k == 0 ? MIB_IPADDR_PRIMARY : 0;
            rows.push_back(row);
        }
    if (bOrder)
        std::sort(rows.begin(), rows.end(), [](const MIB_IPADDRROW& x, const MIB_IPADDRROW& y) {
            return ntohl(x.dwAddr) < ntohl(y.dwAddr);
        });
    ULONG needed = static_cast<ULONG>(offsetof(MIB_IPADDRTABLE, table) + rows.size() * sizeof(MIB_IPADDRROW));
    if (!pIpAddrTable || *pdwSize < needed) {
        *pdwSize = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    pIpAddrTable->dwNumEntries = static_cast<DWORD>(rows.size());
    std::memcpy(pIpAddrTable->table, rows.data(), rows.size() * sizeof(MIB_IPADDRROW));
    return ERROR_SUCCESS;
}

DWORD AddIPAddress(IPAddr Address, IPMask IpMask, DWORD IfIndex, PULONG NTEContext, PULONG NTEInstance) {
    if (auto failure = platform::ConsumeFailure("AddIPAddress"))
        return *failure;
    (void)IpMask;
    air::Ipv4 address = ntohl(Address);
    if (address == 0 || (address >> 24) == 127 || (address >> 28) >= 14)
        return ERROR_INVALID_PARAMETER;
    std::string role;
    for (const auto& a : platform::net::Adapters())
        if (a.index == IfIndex)
            role = a.device.role.empty() ? "other" : a.device.role;
    if (role.empty())
        return ERROR_INVALID_PARAMETER;
    air::detail::Record r;
    std::string me = air::detail::MachineKey();
    if (auto owner = r.Owner(address))
        return *owner == me ? ERROR_OBJECT_ALREADY_EXISTS : ERROR_DUP_DOMAINNAME;
    if (!r.AddOwner(address, me, role))
        return ERROR_NOT_ENOUGH_MEMORY;
    r.Save();
    if (NTEContext)
        *NTEContext = address & 0xFF;
    if (NTEInstance)
        *NTEInstance = 1;
    return ERROR_SUCCESS;
}

DWORD SendARP(IPAddr DestIP, IPAddr SrcIP, PVOID pMacAddr, PULONG PhyAddrLen) {
    if (auto failure = platform::ConsumeFailure("SendARP"))
        return *failure;
    (void)SrcIP;
    if (!pMacAddr || !PhyAddrLen)
        return ERROR_INVALID_PARAMETER;
    air::Ipv4 destination = ntohl(DestIP);
    // Only a machine on one of this machine's networks answers.
    bool onLink = false;
    for (auto mine : air::Addresses())
        onLink = onLink || (mine & MaskOf(mine)) == (destination & MaskOf(mine));
    auto mac = onLink ? air::HardwareAddressOf(destination) : std::nullopt;
    if (!mac)
        return ERROR_BAD_NET_NAME;
    if (*PhyAddrLen < mac->size()) {
        *PhyAddrLen = static_cast<ULONG>(mac->size());
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memcpy(pMacAddr, mac->data(), mac->size());
    *PhyAddrLen = static_cast<ULONG>(mac->size());
    return ERROR_SUCCESS;
}

} // extern "C"
