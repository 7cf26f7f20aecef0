// The WLAN client of the Wi-Fi layer: finds the product's hosted networks, writes a profile for one
// from its own security settings and a passphrase, asks the system to connect, and turns the system's
// WLAN notifications into connection states for registered observers. It works on the first WLAN
// interface only and never starts a scan.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "Wavecrest_export.h"
#include "wlanapi.h"

namespace WifiConnectManage {

enum class WifiConnectState : int32_t {
    Connecting = 1,
    Connected = 2,
    ConnectFailed = 3,
    Disconnected = 4,
    DisconnectFailed = 5,
};

class WAVECREST_EXPORT WifiNetworkService {
  public:
    class IWifiNetworkServiceObserver {
      public:
        virtual void OnWifiConnectStateChange(std::wstring profileName, WifiConnectState state) {
            (void)profileName;
            (void)state;
        }
        virtual ~IWifiNetworkServiceObserver() = default;
    };

    static WifiNetworkService* GetInstance();
    // Read by the notification callbacks on the WLAN service's thread while GetInstance sets it.
    static std::atomic<WifiNetworkService*> wifiNetworkService;

    bool RegistObserver(IWifiNetworkServiceObserver* observer);
    bool UnregistObserver(IWifiNetworkServiceObserver* observer);
    // Writes the profile for the visible network of exactly that name and requests the connection;
    // the outcome arrives later as state 2 or 3.
    bool ConnectWifi(const std::string& ssid, const std::string& password);
    bool DisConnnect();
    bool IsConnected(std::wstring profileName, GUID& interfaceGuid, bool& hasInterface, bool disconnectOther);
    bool DeleteProfile(const std::string& ssid);
    bool ScanTargetWifi(std::vector<std::string>& names);
    bool CheckWifiIsValid(std::string ssid);
    void NotifyWifiStateChanged(std::wstring profileName, WifiConnectState state);
    void SaveLocalIp(std::string ip);
    std::string GetLocalIp();

  private:
    WifiNetworkService();
    ~WifiNetworkService();
    WifiNetworkService(const WifiNetworkService&) = delete;
    WifiNetworkService& operator=(const WifiNetworkService&) = delete;

    static void WifiStateChangeCallback(std::wstring profileName, WifiConnectState state);
    static void OnNotificationReceived(L2_NOTIFICATION_DATA* data, void* context);

    void InstanceHandle();
    bool RegisterNotificationCallback(HANDLE handle, WLAN_NOTIFICATION_CALLBACK callback);
    bool UnregisterNotificationCallback(HANDLE handle, WLAN_NOTIFICATION_CALLBACK callback);
    void OnNotificationReceived_(L2_NOTIFICATION_DATA* data);
    void AcmNotificationDispatch(L2_NOTIFICATION_DATA* notification, void* data);
    void MsmNotificationDispatch(L2_NOTIFICATION_DATA* notification, void* data);
    DWORD GetWlanInterfaceInfoList(PWLAN_INTERFACE_INFO_LIST* list);
    void FreeWlanList(PWLAN_INTERFACE_INFO_LIST* list);
    bool SetProfile(const WLAN_AVAILABLE_NETWORK* entry, const WLAN_INTERFACE_INFO* interfaceInfo,
                    const std::string& password);
    bool GetProfileXml(const WLAN_AVAILABLE_NETWORK* entry, const std::string& password,
                       std::string& profile);
    bool GetDot11BssType(const WLAN_AVAILABLE_NETWORK* entry, std::string& text);
    bool GetDot11DefaultAuthAlgorithm(const WLAN_AVAILABLE_NETWORK* entry, std::string& text);
    bool Getdot11DefaultCipherAlgorithm(const WLAN_AVAILABLE_NETWORK* entry, std::string& text);
    bool WLANConnect(const WLAN_AVAILABLE_NETWORK* entry, const WLAN_INTERFACE_INFO* interfaceInfo,
                     const std::string& ssid);

    std::wstring profileText_; // the profile last handed to the system
    std::list<IWifiNetworkServiceObserver*> observers_;
    std::mutex observerMutex_;
    std::atomic<WifiConnectState> lastState_{WifiConnectState::Connected};
    HANDLE handle_ = nullptr;
    std::string localIp_;
};

// The index of the network whose SSID equals the given one, -1 when none.
int CheckSsidExist(const WLAN_AVAILABLE_NETWORK_LIST* list, const std::string& ssid);

} // namespace WifiConnectManage
