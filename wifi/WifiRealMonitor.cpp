// The link monitor over the WLAN notifications of the ACM and MSM sources.
#include "WifiRealMonitor.h"

#include <cstring>

#include "WavecrestLog.h"
#include "securec.h"
#include "winsock2.h"

using wavecrest_log::Log;

namespace {

void WINAPI OnNotification(PWLAN_NOTIFICATION_DATA data, PVOID) {
    if (!data)
        return;
    WifiRealMonitor* monitor = WifiRealMonitor::GetInstance();
    if (data->NotificationSource == WLAN_NOTIFICATION_SOURCE_ACM) {
        if (data->NotificationCode != wlan_notification_acm_connection_complete || !data->pData)
            return;
        auto* connection = static_cast<PWLAN_CONNECTION_NOTIFICATION_DATA>(data->pData);
        if (connection->wlanReasonCode == 0)
            monitor->HandlerConnectComplete(data);
        else
            Log(LOG_LEVEL_PROGRESS, L"WlanSourceACMCallBack Connect Not Really Complete", L"OnNotification");
    } else if (data->NotificationSource == WLAN_NOTIFICATION_SOURCE_MSM) {
        if (data->NotificationCode == wlan_notification_msm_roaming_start)
            monitor->HandlerRoamingStart();
        else if (data->NotificationCode == wlan_notification_msm_disconnected)
            monitor->HandlerDisconnect();
        else if (data->NotificationCode == wlan_notification_msm_roaming_end)
            monitor->HandlerRoamingEnd(data);
    }
}

// The SSID bytes, up to the first zero byte and at most 32, as the whole new text.
void AssignSsid(char* target, const DOT11_SSID& ssid) {
    ULONG length = ssid.uSSIDLength;
    if (length > DOT11_SSID_MAX_LENGTH)
        return;
    size_t n = strnlen(reinterpret_cast<const char*>(ssid.ucSSID), length);
    std::memcpy(target, ssid.ucSSID, n);
    target[n] = '\0';
}

} // namespace

WifiRealMonitor* WifiRealMonitor::GetInstance() {
    static WifiRealMonitor instance;
    return &instance;
}

void WifiRealMonitor::init() {
    vendorType_ = VivuzudUve::WifiManuTypeOfThisPC();
    const char* names[] = {"Intel", "Realtek", "Qualcomm", "Unknown"};
    const wchar_t* failures[] = {
        L"memcpy_s unexpectedlly set intel Error!", L"memcpy_s unexpectedlly set Realtek Error!",
        L"memcpy_s unexpectedlly set Qualcomm Error!", L"memcpy_s unexpectedlly set Unknown Error!"};
    int index = vendorType_ >= 0 && vendorType_ <= 2 ? vendorType_ : 3;
    if (memcpy_s(vendor_, sizeof(vendor_), names[index], std::strlen(names[index]) + 1) != 0)
        Log(LOG_LEVEL_ERROR, failures[index], L"WifiRealMonitor::init");
}

bool WifiRealMonitor::WifiRealMonitorRegist() {
    const wchar_t* function = L"WifiRealMonitor::WifiRealMonitorRegist";
    if (monitoring_) {
        Log(LOG_LEVEL_PROGRESS, L" is already running", function);
        return true;
    }
    WSADATA wsa{};
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        Log(LOG_LEVEL_ERROR, L"WSAStartup Error", function);
        socketLibrary_ = 0;
        monitoring_ = 0;
        return false;
    }
    startedSockets_ = true;
    DWORD negotiated = 0;
    DWORD result = WlanOpenHandle(2, nullptr, &negotiated, &handle_);
    if (result != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"WlanOpenHandle failed,dwRet=" + std::to_wstring(result), function);
        handle_ = nullptr;
        monitoring_ = 0;
        return false;
    }
    result = WlanRegisterNotification(handle_, WLAN_NOTIFICATION_SOURCE_ACM | WLAN_NOTIFICATION_SOURCE_MSM,
                                      TRUE, OnNotification, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"WlanRegisterNotification failed,dwRet=" + std::to_wstring(result), function);
        monitoring_ = 0;
        return false;
    }
    monitoring_ = 1;
    return true;
}

void WifiRealMonitor::unInit() {
    if (handle_) {
        WlanRegisterNotification(handle_, WLAN_NOTIFICATION_SOURCE_NONE, TRUE, nullptr, nullptr, nullptr,
                                 nullptr);
        WlanCloseHandle(handle_, nullptr);
        handle_ = nullptr;
    }
    if (startedSockets_) {
        WSACleanup();
        startedSockets_ = false;
    }
    // A later start registers again rather than reporting a monitor that no longer listens.
    monitoring_ = 0;
}

void WifiRealMonitor::Refresh(L2_NOTIFICATION_DATA* data) {
    if (!handle_ || !data) {
        Log(LOG_LEVEL_ERROR, L"wlanHander or notificationData is nullptr", L"WifiRealMonitor::Refresh");
        return;
    }
    if (CheckWifiConnectSuccess(data)) {
        UpdateWifiSsid(data);
        UpdateWifiRssi(data);
        UpdateWifiChannel(data);
    }
    if (callback_)
        callback_->OnWifiChannelChanged(channel_);
}

void WifiRealMonitor::HandlerConnectComplete(L2_NOTIFICATION_DATA* data) {
    Refresh(data);
}
void WifiRealMonitor::HandlerRoamingEnd(L2_NOTIFICATION_DATA* data) {
    Refresh(data);
}
void WifiRealMonitor::HandlerRoamingStart() {
    ClearParas();
}
void WifiRealMonitor::HandlerDisconnect() {
    ClearParas();
}

void WifiRealMonitor::ClearParas() {
    ssid_[0] = '\0';
    channel_ = 0;
    rssi_ = 0;
    quality_ = 0;
}

bool WifiRealMonitor::CheckWifiConnectSuccess(L2_NOTIFICATION_DATA* data) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"notificationData is nullptr", L"WifiRealMonitor::CheckWifiConnectSuccess");
        return false;
    }
    void* answer = nullptr;
    if (!GetInfoByWlanQueryInterface(handle_, data, wlan_intf_opcode_current_connection, &answer))
        return false;
    auto* connection = static_cast<PWLAN_CONNECTION_ATTRIBUTES>(answer);
    bool connected = false;
    if (connection->isState == wlan_interface_state_connected) {
        quality_ = connection->wlanAssociationAttributes.wlanSignalQuality;
        AssignSsid(ssid_, connection->wlanAssociationAttributes.dot11Ssid);
        connected = true;
    }
    WlanFreeMemory(answer);
    return connected;
}

void* WifiRealMonitor::GetInfoByWlanQueryInterface(HANDLE handle, L2_NOTIFICATION_DATA* data,
                                                   WLAN_INTF_OPCODE opcode, void** out) {
    DWORD size = 0;
    void* answer = nullptr;
    if (!handle || !data ||
        WlanQueryInterface(handle, &data->InterfaceGuid, opcode, nullptr, &size, &answer, nullptr) !=
            ERROR_SUCCESS ||
        !answer || size == 0) {
        if (answer)
            WlanFreeMemory(answer);
        Log(LOG_LEVEL_ERROR, L"WlanQueryInterface unexceptlly  get null",
            L"WifiRealMonitor::GetInfoByWlanQueryInterface");
        if (out)
            *out = nullptr;
        return nullptr;
    }
    if (out)
        *out = answer;
    return answer;
}

void WifiRealMonitor::UpdateWifiRssi(L2_NOTIFICATION_DATA* data) {
    void* answer = nullptr;
    if (GetInfoByWlanQueryInterface(handle_, data, wlan_intf_opcode_rssi, &answer)) {
        rssi_ = *static_cast<LONG*>(answer);
        WlanFreeMemory(answer);
    }
}

void WifiRealMonitor::UpdateWifiChannel(L2_NOTIFICATION_DATA* data) {
    void* answer = nullptr;
    if (GetInfoByWlanQueryInterface(handle_, data, wlan_intf_opcode_channel_number, &answer)) {
        channel_ = *static_cast<ULONG*>(answer);
        WlanFreeMemory(answer);
    }
}

void WifiRealMonitor::UpdateWifiSsid(L2_NOTIFICATION_DATA* data) {
    if (!data || !data->pData)
        return;
    auto* connection = static_cast<PWLAN_CONNECTION_NOTIFICATION_DATA>(data->pData);
    AssignSsid(ssid_, connection->dot11Ssid);
}

void WifiRealMonitor::SetRssiValue(int32_t rssi) {
    rssi_ = rssi;
}

void WifiRealMonitor::RegistWifiStateChangeCallBack(WifiRealMonitorStateCallBack* callback) {
    if (callback)
        callback_ = callback;
}

void WifiRealMonitor::UploadData(const std::string&) {}

bool StartWifiRealMonitor() {
    WifiRealMonitor* monitor = WifiRealMonitor::GetInstance();
    monitor->init();
    bool on = monitor->WifiRealMonitorRegist();
    Log(LOG_LEVEL_PROGRESS,
        on ? L"StartWifiRealMonitor is on monitoring" : L"StartWifiRealMonitor fail to monitor",
        L"StartWifiRealMonitor");
    return on;
}

void StopWifiRealMonitor() {
    WifiRealMonitor::GetInstance()->unInit();
}
