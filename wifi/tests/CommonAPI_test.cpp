// Adapter restart, status and addresses, and the WLAN connection queries, on machines of one air.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "CommonAPI.h"
#include "WifiTestKit.h"
#include "cfgmgr32.h"
#include "child_process.h"
#include "platform/testing.h"

using namespace wifi_test;
namespace air = platform::air;
using platform::testing::MachineBuilder;

namespace {

// Joins the old PC to a network with the platform's WLAN API and waits for the link.
bool JoinWithProfile(const std::string& ssid, const std::string& key) {
    HANDLE h = nullptr;
    DWORD version = 0;
    if (WlanOpenHandle(2, nullptr, &version, &h) != 0)
        return false;
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    WlanEnumInterfaces(h, nullptr, &list);
    GUID guid = list->InterfaceInfo[0].InterfaceGuid;
    WlanFreeMemory(list);
    std::string xml =
        "<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/"
        "v1\"><name>" +
        ssid + "</name><SSIDConfig><SSID><name>" + ssid +
        "</name></SSID></SSIDConfig><connectionType>ESS</connectionType><MSM><security>"
        "<authEncryption><authentication>WPA2PSK</authentication><encryption>AES</encryption>"
        "</authEncryption><sharedKey><keyType>passPhrase</keyType><protected>false</protected>"
        "<keyMaterial>" +
        key + "</keyMaterial></sharedKey></security></MSM></WLANProfile>";
    std::wstring wide(xml.begin(), xml.end()), name(ssid.begin(), ssid.end());
    DWORD reason = 0;
    bool ok = WlanSetProfile(h, &guid, 0, wide.c_str(), nullptr, TRUE, nullptr, &reason) == 0;
    WLAN_CONNECTION_PARAMETERS p{};
    p.wlanConnectionMode = wlan_connection_mode_profile;
    p.strProfile = name.c_str();
    p.dot11BssType = dot11_BSS_type_infrastructure;
    ok = ok && WlanConnect(h, &guid, &p, nullptr) == 0;
    WlanCloseHandle(h, nullptr);
    return ok && WaitFor([] { return air::CurrentLink().has_value(); });
}

std::vector<std::wstring> RestartLines() {
    std::vector<std::wstring> out;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        if (line.find(L"and restart...") != std::wstring::npos)
            out.push_back(line);
    return out;
}

} // namespace

class CommonApi : public TwoPcs {};
// The soft-AP adapter's index and name, once found, stay for the life of the process.
FIXTURE_IN_A_PROCESS_OF_ITS_OWN(CommonApi);

TEST_F(CommonApi, TheHostedNetworksAddressIsFixed) {
    EXPECT_EQ(CommonAPI::GetLegacyAPIP(), "192.168.137.1");
}

TEST_F(CommonApi, EveryVirtualAdapterRestartRaisesBothCounters) {
    uint32_t restarts = CommonAPI::GetRestartCount(), wakeUps = CommonAPI::GetWakeUpRestartCount();
    EXPECT_EQ(CommonAPI::RestartWiFiDirectVirtualAdapter(1), 1);
    platform::testing::FailNext("SetupDiGetClassDevsW", ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CommonAPI::RestartWiFiDirectVirtualAdapter(1), 0) << "the device set could not be opened";
    EXPECT_EQ(CommonAPI::GetRestartCount(), restarts + 2);
    EXPECT_EQ(CommonAPI::GetWakeUpRestartCount(), wakeUps + 2);
    CommonAPI::ResetWakeUpCount();
    EXPECT_EQ(CommonAPI::GetWakeUpRestartCount(), 0u);
    EXPECT_EQ(CommonAPI::GetRestartCount(), restarts + 2);
}

TEST_F(CommonApi, ARestartFindsEveryVirtualAdapterByContainment) {
    auto root =
        MachineBuilder()
            .Fact("/devices", {{{"class", "Net"},
                                {"friendlyName", "Microsoft Wi-Fi Direct Virtual Adapter #2"},
                                {"hardwareIds", {"{5d624f94-8850-40c3-a3fa-a4fd2080baf3}\\vwifimp_wfd"}}}})
            .Build();
    platform::Machine::Use(root);
    platform::testing::ClearCaptured("logger");
    EXPECT_EQ(CommonAPI::RestartWiFiDirectVirtualAdapter(1), 1);
    auto lines = RestartLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(
        lines[0].find(L"Found the wireless card: Microsoft Wi-Fi Direct Virtual Adapter and restart..."),
        std::wstring::npos);
    EXPECT_NE(lines[1].find(L"Adapter #2 and restart..."), std::wstring::npos);

    // The status check wants the whole name: it finds the first one only.
    bool disabled = true;
    int problem = -1;
    EXPECT_TRUE(CommonAPI::CheckVirtualAdapterStatus(disabled, problem));
    EXPECT_FALSE(disabled);
    EXPECT_EQ(problem, 0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

TEST_F(CommonApi, RestartingTheVirtualAdapterEndsTheHostedNetwork) {
    ASSERT_EQ(Host(), 0);
    platform::Machine::Use(newPc_);
    EXPECT_EQ(CommonAPI::RestartWiFiDirectVirtualAdapter(1), 1);
    EXPECT_TRUE(air::Networks().empty());
    bool disabled = true;
    int problem = -1;
    ASSERT_TRUE(CommonAPI::CheckVirtualAdapterStatus(disabled, problem));
    EXPECT_FALSE(disabled) << "enabled again at once";
}

TEST_F(CommonApi, TheStatusCheckSeesADisabledVirtualAdapter) {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_TRUE(CommonAPI::ChangeStatus(DICS_DISABLE, 1, set));
    bool disabled = false;
    int problem = 0;
    ASSERT_TRUE(CommonAPI::CheckVirtualAdapterStatus(disabled, problem));
    EXPECT_TRUE(disabled);
    EXPECT_EQ(problem, CM_PROB_DISABLED);
    EXPECT_FALSE(CommonAPI::ChangeStatus(DICS_ENABLE, 7, set)) << "no such device index";
    ASSERT_TRUE(CommonAPI::ChangeStatus(DICS_ENABLE, 1, set));
    SetupDiDestroyDeviceInfoList(set);

    auto noWifi = MachineBuilder().WithoutWifiCard().Build();
    platform::Machine::Use(noWifi);
    EXPECT_FALSE(CommonAPI::CheckVirtualAdapterStatus(disabled, problem));
    std::error_code ec;
    std::filesystem::remove_all(noWifi, ec);
}

TEST_F(CommonApi, ACardRestartDropsTheLinkUnlessItOnlyEnables) {
    ASSERT_EQ(Host(), 0);
    ASSERT_TRUE(JoinWithProfile(SSID, KEY));
    EXPECT_TRUE(CommonAPI::RestartWirelessAdapter(true));
    EXPECT_TRUE(air::CurrentLink()) << "only enabling leaves the link";
    EXPECT_TRUE(CommonAPI::RestartWirelessAdapter(false));
    EXPECT_FALSE(air::CurrentLink());
    std::wstring name = CommonAPI::GetWirelessNetWorkCardName();
    EXPECT_EQ(name, L"Intel(R) Wi-Fi 6 AX200 160MHz") << "the card is back";
}

TEST_F(CommonApi, ACardWithoutANameRestartsNothing) {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_TRUE(CommonAPI::ChangeStatus(DICS_DISABLE, 0, set)); // no WLAN interface, so no card name
    platform::testing::ClearCaptured("logger");
    CommonAPI::RestartWirelessAdapter(false);
    ULONG status = 0, problem = 0;
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof(d);
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 1, &d));
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, d.DevInst, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_FALSE(status & DN_HAS_PROBLEM) << "the virtual adapter was not touched";
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &d));
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, d.DevInst, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_TRUE(status & DN_HAS_PROBLEM) << "nor was the disabled card enabled";
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        EXPECT_EQ(line.find(L"ChangeStatus success"), std::wstring::npos)
            << std::string(line.begin(), line.end());
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(CommonApi, TheWifiAddressWaitsForTheLease) {
    ASSERT_EQ(Host(), 0);
    air::SetLeaseDelay(std::nullopt);
    ASSERT_TRUE(JoinWithProfile(SSID, KEY));
    EXPECT_EQ(CommonAPI::GetIpAddr(), "") << "169.254 is no address yet";
    air::Leave();
    air::SetLeaseDelay(100);
    ASSERT_TRUE(JoinWithProfile(SSID, KEY));
    ASSERT_TRUE(WaitFor([] { return !CommonAPI::GetIpAddr().empty(); }));
    EXPECT_EQ(CommonAPI::GetIpAddr().rfind("192.168.137.", 0), 0u);
    EXPECT_TRUE(CommonAPI::FindIpAddress(CommonAPI::GetIpAddr()));
    EXPECT_FALSE(CommonAPI::FindIpAddress("192.168.137.1"));

    platform::Machine::Use(newPc_);
    EXPECT_EQ(CommonAPI::GetIpAddr(), "192.168.137.1") << "the host's virtual adapter";
}

TEST_F(CommonApi, AnAddressThatOnlyContainsThePrefixIsNoWifiAddress) {
    ASSERT_EQ(air::AddAddress(*air::FromText("10.192.168.4")), 0);
    EXPECT_EQ(CommonAPI::GetIpAddr(), "");
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(CommonApi, TheSoftApAdapterIsTheVirtualAdapterWithTheHostAddress) {
    unsigned char mac[6] = {};
    EXPECT_EQ(CommonAPI::GetMacAddress(mac), 0) << "no hosted network yet";
    EXPECT_EQ(CommonAPI::GetAdapterIndex(), 0u);
    ASSERT_EQ(Host(), 0);
    platform::Machine::Use(newPc_);
    int index = CommonAPI::GetMacAddress(mac);
    EXPECT_NE(index, 0);
    EXPECT_EQ(std::vector<BYTE>(mac, mac + 6), air::VirtualAdapterMac());
    EXPECT_EQ(CommonAPI::GetAdapterIndex(), static_cast<uint32_t>(index));
    EXPECT_EQ(CommonAPI::GetAdapterGuid().front(), '{');
    EXPECT_EQ(CommonAPI::GetSoftapAdapterIndex(nullptr), 0u) << "no buffer";
    EXPECT_TRUE(CommonAPI::NetshInterfaceIp()) << "the address is there already";
}

TEST_F(CommonApi, TheWlanAdapterTakesAnAddress) {
    EXPECT_TRUE(CommonAPI::SetWlanIpAddress("192.168.137.77", "255.255.255.0"));
    EXPECT_TRUE(CommonAPI::SetWlanIpAddress("192.168.137.77", "255.255.255.0")) << "already there";
    EXPECT_TRUE(CommonAPI::FindIpAddress("192.168.137.77"));
    EXPECT_FALSE(CommonAPI::SetWlanIpAddress("192.168.137.300", "255.255.255.0"));
    ASSERT_EQ(Host(), 0);
    EXPECT_FALSE(CommonAPI::SetIpAddress("192.168.137.1", "255.255.255.0")) << "another machine hosts";
}

TEST_F(CommonApi, TheChannelOfTheCurrentConnection) {
    int channel = -1;
    std::wstring name = L"unchanged";
    EXPECT_FALSE(CommonAPI::IsAPConnected(channel, name));
    EXPECT_EQ(channel, -1);
    EXPECT_EQ(name, L"unchanged");

    ASSERT_EQ(Host(SSID, KEY, 5, 165), 0);
    ASSERT_TRUE(JoinWithProfile(SSID, KEY));
    ASSERT_TRUE(CommonAPI::IsAPConnected(channel, name));
    EXPECT_EQ(channel, 165);
    EXPECT_EQ(name, L"QuarionRelocra-Model-0427");

    Withdraw();
    ASSERT_EQ(Host("QuarionRelocra-Model-1111", KEY, 2, 14), 0);
    ASSERT_TRUE(JoinWithProfile("QuarionRelocra-Model-1111", KEY));
    channel = -1;
    EXPECT_TRUE(CommonAPI::IsAPConnected(channel, name));
    EXPECT_EQ(channel, -1) << "channel 14 has no number here";

    struct Case {
        unsigned long mhz;
        int channel;
    };
    for (const auto& c :
         {Case{2412, 1}, Case{2472, 13}, Case{2484, 0}, Case{5180, 36}, Case{5320, 64}, Case{5500, 100},
          Case{5700, 140}, Case{5720, 0}, Case{5745, 149}, Case{5825, 165}, Case{5190, 0}})
        EXPECT_EQ(CommonAPI::ChannelOfFrequency(c.mhz), c.channel) << c.mhz;
}

TEST_F(CommonApi, FiveGigahertzFromThePhyTypes) {
    EXPECT_TRUE(CommonAPI::IsSupport5G());
    struct Case {
        nlohmann::json phys;
        bool supported;
    };
    for (const auto& c :
         {Case{{4, 7}, false}, Case{{2, 5, 6, 7}, false}, Case{{7, 8}, true}, Case{{10}, true}}) {
        auto root = MachineBuilder().Fact("/wifi/phyTypes", c.phys).Build();
        platform::Machine::Use(root);
        EXPECT_EQ(CommonAPI::IsSupport5G(), c.supported) << c.phys.dump();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    auto noWifi = MachineBuilder().WithoutWifiCard().Build();
    platform::Machine::Use(noWifi);
    EXPECT_FALSE(CommonAPI::IsSupport5G());
    std::error_code ec;
    std::filesystem::remove_all(noWifi, ec);
}

TEST_F(CommonApi, TheNetworkJoinedBeforeIsJoinedAgain) {
    WLAN_AVAILABLE_NETWORK network{};
    wchar_t* xml = nullptr;
    WLAN_INTERFACE_INFO info{};
    EXPECT_FALSE(CommonAPI::IsConnectedWifi(network, xml, info)) << "joined to nothing";

    const std::string ssid32(32, 'N');
    ASSERT_EQ(Host(ssid32, KEY), 0);
    ASSERT_TRUE(JoinWithProfile(ssid32, KEY));
    ASSERT_TRUE(CommonAPI::IsConnectedWifi(network, xml, info));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(network.dot11Ssid.uSSIDLength, 32u);
    EXPECT_EQ(std::wstring(network.strProfileName), std::wstring(32, L'N'));

    air::Leave();
    ASSERT_FALSE(air::CurrentLink());
    EXPECT_TRUE(CommonAPI::ConnectOriginWifi(network, xml, info));
    EXPECT_TRUE(WaitFor([] { return air::CurrentLink().has_value(); }));
    WlanFreeMemory(xml);

    wchar_t* none = nullptr;
    EXPECT_FALSE(CommonAPI::ConnectOriginWifi(network, none, info));
}
