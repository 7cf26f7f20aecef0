#include "DeviceStateListener.h"

#include <algorithm>

#include "ConnectParams.h"
#include "PhysicalConnectMgr.h"
#include "ServicesLog.h"
#include "synchapi.h"

using services_log::Log;

namespace tandem {

constexpr int OPEN_WIFI_POLLS = 40;
constexpr DWORD OPEN_WIFI_POLL_MS = 50;

namespace {

bool IsOffOrDisabled(VovedudIdeZezo::WifiState state) {
    return state == VovedudIdeZezo::Off || state == VovedudIdeZezo::Disabled;
}

// Both take a list its owner's lock is held for.
template <class Observer> int Add(std::vector<Observer*>& list, Observer* observer) {
    list.push_back(observer);
    return 1;
}

template <class Observer> int Remove(std::vector<Observer*>& list, Observer* observer) {
    auto found = std::find(list.begin(), list.end(), observer);
    if (found != list.end())
        list.erase(found);
    return 1;
}

void RegistWlan(WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver* observer) {
    if (auto* wlan = WifiConnectManage::WifiNetworkService::GetInstance())
        wlan->RegistObserver(observer);
}

void UnregistWlan(WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver* observer) {
    if (auto* wlan = WifiConnectManage::WifiNetworkService::GetInstance())
        wlan->UnregistObserver(observer);
}

bool RadioOn() {
    auto* radio = VovedudIdeZezo::WifiManage::GetInstance();
    return radio && radio->GetWifiState() == VovedudIdeZezo::On;
}

} // namespace

// ---- The old PC's listener ---------------------------------------------------------------------

DeviceClientStateListener& DeviceClientStateListener::GetInstance() {
    static DeviceClientStateListener instance;
    return instance;
}

DeviceClientStateListener::DeviceClientStateListener() {
    if (auto* radio = VovedudIdeZezo::WifiManage::GetInstance())
        radio->RegistWifiStateChangeCallback(this);
}

DeviceClientStateListener::~DeviceClientStateListener() {
    if (auto* radio = VovedudIdeZezo::WifiManage::GetInstance())
        radio->UnRegistWifiStateChangeCallback(this);
    locking::MutexLock lock(mutex_);
    observers.clear();
}

int DeviceClientStateListener::AddDeviceStateObserver(IDeviceStateChangeNotification* observer) {
    if (!observer)
        return 0;
    locking::MutexLock lock(mutex_);
    return Add(observers, observer);
}

int DeviceClientStateListener::RemoveDeviceStateObserver(IDeviceStateChangeNotification* observer) {
    if (!observer)
        return 0;
    locking::MutexLock lock(mutex_);
    return Remove(observers, observer);
}

void DeviceClientStateListener::RegistNetworkObserver(
    WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver* observer) {
    RegistWlan(observer);
}

void DeviceClientStateListener::UnregistNetworkObserver(
    WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver* observer) {
    UnregistWlan(observer);
}

bool DeviceClientStateListener::IsWifiOn() {
    return RadioOn();
}

std::vector<DeviceClientStateListener::IDeviceStateChangeNotification*>
DeviceClientStateListener::Snapshot() {
    locking::MutexLock lock(mutex_);
    return observers;
}

void DeviceClientStateListener::OnWifiStateChanged(VovedudIdeZezo::WifiState state) {
    Log(LOG_LEVEL_PROGRESS, L"wifi state : " + std::to_wstring(static_cast<int>(state)),
        L"tandem::DeviceClientStateListener::OnWifiStateChanged");
    if (!IsOffOrDisabled(state))
        return;
    if (PhysicalConnectMgr* physical = PhysicalConnectMgr::GetInstance())
        physical->OnPhysicalConnectStatus(ConnectParams{0, 4, std::string()}, nullptr);
    // Observers added or removed meanwhile take effect from the next notice.
    for (IDeviceStateChangeNotification* observer : Snapshot())
        if (observer)
            observer->OnWifiStateChanged(state);
    Log(LOG_LEVEL_PROGRESS, L"OnWifiStateChanged end",
        L"tandem::DeviceClientStateListener::OnWifiStateChanged");
}

// ---- The new PC's listener ---------------------------------------------------------------------

DeviceServerStateListener& DeviceServerStateListener::GetInstance() {
    static DeviceServerStateListener instance;
    return instance;
}

DeviceServerStateListener::DeviceServerStateListener() {
    if (auto* radio = VovedudIdeZezo::WifiManage::GetInstance())
        radio->RegistWifiStateChangeCallback(this);
    legacyAP = VivuzudUve::LegacyAP::GetInstance();
    if (legacyAP)
        legacyAP->RegisterLegacyAPNotificationEventCallback(this);
}

DeviceServerStateListener::~DeviceServerStateListener() {
    if (auto* radio = VovedudIdeZezo::WifiManage::GetInstance())
        radio->UnRegistWifiStateChangeCallback(this);
    if (auto* publisher = VivuzudUve::LegacyAP::GetInstance())
        publisher->UnRegisterLegacyAPNotificationEventCallback(this);
    locking::MutexLock lock(mutex_);
    observers.clear();
}

int DeviceServerStateListener::AddDeviceStateObserver(IDeviceStateChangeNotification* observer) {
    if (!observer)
        return 0;
    locking::MutexLock lock(mutex_);
    return Add(observers, observer);
}

int DeviceServerStateListener::RemoveDeviceStateObserver(IDeviceStateChangeNotification* observer) {
    if (!observer)
        return 0;
    locking::MutexLock lock(mutex_);
    return Remove(observers, observer);
}

void DeviceServerStateListener::RegistNetworkObserver(
    WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver* observer) {
    RegistWlan(observer);
}

void DeviceServerStateListener::UnregistNetworkObserver(
    WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver* observer) {
    UnregistWlan(observer);
}

bool DeviceServerStateListener::IsWifiOn() {
    return RadioOn();
}

std::vector<DeviceServerStateListener::IDeviceStateChangeNotification*>
DeviceServerStateListener::Snapshot() {
    locking::MutexLock lock(mutex_);
    return observers;
}

void DeviceServerStateListener::OnWifiStateChanged(VovedudIdeZezo::WifiState state) {
    Log(LOG_LEVEL_PROGRESS, L"wifi state : " + std::to_wstring(static_cast<int>(state)),
        L"tandem::DeviceServerStateListener::OnWifiStateChanged");
    if (!IsOffOrDisabled(state))
        return;
    for (IDeviceStateChangeNotification* observer : Snapshot())
        if (observer)
            observer->OnWifiStateChanged(state);
    Log(LOG_LEVEL_PROGRESS, L"OnWifiStateChanged end",
        L"tandem::DeviceServerStateListener::OnWifiStateChanged");
}

void DeviceServerStateListener::OnLegacyAPAdvertiserStatusChanged(
    VivuzudUve::LegacyAPAdvertisemenStatus status) {
    for (IDeviceStateChangeNotification* observer : Snapshot())
        if (observer)
            observer->OnLegacyAPAdvertiserStatusChanged(status);
    Log(LOG_LEVEL_PROGRESS,
        L"OnLegacyAPAdvertiserStatusChanged end, status : " + std::to_wstring(static_cast<int>(status)),
        L"tandem::DeviceServerStateListener::OnLegacyAPAdvertiserStatusChanged");
}

void DeviceServerStateListener::OnLegacyAPConnectionStatusChanged(
    VivuzudUve::LegacyAPDeviceConnectionStatus status, VivuzudUve::LegacyAPDeviceInformation information) {
    // Each observer gets its own copy (passed by value), so none sees another's changes.
    for (IDeviceStateChangeNotification* observer : Snapshot())
        if (observer)
            observer->OnLegacyAPConnectionStatusChanged(status, information);
    Log(LOG_LEVEL_PROGRESS,
        L"OnLegacyAPConnectionStatusChanged end, status : " + std::to_wstring(static_cast<int>(status)),
        L"tandem::DeviceServerStateListener::OnLegacyAPConnectionStatusChanged");
}

} // namespace tandem

OpenWifi& OpenWifi::GetInstance() {
    static OpenWifi instance;
    return instance;
}

bool OpenWifi::CheckOrOpenWifi() {
    auto* radio = VovedudIdeZezo::WifiManage::GetInstance();
    if (radio && radio->GetWifiState() == VovedudIdeZezo::On) {
        Log(LOG_LEVEL_PROGRESS, L"GetWifiState() is WIFI::On.", L"OpenWifi::CheckOrOpenWifi");
        return true;
    }
    if (radio)
        radio->EnableWifi(1);
    for (int poll = 0; poll < tandem::OPEN_WIFI_POLLS; ++poll) {
        Sleep(tandem::OPEN_WIFI_POLL_MS);
        if (radio && radio->GetWifiState() == VovedudIdeZezo::On) {
            Log(LOG_LEVEL_PROGRESS, L"EnableWifi on.", L"OpenWifi::CheckOrOpenWifi");
            return true;
        }
    }
    Log(LOG_LEVEL_ERROR, L"wifi state is not on 1.", L"OpenWifi::CheckOrOpenWifi");
    return false;
}
