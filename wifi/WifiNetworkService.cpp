// The WLAN client: one client handle for the process, temporary profiles for the hosted networks,
// connection requests, and the system's notifications turned into observer calls.
#include "WifiNetworkService.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>

#include "DEStringHelpers.h"
#include "WavecrestLog.h"
#include "errhandlingapi.h"

namespace WifiConnectManage {

namespace {

using wavecrest_log::Log;

std::wstring Num(long long n) {
    return std::to_wstring(n);
}

// The SSID bytes of an entry up to the first zero byte, at most 32.
std::string SsidText(const DOT11_SSID& ssid) {
    size_t length = std::min<size_t>(ssid.uSSIDLength, DOT11_SSID_MAX_LENGTH);
    const char* bytes = reinterpret_cast<const char*>(ssid.ucSSID);
    return std::string(bytes, strnlen(bytes, length));
}

// Text inside an XML element: the five characters XML reserves become references, so a name or
// passphrase holding them cannot break or change the profile.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// The product's own networks are hosted with WPA2-PSK and AES only; a network of such a name with
// weaker security is not the peer's and is not given the passphrase.
bool IsProductSecurity(const WLAN_AVAILABLE_NETWORK& entry) {
    return entry.dot11DefaultAuthAlgorithm == DOT11_AUTH_ALGO_RSNA_PSK &&
           entry.dot11DefaultCipherAlgorithm == DOT11_CIPHER_ALGO_CCMP;
}

} // namespace

std::atomic<WifiNetworkService*> WifiNetworkService::wifiNetworkService{nullptr};

int CheckSsidExist(const WLAN_AVAILABLE_NETWORK_LIST* list, const std::string& ssid) {
    if (!list)
        return -1;
    for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
        const DOT11_SSID& entry = list->Network[i].dot11Ssid;
        if (entry.uSSIDLength == ssid.size() && std::memcmp(entry.ucSSID, ssid.data(), ssid.size()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

WifiNetworkService* WifiNetworkService::GetInstance() {
    static WifiNetworkService instance;
    wifiNetworkService.store(&instance);
    return &instance;
}

WifiNetworkService::WifiNetworkService() {
    InstanceHandle();
}

WifiNetworkService::~WifiNetworkService() {
    if (handle_)
        UnregisterNotificationCallback(handle_, nullptr);
    std::lock_guard<std::mutex> lock(observerMutex_);
    observers_.clear();
}

void WifiNetworkService::InstanceHandle() {
    DWORD version = 0;
    HANDLE handle = nullptr;
    if (WlanOpenHandle(2, nullptr, &version, &handle) != ERROR_SUCCESS || !handle)
        return;
    handle_ = handle;
    RegisterNotificationCallback(handle_, &WifiNetworkService::OnNotificationReceived);
}

bool WifiNetworkService::RegisterNotificationCallback(HANDLE handle, WLAN_NOTIFICATION_CALLBACK callback) {
    const wchar_t* function = L"WifiNetworkService::RegisterNotificationCallback";
    Log(LOG_LEVEL_PROGRESS, L"RegisterNotificationCallback", function);
    if (!handle) {
        Log(LOG_LEVEL_ERROR, L"handle is nullptr!", function);
        return false;
    }
    DWORD ret = WlanRegisterNotification(handle, WLAN_NOTIFICATION_SOURCE_ALL, FALSE, callback, this, nullptr,
                                         nullptr);
    Log(LOG_LEVEL_PROGRESS, L"WlanRegisterNotification ret = " + Num(ret), function);
    return ret == ERROR_SUCCESS;
}

bool WifiNetworkService::UnregisterNotificationCallback(HANDLE handle, WLAN_NOTIFICATION_CALLBACK callback) {
    if (!handle) {
        Log(LOG_LEVEL_ERROR, L"handle is nullptr!", L"WifiNetworkService::UnregisterNotificationCallback");
        return false;
    }
    return WlanRegisterNotification(handle, WLAN_NOTIFICATION_SOURCE_NONE, FALSE, callback, nullptr, nullptr,
                                    nullptr) == ERROR_SUCCESS;
}

bool WifiNetworkService::RegistObserver(IWifiNetworkServiceObserver* observer) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    if (!observer)
        return false;
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
    return true;
}

bool WifiNetworkService::UnregistObserver(IWifiNetworkServiceObserver* observer) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    if (!observer)
        return false;
    observers_.remove(observer);
    return true;
}

void WifiNetworkService::NotifyWifiStateChanged(std::wstring profileName, WifiConnectState state) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    for (auto* observer : observers_)
        if (observer)
            observer->OnWifiConnectStateChange(profileName, state);
}

void WifiNetworkService::SaveLocalIp(std::string ip) {
    localIp_ = std::move(ip);
}

std::string WifiNetworkService::GetLocalIp() {
    return localIp_;
}

void WifiNetworkService::WifiStateChangeCallback(std::wstring profileName, WifiConnectState state) {
    if (WifiNetworkService* service = wifiNetworkService.load())
        service->NotifyWifiStateChanged(std::move(profileName), state);
}

void WifiNetworkService::OnNotificationReceived(L2_NOTIFICATION_DATA* data, void*) {
    if (WifiNetworkService* service = wifiNetworkService.load())
        service->OnNotificationReceived_(data);
}

void WifiNetworkService::OnNotificationReceived_(L2_NOTIFICATION_DATA* data) {
    const wchar_t* function = L"WifiNetworkService::OnNotificationReceived_";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"error:connectionNotifyData null & notifyData null", function);
        return;
    }
    if (!data->pData) {
        Log(LOG_LEVEL_ERROR,
            L"error:connectionNotifyData nullNotificationSource:" + Num(data->NotificationSource) +
                L"NotificationCode" + Num(data->NotificationCode),
            function);
        return;
    }
    if (data->NotificationSource == WLAN_NOTIFICATION_SOURCE_ACM)
        AcmNotificationDispatch(data, data->pData);
    else if (data->NotificationSource == WLAN_NOTIFICATION_SOURCE_MSM)
        MsmNotificationDispatch(data, data->pData);
}

void WifiNetworkService::AcmNotificationDispatch(L2_NOTIFICATION_DATA* notification, void* data) {
    auto* connection = static_cast<PWLAN_CONNECTION_NOTIFICATION_DATA>(data);
    switch (notification->NotificationCode) {
    case wlan_notification_acm_connection_complete: {
        std::wstring profile = connection->strProfileName;
        GUID guid{};
        bool hasInterface = false;
        lastState_ = IsConnected(profile, guid, hasInterface, false) ? WifiConnectState::Connected
                                                                     : WifiConnectState::ConnectFailed;
        WifiStateChangeCallback(profile, lastState_);
        break;
    }
    case wlan_notification_acm_disconnecting:
    case wlan_notification_acm_disconnected:
        lastState_ = WifiConnectState::Disconnected;
        WifiStateChangeCallback(connection->strProfileName, lastState_);
        break;
    default:
        break;
    }
}

void WifiNetworkService::MsmNotificationDispatch(L2_NOTIFICATION_DATA* notification, void* data) {
    auto* msm = static_cast<PWLAN_MSM_NOTIFICATION_DATA>(data);
    if (notification->NotificationCode <= wlan_notification_msm_authenticating) {
        lastState_ = WifiConnectState::Connecting;
        WifiStateChangeCallback(msm->strProfileName, lastState_);
    }
}

DWORD WifiNetworkService::GetWlanInterfaceInfoList(PWLAN_INTERFACE_INFO_LIST* list) {
    const wchar_t* function = L"WifiNetworkService::GetWlanInterfaceInfoList";
    DWORD ret = WlanEnumInterfaces(handle_, nullptr, list);
    if (ret != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"GetWlanInterfaceInfoList fail when connect wifi, errorcode = " + Num(ret),
            function);
        return ret;
    }
    Log(LOG_LEVEL_PROGRESS, L"WlanEnumInterfaces Number = \n" + Num((*list)->dwNumberOfItems), function);
    return ret;
}

void WifiNetworkService::FreeWlanList(PWLAN_INTERFACE_INFO_LIST* list) {
    if (list && *list) {
        WlanFreeMemory(*list);
        *list = nullptr;
    }
}

bool WifiNetworkService::GetDot11BssType(const WLAN_AVAILABLE_NETWORK* entry, std::string& text) {
    switch (entry->dot11BssType) {
    case dot11_BSS_type_infrastructure:
        text += "ESS";
        return true;
    case dot11_BSS_type_independent:
        text += "IBSS";
        return true;
    case dot11_BSS_type_any:
        text += "Any";
        return true;
    default:
        Log(LOG_LEVEL_ERROR, L"Unknown BSS type", L"WifiNetworkService::GetDot11BssType");
        return false;
    }
}

bool WifiNetworkService::GetDot11DefaultAuthAlgorithm(const WLAN_AVAILABLE_NETWORK* entry,
                                                      std::string& text) {
    const wchar_t* function = L"WifiNetworkService::GetDot11DefaultAuthAlgorithm";
    struct Row {
        DOT11_AUTH_ALGORITHM algorithm;
        const char* text;
        const wchar_t* log;
    };
    static const Row rows[] = {
        {DOT11_AUTH_ALGO_80211_OPEN, "open", L"Open 802.11 authentication\n"},
        {DOT11_AUTH_ALGO_80211_SHARED_KEY, "shared", L"Shared 802.11 authentication"},
        {DOT11_AUTH_ALGO_WPA, "WPA", L"WPA-Enterprise 802.11 authentication\n"},
        {DOT11_AUTH_ALGO_WPA_PSK, "WPAPSK", L"WPA-Personal 802.11 authentication\n"},
        {DOT11_AUTH_ALGO_WPA_NONE, "none", L"WPA-NONE,not exist in MSDN\n"},
        {DOT11_AUTH_ALGO_RSNA, "WPA2", L"WPA2-Enterprise 802.11 authentication\n"},
        {DOT11_AUTH_ALGO_RSNA_PSK, "WPA2PSK", L"WPA2-Personal 802.11 authentication\n"},
    };
    for (const auto& row : rows)
        if (row.algorithm == entry->dot11DefaultAuthAlgorithm) {
            Log(LOG_LEVEL_PROGRESS, row.log, function);
            text += row.text;
            return true;
        }
    Log(LOG_LEVEL_ERROR, L"Unknown authentication", function);
    return false;
}

bool WifiNetworkService::Getdot11DefaultCipherAlgorithm(const WLAN_AVAILABLE_NETWORK* entry,
                                                        std::string& text) {
    const wchar_t* function = L"WifiNetworkService::Getdot11DefaultCipherAlgorithm";
    switch (static_cast<DWORD>(entry->dot11DefaultCipherAlgorithm)) {
    case DOT11_CIPHER_ALGO_NONE:
        text += "none";
        return true;
    case DOT11_CIPHER_ALGO_WEP40:
    case DOT11_CIPHER_ALGO_WEP104:
    case DOT11_CIPHER_ALGO_WEP:
        text += "WEP";
        return true;
    case DOT11_CIPHER_ALGO_TKIP:
        text += "TKIP";
        return true;
    case DOT11_CIPHER_ALGO_CCMP:
        text += "AES";
        return true;
    case DOT11_CIPHER_ALGO_WPA_USE_GROUP:
        Log(LOG_LEVEL_ERROR, L"USE-GROUP not exist in MSDN", function);
        Log(LOG_LEVEL_ERROR, L"Unknown encryption", function);
        return false;
    default:
        Log(LOG_LEVEL_ERROR, L"Unknown encryption", function);
        return false;
    }
}

bool WifiNetworkService::GetProfileXml(const WLAN_AVAILABLE_NETWORK* entry, const std::string& password,
                                       std::string& profile) {
    std::string ssid = XmlEscape(SsidText(entry->dot11Ssid));
    std::string text = "<?xml version=\"1.0\"?>"
                       "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\"><name>" +
                       ssid + "</name><SSIDConfig><SSID><name>" + ssid +
                       "</name></SSID></SSIDConfig><connectionType>";
    if (!GetDot11BssType(entry, text))
        return false;
    text += "</connectionType><MSM><security><authEncryption><authentication>";
    if (!GetDot11DefaultAuthAlgorithm(entry, text))
        return false;
    text += "</authentication><encryption>";
    if (!Getdot11DefaultCipherAlgorithm(entry, text))
        return false;
    text +=
        "</encryption></authEncryption><sharedKey><keyType>passPhrase</keyType><protected>false</protected>"
        "<keyMaterial>" +
        XmlEscape(password) + "</keyMaterial></sharedKey></security></MSM></WLANProfile>";
    profile = text;
    return true;
}

bool WifiNetworkService::SetProfile(const WLAN_AVAILABLE_NETWORK* entry,
                                    const WLAN_INTERFACE_INFO* interfaceInfo, const std::string& password) {
    const wchar_t* function = L"WifiNetworkService::SetProfile";
    std::string xml;
    if (!GetProfileXml(entry, password, xml))
        return false;
    profileText_ = DE::AnsiToWide(xml);
    if (!handle_) {
        Log(LOG_LEVEL_ERROR, L"handle is nullptr!", function);
        return false;
    }
    DWORD reason = 0;
    DWORD ret = WlanSetProfile(handle_, &interfaceInfo->InterfaceGuid, 0, profileText_.c_str(), nullptr, TRUE,
                               nullptr, &reason);
    if (ret != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"WlanSetProfile fail, errCode = " + Num(ret), function);
        return false;
    }
    return true;
}

bool WifiNetworkService::WLANConnect(const WLAN_AVAILABLE_NETWORK* entry,
                                     const WLAN_INTERFACE_INFO* interfaceInfo, const std::string& ssid) {
    const wchar_t* function = L"WifiNetworkService::WLANConnect";
    if (!entry || !interfaceInfo)
        return false;
    WLAN_CONNECTION_PARAMETERS params{};
    std::wstring profileName = DE::AnsiToWide(ssid);
    DOT11_SSID dot11Ssid = entry->dot11Ssid;
    params.wlanConnectionMode = wlan_connection_mode_profile;
    params.strProfile = profileName.c_str();
    params.pDot11Ssid = &dot11Ssid;
    params.pDesiredBssidList = nullptr;
    params.dot11BssType = entry->dot11BssType;
    params.dwFlags = 0;
    if (!handle_) {
        Log(LOG_LEVEL_ERROR, L"handle is nullptr!", function);
        return false;
    }
    DWORD ret = WlanConnect(handle_, &interfaceInfo->InterfaceGuid, &params, nullptr);
    if (ret != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"WlanConnect fail errCode = " + Num(ret), function);
        return false;
    }
    return true;
}

bool WifiNetworkService::ConnectWifi(const std::string& ssid, const std::string& password) {
    const wchar_t* function = L"WifiNetworkService::ConnectWifi";
    Log(LOG_LEVEL_PROGRESS, L"ConnectWifi Start", function);
    if (!handle_) {
        Log(LOG_LEVEL_ERROR, L"handle is nullptr!", function);
        return false;
    }
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (GetWlanInterfaceInfoList(&interfaces) != ERROR_SUCCESS || !interfaces ||
        interfaces->dwNumberOfItems == 0) {
        FreeWlanList(&interfaces);
        return false;
    }
    bool result = false;
    const WLAN_INTERFACE_INFO* first = &interfaces->InterfaceInfo[0];
    PWLAN_AVAILABLE_NETWORK_LIST networks = nullptr;
    DWORD ret = WlanGetAvailableNetworkList(handle_, &first->InterfaceGuid, 0, nullptr, &networks);
    if (ret != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"OpenWLANService fail when connect wifi, errorcode = " + Num(ret), function);
    } else {
        Log(LOG_LEVEL_PROGRESS, L"WlanGetAvailableNetworkList Number = " + Num(networks->dwNumberOfItems),
            function);
        int index = CheckSsidExist(networks, ssid);
        Log(LOG_LEVEL_PROGRESS, L"ConnectWifi nNetNumber: " + Num(index), function);
        if (index < 0) {
            Log(LOG_LEVEL_ERROR, L"can not acess the net" + Num(index), function);
        } else if (CheckWifiIsValid(ssid) && !IsProductSecurity(networks->Network[index])) {
            Log(LOG_LEVEL_ERROR, L"the network is not secured with WPA2-PSK and AES", function);
        } else if (!SetProfile(&networks->Network[index], first, password)) {
            Log(LOG_LEVEL_ERROR, L"SetProfile fail", function);
        } else if (!WLANConnect(&networks->Network[index], first, ssid)) {
            Log(LOG_LEVEL_ERROR, L"WLANConnect fail", function);
        } else {
            Log(LOG_LEVEL_PROGRESS, L"ConnectWifi End", function);
            result = true;
        }
    }
    if (networks)
        WlanFreeMemory(networks);
    FreeWlanList(&interfaces);
    return result;
}

bool WifiNetworkService::IsConnected(std::wstring profileName, GUID& interfaceGuid, bool& hasInterface,
                                     bool disconnectOther) {
    const wchar_t* function = L"WifiNetworkService::IsConnected";
    if (!handle_) {
        Log(LOG_LEVEL_ERROR, L"handle is nullptr!", function);
        return false;
    }
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (WlanEnumInterfaces(handle_, nullptr, &interfaces) != ERROR_SUCCESS || !interfaces ||
        interfaces->dwNumberOfItems == 0) {
        Log(LOG_LEVEL_ERROR, L"WlanEnumInterfaces failed, GetLastError=" + Num(GetLastError()), function);
        FreeWlanList(&interfaces);
        hasInterface = false;
        return false;
    }
    hasInterface = true;
    interfaceGuid = interfaces->InterfaceInfo[0].InterfaceGuid;
    FreeWlanList(&interfaces);
    DWORD size = 0;
    PVOID data = nullptr;
    DWORD ret = WlanQueryInterface(handle_, &interfaceGuid, wlan_intf_opcode_current_connection, nullptr,
                                   &size, &data, nullptr);
    if (ret != ERROR_SUCCESS || !data) {
        Log(LOG_LEVEL_ERROR, L"WlanQueryInterface fail, ret = " + Num(ret), function);
        return false;
    }
    auto* connection = static_cast<PWLAN_CONNECTION_ATTRIBUTES>(data);
    bool connected = connection->isState == wlan_interface_state_connected;
    bool result = false;
    if (profileName == connection->strProfileName)
        result = connected;
    else if (connected && disconnectOther)
        WlanDisconnect(handle_, &interfaceGuid, nullptr);
    WlanFreeMemory(data);
    return result;
}

bool WifiNetworkService::DisConnnect() {
    const wchar_t* function = L"WifiNetworkService::DisConnnect";
    if (!handle_) {
        DWORD version = 0;
        DWORD ret = WlanOpenHandle(2, nullptr, &version, &handle_);
        if (ret != ERROR_SUCCESS) {
            handle_ = nullptr;
            Log(LOG_LEVEL_ERROR, L"wlanOpenHandle failed with error : " + Num(ret), function);
            return false;
        }
    }
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (WlanEnumInterfaces(handle_, nullptr, &interfaces) != ERROR_SUCCESS || !interfaces ||
        interfaces->dwNumberOfItems == 0) {
        Log(LOG_LEVEL_ERROR, L"WlanEnumInterfaces failed", function);
        FreeWlanList(&interfaces);
        return false;
    }
    DWORD ret = WlanDisconnect(handle_, &interfaces->InterfaceInfo[0].InterfaceGuid, nullptr);
    FreeWlanList(&interfaces);
    if (ret != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"WlanDisconnect failed", function);
        lastState_ = WifiConnectState::DisconnectFailed;
        return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"WlanDisconnect success", function);
    lastState_ = WifiConnectState::Disconnected;
    return true;
}

bool WifiNetworkService::DeleteProfile(const std::string& ssid) {
    const wchar_t* function = L"WifiNetworkService::DeleteProfile";
    if (ssid.empty()) {
        Log(LOG_LEVEL_ERROR, L"no need delete profile", function);
        return false;
    }
    if (!handle_) {
        Log(LOG_LEVEL_ERROR, L"handle is nullptr!", function);
        return false;
    }
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (GetWlanInterfaceInfoList(&interfaces) != ERROR_SUCCESS || !interfaces ||
        interfaces->dwNumberOfItems == 0) {
        FreeWlanList(&interfaces);
        return false;
    }
    const GUID& guid = interfaces->InterfaceInfo[0].InterfaceGuid;
    bool result = false;
    PWLAN_AVAILABLE_NETWORK_LIST networks = nullptr;
    DWORD ret = WlanGetAvailableNetworkList(handle_, &guid, 0, nullptr, &networks);
    if (ret != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"WlanGetAvailableNetworkList fail when connect wifi, errorcode = " + Num(ret),
            function);
    } else {
        std::wstring name = DE::AnsiToWide(ssid);
        ret = WlanDeleteProfile(handle_, &guid, name.c_str(), nullptr);
        if (ret == ERROR_SUCCESS) {
            Log(LOG_LEVEL_PROGRESS, L"Successfully deleted Profile", function);
            result = true;
        } else {
            Log(LOG_LEVEL_ERROR, L"WlanDeleteProfile fail, errorcode = " + Num(ret), function);
            if (ret == ERROR_NOT_FOUND) {
                Log(LOG_LEVEL_ERROR, L"profile was not found", function);
                result = true;
            }
        }
    }
    if (networks)
        WlanFreeMemory(networks);
    FreeWlanList(&interfaces);
    return result;
}

bool WifiNetworkService::ScanTargetWifi(std::vector<std::string>& names) {
    const wchar_t* function = L"WifiNetworkService::ScanTargetWifi";
    if (!handle_) {
        DWORD version = 0;
        if (WlanOpenHandle(2, nullptr, &version, &handle_) != ERROR_SUCCESS)
            handle_ = nullptr;
    }
    if (!handle_) {
        Log(LOG_LEVEL_ERROR, L"handle is nullptr!", function);
        return false;
    }
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (GetWlanInterfaceInfoList(&interfaces) != ERROR_SUCCESS || !interfaces ||
        interfaces->dwNumberOfItems == 0) {
        FreeWlanList(&interfaces);
        return false;
    }
    PWLAN_AVAILABLE_NETWORK_LIST networks = nullptr;
    DWORD ret = WlanGetAvailableNetworkList(handle_, &interfaces->InterfaceInfo[0].InterfaceGuid, 0, nullptr,
                                            &networks);
    FreeWlanList(&interfaces);
    if (ret != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"OpenWLANService fail when connect wifi, errorcode = " + Num(ret), function);
        return false;
    }
    std::set<std::string> found;
    for (DWORD i = 0; i < networks->dwNumberOfItems; ++i) {
        std::string name = SsidText(networks->Network[i].dot11Ssid);
        if (CheckWifiIsValid(name))
            found.insert(name);
    }
    WlanFreeMemory(networks);
    if (found.empty()) {
        Log(LOG_LEVEL_ERROR, L"Target wifi is not exist\n", function);
        return false;
    }
    names.assign(found.begin(), found.end());
    return true;
}

bool WifiNetworkService::CheckWifiIsValid(std::string ssid) {
    static const std::regex ending(".*-\\d{4}$", std::regex::ECMAScript);
    if (ssid.find("Tessary-") == std::string::npos && ssid.find("QuarionRelocra-") == std::string::npos)
        return false;
    return std::regex_match(ssid, ending);
}

} // namespace WifiConnectManage
