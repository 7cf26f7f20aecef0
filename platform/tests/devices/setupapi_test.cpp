// The device installer and the Configuration Manager over the machine's device tree: the network
// class, every class with hardware ids, and enable/disable with what follows from it.
#include <gtest/gtest.h>

#include <cstring>

#include "cfgmgr32.h"
#include "errhandlingapi.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "scoped_air.h"
#include "setupapi.h"
#include "wlanapi.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedAir;
using platform::testing::ScopedMachine;

namespace {

struct Member {
    SP_DEVINFO_DATA data;
    std::wstring friendlyName;
};

std::vector<Member> Members(HDEVINFO set) {
    std::vector<Member> out;
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof(d);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
        wchar_t name[256] = {};
        DWORD required = 0;
        if (!SetupDiGetDeviceRegistryPropertyW(set, &d, SPDRP_FRIENDLYNAME, nullptr,
                                               reinterpret_cast<PBYTE>(name), sizeof(name), &required))
            name[0] = L'\0';
        out.push_back({d, name});
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    return out;
}

bool Change(HDEVINFO set, SP_DEVINFO_DATA& d, DWORD state) {
    SP_PROPCHANGE_PARAMS p{};
    p.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    p.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    p.StateChange = state;
    p.Scope = DICS_FLAG_GLOBAL;
    return SetupDiSetClassInstallParamsW(set, &d, &p.ClassInstallHeader, sizeof(p)) &&
           SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &d);
}

DWORD Interfaces() {
    HANDLE h = nullptr;
    DWORD version = 0;
    WlanOpenHandle(2, nullptr, &version, &h);
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    WlanEnumInterfaces(h, nullptr, &list);
    DWORD n = list ? list->dwNumberOfItems : 0;
    WlanFreeMemory(list);
    WlanCloseHandle(h, nullptr);
    return n;
}

} // namespace

TEST(SetupApi, TheNetworkClassHoldsTheCardAndTheVirtualAdapter) {
    ScopedMachine machine(
        MachineBuilder().WifiCard("Realtek", L"Realtek 8852BE WiFi 6 802.11ax PCIe Adapter"));
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    auto members = Members(set);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].friendlyName, L"Realtek 8852BE WiFi 6 802.11ax PCIe Adapter");
    EXPECT_EQ(members[1].friendlyName, L"Microsoft Wi-Fi Direct Virtual Adapter");

    // The size probe: no buffer gives the size in sizeof(WCHAR) units per character.
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &members[0].data, SPDRP_FRIENDLYNAME, nullptr,
                                                   nullptr, 0, &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(required, (members[0].friendlyName.size() + 1) * sizeof(WCHAR));

    SP_DEVINFO_DATA wrong = members[0].data;
    wrong.cbSize = 4;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &wrong));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
}

TEST(SetupApi, EveryClassWithItsHardwareIdsForTheDriverCatalogue) {
    ScopedMachine machine(MachineBuilder().WifiCard("Qualcomm").BluetoothDriver(L"22.1.0"));
    HDEVINFO set =
        SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<std::vector<std::string>> ids;
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof(d);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
        DWORD type = 0, required = 0;
        ASSERT_FALSE(
            SetupDiGetDeviceRegistryPropertyA(set, &d, SPDRP_HARDWAREID, &type, nullptr, 0, &required));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<char> buffer(required);
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(
            set, &d, SPDRP_HARDWAREID, &type, reinterpret_cast<PBYTE>(buffer.data()), required, nullptr));
        EXPECT_EQ(type, 7u) << "REG_MULTI_SZ";
        ASSERT_EQ(buffer.back(), '\0');
        ASSERT_EQ(buffer[buffer.size() - 2], '\0');
        std::vector<std::string> strings;
        for (const char* p = buffer.data(); *p; p += std::strlen(p) + 1)
            strings.push_back(p);
        ids.push_back(strings);
    }
    SetupDiDestroyDeviceInfoList(set);
    ASSERT_EQ(ids.size(), 3u) << "the card, its virtual adapter and the Bluetooth radio";
    EXPECT_EQ(ids[0].front(), "PCI\\VEN_17CB&DEV_1103&SUBSYS_010817CB&REV_01");
    EXPECT_EQ(ids[0].back(), "PCI\\VEN_17CB&DEV_1103");
    EXPECT_EQ(ids[2].front(), "USB\\VID_8087&PID_0029&REV_0001");
}

TEST(SetupApi, DisablingTheCardTakesItsInterfaceAway) {
    ScopedAir air;
    ScopedMachine machine;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    auto members = Members(set);
    ASSERT_EQ(members.size(), 2u);
    ULONG status = 0, problem = 0;
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, members[0].data.DevInst, 0),
              static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_FALSE(status & DN_HAS_PROBLEM);
    EXPECT_EQ(Interfaces(), 1u);

    ASSERT_TRUE(Change(set, members[0].data, DICS_DISABLE));
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, members[0].data.DevInst, 0),
              static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_TRUE(status & DN_HAS_PROBLEM);
    EXPECT_EQ(problem, static_cast<ULONG>(CM_PROB_DISABLED));
    EXPECT_EQ(Interfaces(), 0u);
    EXPECT_EQ(Members(set).size(), 2u) << "a disabled device is still present";

    ASSERT_TRUE(Change(set, members[0].data, DICS_ENABLE));
    EXPECT_EQ(Interfaces(), 1u);
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, 999, 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
    SetupDiDestroyDeviceInfoList(set);
}

TEST(SetupApi, DisablingTheVirtualAdapterEndsTheHostedNetwork) {
    ScopedAir air;
    ScopedMachine machine;
    platform::air::NetworkSettings s;
    s.ssid = "QuarionRelocra-Model-0427";
    s.passphrase = "123456789012";
    ASSERT_EQ(platform::air::Publish(s), 0);
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    auto members = Members(set);
    ASSERT_TRUE(Change(set, members[1].data, DICS_DISABLE));
    EXPECT_TRUE(platform::air::Networks().empty());
    EXPECT_EQ(platform::air::Publish(s), ERROR_NOT_READY);
    ASSERT_TRUE(Change(set, members[1].data, DICS_ENABLE));
    EXPECT_EQ(platform::air::Publish(s), 0);
    SetupDiDestroyDeviceInfoList(set);
}
