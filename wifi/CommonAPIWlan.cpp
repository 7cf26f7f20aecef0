// The WLAN connection queries: whether the card can use 5 GHz, which network this PC is joined to, and
// joining that network again later. Each call has its own WLAN client handle.
#include "CommonAPI.h"

#include <algorithm>

#include "ChannelSelect.h"
#include "DEStringHelpers.h"
#include "WavecrestLog.h"

namespace CommonAPI {

namespace {

using wavecrest_log::Log;

std::wstring WlanNum(unsigned long long n) {
    return std::to_wstring(n);
}

// A WLAN client handle closed when it goes out of scope.
class Client {
  public:
    Client() {
        DWORD version = 0;
        error_ = WlanOpenHandle(2, nullptr, &version, &handle_);
        if (error_ != ERROR_SUCCESS)
            handle_ = nullptr;
    }
    ~Client() {
        if (handle_)
            WlanCloseHandle(handle_, nullptr);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    HANDLE Get() const { return handle_; }
    DWORD Error() const { return error_; }

  private:
    HANDLE handle_ = nullptr;
    DWORD error_ = ERROR_SUCCESS;
};

} // namespace

void GetPCChannelList(std::string& channels24, std::string& channels5, int& countryCode) {
    std::vector<int> list24;
    std::vector<int> list5;
    ChannelSelect::GetPCSupportChannelList(list24, list5, countryCode);
    channels24 = ChannelSelect::StrCatChannelArray(list24);
    channels5 = ChannelSelect::StrCatChannelArray(list5);
}

bool IsSupport5G() {
    const wchar_t* function = L"CommonAPI::IsSupport5G";
    Client client;
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (!client.Get() || WlanEnumInterfaces(client.Get(), nullptr, &interfaces) != ERROR_SUCCESS ||
        !interfaces || interfaces->dwNumberOfItems == 0) {
        Log(LOG_LEVEL_ERROR, L"WlanEnumInterfaces fail", function);
        if (interfaces)
            WlanFreeMemory(interfaces);
        return false;
    }
    PWLAN_INTERFACE_CAPABILITY capability = nullptr;
    DWORD ret = WlanGetInterfaceCapability(client.Get(), &interfaces->InterfaceInfo[0].InterfaceGuid, nullptr,
                                           &capability);
    WlanFreeMemory(interfaces);
    if (ret != ERROR_SUCCESS || !capability) {
        Log(LOG_LEVEL_ERROR, L"WlanGetInterfaceCapability fail, errorCode = " + WlanNum(ret), function);
        return false;
    }
    Log(LOG_LEVEL_PROGRESS,
        capability->interfaceType == wlan_interface_type_emulated_802_11 ? L"Emulated 802.11 NIC."
        : capability->interfaceType == wlan_interface_type_native_802_11 ? L"Native 802.11 NIC."
                                                                         : L"Unknown NIC.",
        function);
    bool supported = false;
    DWORD count = std::min<DWORD>(capability->dwNumberOfSupportedPhys, WLAN_MAX_PHY_INDEX);
    for (DWORD i = 0; i < count && !supported; ++i) {
        DOT11_PHY_TYPE type = capability->dot11PhyTypes[i];
        if (type == dot11_phy_type_vht || type == dot11_phy_type_he) {
            Log(LOG_LEVEL_PROGRESS, L"PhyType is support 5G, type is : " + WlanNum(type), function);
            supported = true;
        }
    }
    WlanFreeMemory(capability);
    return supported;
}

bool IsConnectedWifi(WLAN_AVAILABLE_NETWORK& network, wchar_t*& profileXml,
                     WLAN_INTERFACE_INFO& interfaceInfo) {
    const wchar_t* function = L"CommonAPI::IsConnectedWifi";
    Client client;
    if (!client.Get())
        return false;
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (WlanEnumInterfaces(client.Get(), nullptr, &interfaces) != ERROR_SUCCESS || !interfaces ||
        interfaces->dwNumberOfItems == 0) {
        Log(LOG_LEVEL_ERROR, L"WlanEnumInterfaces failed", function);
        if (interfaces)
            WlanFreeMemory(interfaces);
        return false;
    }
    for (DWORD i = 0; i < interfaces->dwNumberOfItems; ++i)
        if (interfaces->InterfaceInfo[i].isState == wlan_interface_state_connected) {
            interfaceInfo = interfaces->InterfaceInfo[i];
            break;
        }
    WlanFreeMemory(interfaces);
    PWLAN_AVAILABLE_NETWORK_LIST networks = nullptr;
    if (WlanGetAvailableNetworkList(client.Get(), &interfaceInfo.InterfaceGuid, 0, nullptr, &networks) !=
            ERROR_SUCCESS ||
        !networks)
        return false;
    const WLAN_AVAILABLE_NETWORK* connected = nullptr;
    for (DWORD i = 0; i < networks->dwNumberOfItems && !connected; ++i)
        if (networks->Network[i].dwFlags & WLAN_AVAILABLE_NETWORK_CONNECTED)
            connected = &networks->Network[i];
    if (!connected) {
        WlanFreeMemory(networks);
        return false;
    }
    network = *connected;
    std::string ssid(reinterpret_cast<const char*>(network.dot11Ssid.ucSSID),
                     std::min<ULONG>(network.dot11Ssid.uSSIDLength, DOT11_SSID_MAX_LENGTH));
    std::wstring name = DE::Utf8ToWideCounted(ssid);
    if (WlanGetProfile(client.Get(), &interfaceInfo.InterfaceGuid, name.c_str(), nullptr, &profileXml,
                       nullptr, nullptr) != ERROR_SUCCESS)
        Log(LOG_LEVEL_ERROR, L"WlanGetProfile fail", function);
    WlanFreeMemory(networks);
    return true;
}

bool ConnectOriginWifi(WLAN_AVAILABLE_NETWORK& network, wchar_t*& profileXml,
                       WLAN_INTERFACE_INFO& interfaceInfo) {
    const wchar_t* function = L"CommonAPI::ConnectOriginWifi";
    Client client;
    if (!client.Get()) {
        Log(LOG_LEVEL_ERROR, L"wlanOpenHandle failed with error : " + WlanNum(client.Error()), function);
        return false;
    }
    if (!profileXml || !*profileXml)
        return false;
    DWORD reason = 0;
    DWORD ret = WlanSetProfile(client.Get(), &interfaceInfo.InterfaceGuid, 0, profileXml, nullptr, TRUE,
                               nullptr, &reason);
    if (ret != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"WlanSetProfile fail, errorCode = " + WlanNum(ret), function);
        return false;
    }
    Log(LOG_LEVEL_ERROR, L"WlanSetProfile success", function);
    WLAN_CONNECTION_PARAMETERS params{};
    params.wlanConnectionMode = wlan_connection_mode_profile;
    params.strProfile = network.strProfileName;
    params.pDot11Ssid = &network.dot11Ssid;
    params.pDesiredBssidList = nullptr;
    params.dot11BssType = network.dot11BssType;
    params.dwFlags = 0;
    if (WlanConnect(client.Get(), &interfaceInfo.InterfaceGuid, &params, nullptr) != ERROR_SUCCESS) {
        Log(LOG_LEVEL_PROGRESS, L"WLANConnect fail", function);
        return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"ConnectWifi End", function);
    return true;
}

} // namespace CommonAPI
