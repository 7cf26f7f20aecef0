// IP Helper and the network-connections list on the air: adapters with the addresses the radio gave
// them, the address table, adding an address, and address resolution among stations.
#include <arpa/inet.h>
#include <cstring>

#include <gtest/gtest.h>

#include "combaseapi.h"
#include "iphlpapi.h"
#include "netcon.h"
#include "platform/air.h"
#include "two_machines.h"

using namespace platform::air;

namespace {

std::vector<IP_ADAPTER_INFO> AdaptersInfo() {
    ULONG size = sizeof(IP_ADAPTER_INFO);
    std::vector<unsigned char> buffer(size);
    ULONG ret = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    if (ret == ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size, 0);
        ret = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    }
    EXPECT_EQ(ret, 0u);
    std::vector<IP_ADAPTER_INFO> out;
    for (auto* a = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()); ret == 0 && a; a = a->Next)
        out.push_back(*a);
    return out;
}

IPAddr Net(const char* text) {
    return inet_addr(text);
}

class IpHelper : public platform::testing::TwoMachines {
  protected:
    void HostAndJoin() {
        Switch(newPc_);
        NetworkSettings s;
        s.ssid = "QuarionRelocra-Model-0427";
        s.passphrase = "123456789012";
        ASSERT_EQ(Publish(s), 0);
        Switch(oldPc_);
        SetLeaseDelay(0);
        ASSERT_EQ(Join(s.ssid, "WPA2PSK", "AES", s.passphrase), JoinError::None);
    }
};

TEST_F(IpHelper, AdaptersShowTheHostsAndTheStationsAddresses) {
    HostAndJoin();
    ULONG size = 0;
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO));

    auto station = AdaptersInfo();
    ASSERT_EQ(station.size(), 2u);
    EXPECT_STREQ(station[0].Description, "Intel(R) Wi-Fi 6 AX200 160MHz");
    EXPECT_EQ(station[0].Type, static_cast<UINT>(IF_TYPE_IEEE80211));
    EXPECT_EQ(std::string(station[0].IpAddressList.IpAddress.String).rfind("192.168.137.", 0), 0u);
    EXPECT_EQ(std::vector<BYTE>(station[0].Address, station[0].Address + 6), WifiMac());
    EXPECT_STREQ(station[1].Description, "Microsoft Wi-Fi Direct Virtual Adapter");
    EXPECT_STREQ(station[1].IpAddressList.IpAddress.String, "0.0.0.0");
    EXPECT_EQ(station[1].AdapterName[0], '{');

    Switch(newPc_);
    auto host = AdaptersInfo();
    ASSERT_EQ(host.size(), 2u);
    EXPECT_STREQ(host[1].IpAddressList.IpAddress.String, "192.168.137.1");
    EXPECT_STREQ(host[1].IpAddressList.IpMask.String, "255.255.255.0");
    EXPECT_STREQ(host[0].IpAddressList.IpAddress.String, "0.0.0.0");
}

TEST_F(IpHelper, TheAddressTableAndAddingAnAddress) {
    Switch(newPc_);
    ULONG size = sizeof(MIB_IPADDRTABLE);
    std::vector<unsigned char> buffer(size);
    EXPECT_EQ(GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()), &size, FALSE), 0u)
        << "the loopback row alone fits the first buffer";

    auto adapters = AdaptersInfo();
    ASSERT_EQ(adapters.size(), 2u);
    DWORD virtualIndex = adapters[1].Index;
    EXPECT_EQ(AddIPAddress(Net("192.168.137.1"), Net("255.255.255.0"), virtualIndex, nullptr, nullptr), 0u);
    EXPECT_EQ(AddIPAddress(Net("192.168.137.1"), Net("255.255.255.0"), virtualIndex, nullptr, nullptr),
              static_cast<DWORD>(ERROR_OBJECT_ALREADY_EXISTS));
    EXPECT_EQ(AddIPAddress(Net("192.168.137.9"), Net("255.255.255.0"), 4242, nullptr, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_STREQ(AdaptersInfo()[1].IpAddressList.IpAddress.String, "192.168.137.1");

    size = sizeof(MIB_IPADDRTABLE);
    EXPECT_EQ(GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()), &size, FALSE),
              static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));
    buffer.assign(size, 0);
    ASSERT_EQ(GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()), &size, TRUE), 0u);
    auto* table = reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data());
    ASSERT_EQ(table->dwNumEntries, 2u);
    EXPECT_EQ(table->table[0].dwAddr, Net("127.0.0.1"));
    EXPECT_EQ(table->table[1].dwAddr, Net("192.168.137.1"));
    EXPECT_EQ(table->table[1].dwIndex, virtualIndex);

    Switch(oldPc_);
    auto other = AdaptersInfo();
    EXPECT_EQ(AddIPAddress(Net("192.168.137.1"), Net("255.255.255.0"), other[1].Index, nullptr, nullptr),
              static_cast<DWORD>(ERROR_DUP_DOMAINNAME));
}

TEST_F(IpHelper, SendArpAnswersFromTheStationsOfTheNetwork) {
    HostAndJoin();
    auto link = CurrentLink();
    ASSERT_TRUE(link);
    auto stationMac = WifiMac();
    Switch(newPc_);
    BYTE mac[8] = {};
    ULONG length = sizeof(mac);
    ASSERT_EQ(SendARP(htonl(link->address), 0, mac, &length), 0u);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::vector<BYTE>(mac, mac + 6), stationMac);
    length = sizeof(mac);
    EXPECT_EQ(SendARP(Net("192.168.137.250"), 0, mac, &length), static_cast<DWORD>(ERROR_BAD_NET_NAME));

    Switch(oldPc_);
    length = sizeof(mac);
    ASSERT_EQ(SendARP(Net("192.168.137.1"), 0, mac, &length), 0u);
    Switch(newPc_);
    EXPECT_EQ(std::vector<BYTE>(mac, mac + 6), VirtualAdapterMac());
}

TEST_F(IpHelper, TheConnectionsListNamesTheWlanConnection) {
    Switch(newPc_);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    INetConnectionManager* manager = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ConnectionManager, nullptr, CLSCTX_LOCAL_SERVER,
                               IID_INetConnectionManager, reinterpret_cast<void**>(&manager)),
              S_OK);
    IEnumNetConnection* connections = nullptr;
    ASSERT_EQ(manager->EnumConnections(NCME_DEFAULT, &connections), S_OK);
    std::vector<std::pair<std::wstring, std::wstring>> seen;
    INetConnection* connection = nullptr;
    ULONG fetched = 0;
    while (connections->Next(1, &connection, &fetched) == S_OK) {
        NETCON_PROPERTIES* p = nullptr;
        ASSERT_EQ(connection->GetProperties(&p), S_OK);
        seen.emplace_back(p->pszwName, p->pszwDeviceName);
        NcFreeNetconProperties(p);
        connection->Release();
    }
    EXPECT_EQ(fetched, 0u);
    connections->Release();
    manager->Release();
    CoUninitialize();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, L"WLAN");
    EXPECT_EQ(seen[0].second, L"Intel(R) Wi-Fi 6 AX200 160MHz");
    EXPECT_EQ(seen[1].second, L"Microsoft Wi-Fi Direct Virtual Adapter");
}

} // namespace
