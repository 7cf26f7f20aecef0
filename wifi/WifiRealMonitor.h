// The link monitor: follows this PC's own Wi-Fi connection through the WLAN notifications and keeps
// its SSID, channel, RSSI and signal quality; after each completed connection or roam it tells a
// registered callback the channel.
#pragma once

#include <cstdint>
#include <string>

#include "Wavecrest_export.h"
#include "WifiAPI.h"
#include "wlanapi.h"

class WAVECREST_EXPORT WifiRealMonitorStateCallBack {
  public:
    virtual void OnWifiChannelChanged(uint32_t channel) = 0;
    virtual ~WifiRealMonitorStateCallBack() = default;
};

class WAVECREST_EXPORT WifiRealMonitor {
  public:
    static WifiRealMonitor* GetInstance();
    void init();
    bool WifiRealMonitorRegist();
    void unInit();
    void HandlerConnectComplete(L2_NOTIFICATION_DATA* data);
    void HandlerRoamingEnd(L2_NOTIFICATION_DATA* data);
    void HandlerRoamingStart();
    void HandlerDisconnect();
    void ClearParas();
    bool CheckWifiConnectSuccess(L2_NOTIFICATION_DATA* data);
    void* GetInfoByWlanQueryInterface(HANDLE handle, L2_NOTIFICATION_DATA* data, WLAN_INTF_OPCODE opcode,
                                      void** out);
    void UpdateWifiRssi(L2_NOTIFICATION_DATA* data);
    void UpdateWifiChannel(L2_NOTIFICATION_DATA* data);
    void UpdateWifiSsid(L2_NOTIFICATION_DATA* data);
    void SetRssiValue(int32_t rssi);
    void RegistWifiStateChangeCallBack(WifiRealMonitorStateCallBack* callback);
    void UploadData(const std::string& text);

    // The facts as they stand (for the owner of the monitor).
    const char* Ssid() const { return ssid_; }
    uint32_t Channel() const { return channel_; }
    int32_t Rssi() const { return rssi_; }
    uint32_t Quality() const { return quality_; }
    const char* Vendor() const { return vendor_; }

  private:
    WifiRealMonitor() = default;
    void Refresh(L2_NOTIFICATION_DATA* data);

    char ssid_[100] = {};
    uint32_t channel_ = 0;
    int32_t rssi_ = 0;
    uint32_t quality_ = 0;
    char vendor_[10] = {};
    WifiChipVendor vendorType_ = WifiCardUnknown;
    HANDLE handle_ = nullptr;
    uint8_t socketLibrary_ = 1;
    uint8_t monitoring_ = 0;
    bool startedSockets_ = false;
    WifiRealMonitorStateCallBack* callback_ = nullptr;
};

// Inside the library: start and stop the monitor.
WAVECREST_EXPORT bool StartWifiRealMonitor();
WAVECREST_EXPORT void StopWifiRealMonitor();
