// The Native Wi-Fi client API functions: handles, the machine's one interface (its enabled Wi-Fi
// card), scans of the air, profiles, connections and notifications, as records the caller frees.
// The state behind them (client handles, registrations, the notification thread) is the WLAN
// service in wlan_service.*.
#include "wlanapi.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "devices/device_tree.h"
#include "errhandlingapi.h"
#include "net/air_internal.h"
#include "net/wlan_profiles.h"
#include "net/wlan_service.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "platform/locking.h"

namespace {

using platform::wlan::detail::Attempt;
using platform::wlan::detail::Believed;
using platform::wlan::detail::CopyName;
using platform::wlan::detail::CurrentConnection;
using platform::wlan::detail::CurrentInterface;
using platform::wlan::detail::Interface;
using platform::wlan::detail::SeenNow;
using platform::wlan::detail::Service;
using platform::wlan::detail::SsidOf;

locking::Mutex g_profilesSetMutex;
std::vector<std::wstring> g_profilesSet GUARDED_BY(g_profilesSetMutex);

using platform::air::JoinError;
using platform::air::Link;
using platform::air::Network;
namespace devices = platform::devices;
namespace wlan = platform::wlan;

std::vector<DOT11_PHY_TYPE> PhyTypes(bool supports5GHz) {
    auto facts = platform::Machine::Current().Facts();
    if (facts.contains("wifi") && facts["wifi"].is_object() && facts["wifi"].contains("phyTypes") &&
        facts["wifi"]["phyTypes"].is_array()) {
        std::vector<DOT11_PHY_TYPE> out;
        for (const auto& t : facts["wifi"]["phyTypes"])
            if (t.is_number_integer())
                out.push_back(static_cast<DOT11_PHY_TYPE>(t.get<int>()));
        return out;
    }
    if (supports5GHz)
        return {dot11_phy_type_dsss, dot11_phy_type_hrdsss, dot11_phy_type_ofdm, dot11_phy_type_erp,
                dot11_phy_type_ht,   dot11_phy_type_vht,    dot11_phy_type_he};
    return {dot11_phy_type_dsss, dot11_phy_type_hrdsss, dot11_phy_type_erp, dot11_phy_type_ht};
}

// The profile texts' tables are constants that nothing destroys: the notification thread reads them
// until the service stops it, which may be after the process's other statics have gone.
template <class Value, size_t N>
Value LookUp(const std::pair<std::string_view, Value> (&table)[N], const std::string& text, Value otherwise) {
    for (const auto& [name, value] : table)
        if (name == text)
            return value;
    return otherwise;
}

DOT11_AUTH_ALGORITHM AuthOf(const std::string& text) {
    static constexpr std::pair<std::string_view, DOT11_AUTH_ALGORITHM> table[] = {
        {"open", DOT11_AUTH_ALGO_80211_OPEN}, {"shared", DOT11_AUTH_ALGO_80211_SHARED_KEY},
        {"WPA", DOT11_AUTH_ALGO_WPA},         {"WPAPSK", DOT11_AUTH_ALGO_WPA_PSK},
        {"WPA2", DOT11_AUTH_ALGO_RSNA},       {"WPA2PSK", DOT11_AUTH_ALGO_RSNA_PSK},
        {"WPA3", DOT11_AUTH_ALGO_WPA3},       {"WPA3SAE", DOT11_AUTH_ALGO_WPA3_SAE}};
    return LookUp(table, text, DOT11_AUTH_ALGO_80211_OPEN);
}

DOT11_CIPHER_ALGORITHM CipherOf(const std::string& text) {
    static constexpr std::pair<std::string_view, DOT11_CIPHER_ALGORITHM> table[] = {
        {"none", DOT11_CIPHER_ALGO_NONE}, {"WEP", DOT11_CIPHER_ALGO_WEP},
        {"TKIP", DOT11_CIPHER_ALGO_TKIP}, {"AES", DOT11_CIPHER_ALGO_CCMP},
        {"GCMP", DOT11_CIPHER_ALGO_GCMP}, {"USEGROUP", DOT11_CIPHER_ALGO_WPA_USE_GROUP}};
    return LookUp(table, text, DOT11_CIPHER_ALGO_NONE);
}

// The networks this card can hear: a card without 5 GHz does not see 5 GHz networks.
std::vector<Network> Visible(const Interface& i) {
    std::vector<Network> out;
    for (auto& n : platform::air::Networks())
        if (n.band == 2 || i.supports5GHz)
            out.push_back(n);
    return out;
}

ULONG Quality(int rssi) {
    return static_cast<ULONG>(std::clamp(2 * (rssi + 100), 0, 100));
}

DOT11_PHY_TYPE PhyOf(const Network& n) {
    return n.band == 5 ? dot11_phy_type_vht : dot11_phy_type_ht;
}

template <class T> T* Allocate(size_t bytes) {
    return static_cast<T*>(std::calloc(1, std::max(bytes, sizeof(T))));
}

// The checks every interface call starts with.
DWORD Check(HANDLE h, const GUID* guid, std::optional<Interface>& out) {
    if (!h || !guid)
        return ERROR_INVALID_PARAMETER;
    if (!Service::Instance().IsOpen(h))
        return ERROR_INVALID_HANDLE;
    out = CurrentInterface();
    if (!out || std::memcmp(&out->guid, guid, sizeof(GUID)) != 0)
        return ERROR_NOT_FOUND;
    return ERROR_SUCCESS;
}

} // namespace

extern "C" {

DWORD WlanOpenHandle(DWORD dwClientVersion, PVOID pReserved, PDWORD pdwNegotiatedVersion,
                     PHANDLE phClientHandle) {
    if (auto failure = platform::ConsumeFailure("WlanOpenHandle"))
        return *failure;
    if (pReserved || !pdwNegotiatedVersion || !phClientHandle ||
        (dwClientVersion != 1 && dwClientVersion != 2))
        return ERROR_INVALID_PARAMETER;
    *pdwNegotiatedVersion = WLAN_API_VERSION_2_0;
    *phClientHandle = Service::Instance().Open();
    return ERROR_SUCCESS;
}

DWORD WlanCloseHandle(HANDLE hClientHandle, PVOID pReserved) {
    if (!hClientHandle || pReserved)
        return ERROR_INVALID_PARAMETER;
    return Service::Instance().Close(hClientHandle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

void WlanFreeMemory(PVOID pMemory) {
    std::free(pMemory);
}

DWORD WlanEnumInterfaces(HANDLE hClientHandle, PVOID pReserved, PWLAN_INTERFACE_INFO_LIST* ppInterfaceList) {
    if (auto failure = platform::ConsumeFailure("WlanEnumInterfaces"))
        return *failure;
    if (!hClientHandle || pReserved || !ppInterfaceList)
        return ERROR_INVALID_PARAMETER;
    if (!Service::Instance().IsOpen(hClientHandle))
        return ERROR_INVALID_HANDLE;
    auto iface = CurrentInterface();
    auto* list = Allocate<WLAN_INTERFACE_INFO_LIST>(sizeof(WLAN_INTERFACE_INFO_LIST));
    if (!list)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (iface) {
        list->dwNumberOfItems = 1;
        list->InterfaceInfo[0].InterfaceGuid = iface->guid;
        CopyName(list->InterfaceInfo[0].strInterfaceDescription, iface->description);
        list->InterfaceInfo[0].isState =
            CurrentConnection() ? wlan_interface_state_connected : wlan_interface_state_disconnected;
    }
    *ppInterfaceList = list;
    return ERROR_SUCCESS;
}

DWORD WlanGetInterfaceCapability(HANDLE hClientHandle, const GUID* pInterfaceGuid, PVOID pReserved,
                                 PWLAN_INTERFACE_CAPABILITY* ppCapability) {
    if (auto failure = platform::ConsumeFailure("WlanGetInterfaceCapability"))
        return *failure;
    std::optional<Interface> iface;
    if (pReserved || !ppCapability)
        return ERROR_INVALID_PARAMETER;
    if (DWORD error = Check(hClientHandle, pInterfaceGuid, iface))
        return error;
    auto* cap = Allocate<WLAN_INTERFACE_CAPABILITY>(sizeof(WLAN_INTERFACE_CAPABILITY));
    if (!cap)
        return ERROR_NOT_ENOUGH_MEMORY;
    cap->interfaceType = wlan_interface_type_native_802_11;
    cap->bDot11DSupported = TRUE;
    cap->dwMaxDesiredSsidListSize = 1;
    cap->dwMaxDesiredBssidListSize = 8;
    auto phys = PhyTypes(iface->supports5GHz);
    cap->dwNumberOfSupportedPhys = static_cast<DWORD>(std::min<size_t>(phys.size(), WLAN_MAX_PHY_INDEX));
    for (DWORD i = 0; i < cap->dwNumberOfSupportedPhys; ++i)
        cap->dot11PhyTypes[i] = phys[i];
    *ppCapability = cap;
    return ERROR_SUCCESS;
}

DWORD WlanGetAvailableNetworkList(HANDLE hClientHandle, const GUID* pInterfaceGuid, DWORD dwFlags,
                                  PVOID pReserved, PWLAN_AVAILABLE_NETWORK_LIST* ppAvailableNetworkList) {
    if (auto failure = platform::ConsumeFailure("WlanGetAvailableNetworkList"))
        return *failure;
    std::optional<Interface> iface;
    if (pReserved || !ppAvailableNetworkList || (dwFlags & ~DWORD{3}))
        return ERROR_INVALID_PARAMETER;
    if (DWORD error = Check(hClientHandle, pInterfaceGuid, iface))
        return error;
    auto networks = Visible(*iface);
    auto profiles = wlan::Profiles();
    auto connection = CurrentConnection();
    std::vector<WLAN_AVAILABLE_NETWORK> entries;
    for (const auto& n : networks) {
        WLAN_AVAILABLE_NETWORK e{};
        e.dot11Ssid = SsidOf(n.ssid);
        e.dot11BssType = dot11_BSS_type_infrastructure;
        e.uNumberOfBssids = 1;
        e.bNetworkConnectable = TRUE;
        e.uNumberOfPhyTypes = 1;
        e.dot11PhyTypes[0] = PhyOf(n);
        e.wlanSignalQuality = Quality(n.rssi);
        e.bSecurityEnabled = n.authentication != "open";
        e.dot11DefaultAuthAlgorithm = AuthOf(n.authentication);
        e.dot11DefaultCipherAlgorithm = CipherOf(n.encryption);
        // Once for every profile of the network, then once without a profile.
        for (const auto& p : profiles) {
            if (p.ssid != n.ssid)
                continue;
            WLAN_AVAILABLE_NETWORK withProfile = e;
            CopyName(withProfile.strProfileName, p.name);
            withProfile.dwFlags = WLAN_AVAILABLE_NETWORK_HAS_PROFILE;
            if (connection && connection->link.network.ssid == n.ssid && connection->profile == p.name)
                withProfile.dwFlags |= WLAN_AVAILABLE_NETWORK_CONNECTED;
            entries.push_back(withProfile);
        }
        entries.push_back(e);
    }
    size_t bytes =
        offsetof(WLAN_AVAILABLE_NETWORK_LIST, Network) + entries.size() * sizeof(WLAN_AVAILABLE_NETWORK);
    auto* list = Allocate<WLAN_AVAILABLE_NETWORK_LIST>(bytes);
    if (!list)
        return ERROR_NOT_ENOUGH_MEMORY;
    list->dwNumberOfItems = static_cast<DWORD>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        list->Network[i] = entries[i];
    *ppAvailableNetworkList = list;
    return ERROR_SUCCESS;
}

DWORD WlanGetNetworkBssList(HANDLE hClientHandle, const GUID* pInterfaceGuid, const PDOT11_SSID pDot11Ssid,
                            DOT11_BSS_TYPE dot11BssType, BOOL bSecurityEnabled, PVOID pReserved,
                            PWLAN_BSS_LIST* ppWlanBssList) {
    if (auto failure = platform::ConsumeFailure("WlanGetNetworkBssList"))
        return *failure;
    (void)bSecurityEnabled;
    std::optional<Interface> iface;
    if (pReserved || !ppWlanBssList)
        return ERROR_INVALID_PARAMETER;
    if (DWORD error = Check(hClientHandle, pInterfaceGuid, iface))
        return error;
    std::vector<WLAN_BSS_ENTRY> entries;
    for (const auto& n : Visible(*iface)) {
        if (pDot11Ssid && (pDot11Ssid->uSSIDLength != n.ssid.size() ||
                           std::memcmp(pDot11Ssid->ucSSID, n.ssid.data(), n.ssid.size()) != 0))
            continue;
        if (dot11BssType == dot11_BSS_type_independent)
            continue;
        WLAN_BSS_ENTRY e{};
        e.dot11Ssid = SsidOf(n.ssid);
        std::memcpy(e.dot11Bssid, n.bssid, 6);
        e.dot11BssType = dot11_BSS_type_infrastructure;
        e.dot11BssPhyType = PhyOf(n);
        e.lRssi = n.rssi;
        e.uLinkQuality = Quality(n.rssi);
        e.bInRegDomain = TRUE;
        e.usBeaconPeriod = 100;
        e.usCapabilityInformation = 0x0411;
        e.ulChCenterFrequency = n.frequencyKHz;
        entries.push_back(e);
    }
    size_t bytes = offsetof(WLAN_BSS_LIST, wlanBssEntries) + entries.size() * sizeof(WLAN_BSS_ENTRY);
    auto* list = Allocate<WLAN_BSS_LIST>(bytes);
    if (!list)
        return ERROR_NOT_ENOUGH_MEMORY;
    list->dwTotalSize = static_cast<DWORD>(std::max(bytes, sizeof(WLAN_BSS_LIST)));
    list->dwNumberOfItems = static_cast<DWORD>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        list->wlanBssEntries[i] = entries[i];
    *ppWlanBssList = list;
    return ERROR_SUCCESS;
}

DWORD WlanQueryInterface(HANDLE hClientHandle, const GUID* pInterfaceGuid, WLAN_INTF_OPCODE OpCode,
                         PVOID pReserved, PDWORD pdwDataSize, PVOID* ppData,
                         WLAN_OPCODE_VALUE_TYPE* pWlanOpcodeValueType) {
    if (auto failure = platform::ConsumeFailure("WlanQueryInterface"))
        return *failure;
    std::optional<Interface> iface;
    if (pReserved || !pdwDataSize || !ppData)
        return ERROR_INVALID_PARAMETER;
    if (DWORD error = Check(hClientHandle, pInterfaceGuid, iface))
        return error;
    if (pWlanOpcodeValueType)
        *pWlanOpcodeValueType = wlan_opcode_value_type_query_only;
    auto connection = CurrentConnection();
    auto give = [&](auto value) {
        using T = decltype(value);
        T* out = Allocate<T>(sizeof(T));
        if (!out)
            return static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
        *out = value;
        *ppData = out;
        *pdwDataSize = sizeof(T);
        return static_cast<DWORD>(ERROR_SUCCESS);
    };
    switch (OpCode) {
    case wlan_intf_opcode_interface_state:
        return give(connection ? wlan_interface_state_connected : wlan_interface_state_disconnected);
    case wlan_intf_opcode_current_connection: {
        if (!connection)
            return ERROR_INVALID_STATE;
        const Network& n = connection->link.network;
        WLAN_CONNECTION_ATTRIBUTES a{};
        a.isState = wlan_interface_state_connected;
        a.wlanConnectionMode = wlan_connection_mode_profile;
        CopyName(a.strProfileName, connection->profile);
        a.wlanAssociationAttributes.dot11Ssid = SsidOf(n.ssid);
        a.wlanAssociationAttributes.dot11BssType = dot11_BSS_type_infrastructure;
        std::memcpy(a.wlanAssociationAttributes.dot11Bssid, n.bssid, 6);
        a.wlanAssociationAttributes.dot11PhyType = PhyOf(n);
        a.wlanAssociationAttributes.wlanSignalQuality = Quality(n.rssi);
        a.wlanAssociationAttributes.ulRxRate = n.band == 5 ? 866700 : 144400;
        a.wlanAssociationAttributes.ulTxRate = a.wlanAssociationAttributes.ulRxRate;
        a.wlanSecurityAttributes.bSecurityEnabled = n.authentication != "open";
        a.wlanSecurityAttributes.dot11AuthAlgorithm = AuthOf(n.authentication);
        a.wlanSecurityAttributes.dot11CipherAlgorithm = CipherOf(n.encryption);
        return give(a);
    }
    case wlan_intf_opcode_channel_number:
        if (!connection)
            return ERROR_INVALID_STATE;
        return give(static_cast<ULONG>(connection->link.network.channel));
    case wlan_intf_opcode_rssi:
        if (!connection)
            return ERROR_INVALID_STATE;
        return give(static_cast<LONG>(connection->link.network.rssi));
    default:
        return ERROR_NOT_SUPPORTED;
    }
}

DWORD WlanGetProfileList(HANDLE hClientHandle, const GUID* pInterfaceGuid, PVOID pReserved,
                         PWLAN_PROFILE_INFO_LIST* ppProfileList) {
    if (auto failure = platform::ConsumeFailure("WlanGetProfileList"))
        return *failure;
    std::optional<Interface> iface;
    if (pReserved || !ppProfileList)
        return ERROR_INVALID_PARAMETER;
    if (DWORD error = Check(hClientHandle, pInterfaceGuid, iface))
        return error;
    auto profiles = wlan::Profiles();
    size_t bytes =
        offsetof(WLAN_PROFILE_INFO_LIST, ProfileInfo) + profiles.size() * sizeof(WLAN_PROFILE_INFO);
    auto* list = Allocate<WLAN_PROFILE_INFO_LIST>(std::max(bytes, sizeof(WLAN_PROFILE_INFO_LIST)));
    if (!list)
        return ERROR_NOT_ENOUGH_MEMORY;
    list->dwNumberOfItems = static_cast<DWORD>(profiles.size());
    for (size_t i = 0; i < profiles.size(); ++i) {
        CopyName(list->ProfileInfo[i].strProfileName, profiles[i].name);
        list->ProfileInfo[i].dwFlags = profiles[i].user ? WLAN_PROFILE_USER : 0;
    }
    *ppProfileList = list;
    return ERROR_SUCCESS;
}

DWORD WlanGetProfile(HANDLE hClientHandle, const GUID* pInterfaceGuid, LPCWSTR strProfileName,
                     PVOID pReserved, LPWSTR* pstrProfileXml, DWORD* pdwFlags, DWORD* pdwGrantedAccess) {
    if (auto failure = platform::ConsumeFailure("WlanGetProfile"))
        return *failure;
    std::optional<Interface> iface;
    if (pReserved || !strProfileName || !pstrProfileXml)
        return ERROR_INVALID_PARAMETER;
    if (DWORD error = Check(hClientHandle, pInterfaceGuid, iface))
        return error;
    auto profile = wlan::FindProfile(strProfileName);
    if (!profile)
        return ERROR_NOT_FOUND;
    bool plaintext = pdwFlags && (*pdwFlags & WLAN_PROFILE_GET_PLAINTEXT_KEY);
    std::wstring xml = wlan::ProfileXml(*profile, plaintext);
    auto* out = Allocate<WCHAR>((xml.size() + 1) * sizeof(WCHAR));
    if (!out)
        return ERROR_NOT_ENOUGH_MEMORY;
    std::wmemcpy(out, xml.c_str(), xml.size() + 1);
    *pstrProfileXml = out;
    if (pdwFlags)
        *pdwFlags = profile->user ? WLAN_PROFILE_USER : 0;
    if (pdwGrantedAccess)
        *pdwGrantedAccess = 0x00020001 | 0x00000002 | 0x00000004; // read, execute, write
    return ERROR_SUCCESS;
}

DWORD WlanSetProfile(HANDLE hClientHandle, const GUID* pInterfaceGuid, DWORD dwFlags, LPCWSTR strProfileXml,
                     LPCWSTR strAllUserProfileSecurity, BOOL bOverwrite, PVOID pReserved,
                     DWORD* pdwReasonCode) {
    if (auto failure = platform::ConsumeFailure("WlanSetProfile"))
        return *failure;
    (void)strAllUserProfileSecurity;
    std::optional<Interface> iface;
    if (pReserved || !strProfileXml || !pdwReasonCode ||
        (dwFlags & ~DWORD{WLAN_PROFILE_GROUP_POLICY | WLAN_PROFILE_USER}))
        return ERROR_INVALID_PARAMETER;
    if (DWORD error = Check(hClientHandle, pInterfaceGuid, iface))
        return error;
    {
        locking::MutexLock lock(g_profilesSetMutex);
        g_profilesSet.push_back(strProfileXml);
    }
    wlan::Profile profile;
    *pdwReasonCode = wlan::ParseProfile(strProfileXml, profile);
    if (*pdwReasonCode != WLAN_REASON_CODE_SUCCESS)
        return ERROR_BAD_PROFILE;
    profile.user = (dwFlags & WLAN_PROFILE_USER) != 0;
    if (!wlan::StoreProfile(profile, bOverwrite != FALSE))
        return ERROR_ALREADY_EXISTS;
    return ERROR_SUCCESS;
}

DWORD WlanDeleteProfile(HANDLE hClientHandle, const GUID* pInterfaceGuid, LPCWSTR strProfileName,
                        PVOID pReserved) {
    if (auto failure = platform::ConsumeFailure("WlanDeleteProfile"))
        return *failure;
    std::optional<Interface> iface;
    if (pReserved || !strProfileName)
        return ERROR_INVALID_PARAMETER;
    if (DWORD error = Check(hClientHandle, pInterfaceGuid, iface))
        return error;
    return wlan::DeleteProfile(strProfileName) ? ERROR_SUCCESS : ERROR_NOT_FOUND;
}

DWORD WlanConnect(HANDLE hClientHandle, const GUID* pInterfaceGuid, const PWLAN_CONNECTION_PARAMETERS params,
                  PVOID pReserved) {
    if (auto failure = platform::ConsumeFailure("WlanConnect"))
        return *failure;
    std::optional<Interface> iface;
    if (pReserved || !params)
        return ERROR_INVALID_PARAMETER;
    if (DWORD error = Check(hClientHandle, pInterfaceGuid, iface))
        return error;
    // Only stored profiles are connected here; the other modes are not offered by this machine.
    if (params->wlanConnectionMode != wlan_connection_mode_profile || !params->strProfile ||
        params->dot11BssType == dot11_BSS_type_independent)
        return ERROR_INVALID_PARAMETER;
    auto profile = wlan::FindProfile(params->strProfile);
    if (!profile)
        return ERROR_NOT_FOUND;
    if (params->pDot11Ssid &&
        (params->pDot11Ssid->uSSIDLength != profile->ssid.size() ||
         std::memcmp(params->pDot11Ssid->ucSSID, profile->ssid.data(), profile->ssid.size())))
        return ERROR_INVALID_PARAMETER;
    GUID guid = iface->guid;
    Service::Instance().Post([guid, p = *profile] { Attempt(guid, p); });
    return ERROR_SUCCESS;
}

DWORD WlanDisconnect(HANDLE hClientHandle, const GUID* pInterfaceGuid, PVOID pReserved) {
    if (auto failure = platform::ConsumeFailure("WlanDisconnect"))
        return *failure;
    std::optional<Interface> iface;
    if (pReserved)
        return ERROR_INVALID_PARAMETER;
    if (DWORD error = Check(hClientHandle, pInterfaceGuid, iface))
        return error;
    auto current = CurrentConnection();
    if (!current)
        return ERROR_SUCCESS;
    Believed was = SeenNow(current->link.network.ssid, current->profile);
    Service::Instance().SetBelief({});
    platform::air::Leave();
    GUID guid = iface->guid;
    Service::Instance().Post([guid, was] { TellDisconnected(Service::Instance(), guid, was); });
    return ERROR_SUCCESS;
}

DWORD WlanRegisterNotification(HANDLE hClientHandle, DWORD dwNotifSource, BOOL bIgnoreDuplicate,
                               WLAN_NOTIFICATION_CALLBACK funcCallback, PVOID pCallbackContext,
                               PVOID pReserved, PDWORD pdwPrevNotifSource) {
    if (auto failure = platform::ConsumeFailure("WlanRegisterNotification"))
        return *failure;
    (void)bIgnoreDuplicate;
    if (!hClientHandle || pReserved)
        return ERROR_INVALID_PARAMETER;
    return Service::Instance().Register(hClientHandle, dwNotifSource, funcCallback, pCallbackContext,
                                        pdwPrevNotifSource);
}

} // extern "C"

namespace platform::testing {

std::vector<std::wstring> WlanProfilesSet() {
    locking::MutexLock lock(g_profilesSetMutex);
    return g_profilesSet;
}

void ClearWlanProfilesSet() {
    locking::MutexLock lock(g_profilesSetMutex);
    g_profilesSet.clear();
}

} // namespace platform::testing
