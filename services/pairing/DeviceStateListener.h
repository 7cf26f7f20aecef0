// The device-state listeners: one per side, each registered once with the Wi-Fi layer, fanning its
// notices (radio off, the hosted network's publisher and its stations) out to the Wi-Fi pair services
// in registration order, on the notifying thread. The old PC's listener also tells the physical
// connection manager that the pairing link is down when the radio goes off. OpenWifi switches the
// radio on and waits for it.
#pragma once

#include <vector>

#include "LegacyAP.h"
#include "platform/locking.h"
#include "WifiManage.h"
#include "WifiNetworkService.h"
#include "services_export.h"

namespace tandem {

class SERVICES_EXPORT DeviceClientStateListener
    : public VovedudIdeZezo::WifiManage::IWifiStateChangeNotification {
  public:
    class SERVICES_EXPORT IDeviceStateChangeNotification
        : public WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver {
      public:
        void OnWifiConnectStateChange(std::wstring, WifiConnectManage::WifiConnectState) override {}
        ~IDeviceStateChangeNotification() override = default;
        virtual void OnWifiStateChanged(VovedudIdeZezo::WifiState) {}
    };

    static DeviceClientStateListener& GetInstance();
    ~DeviceClientStateListener() override;

    // 1 when appended (the same observer twice hears every notice twice); 0 for null.
    int AddDeviceStateObserver(IDeviceStateChangeNotification* observer);
    // Removes the first equal entry; 1 also when none matched, 0 for null.
    int RemoveDeviceStateObserver(IDeviceStateChangeNotification* observer);
    void RegistNetworkObserver(WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver* observer);
    void
    UnregistNetworkObserver(WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver* observer);
    bool IsWifiOn();

    void OnWifiStateChanged(VovedudIdeZezo::WifiState state) override;

  private:
    DeviceClientStateListener();
    std::vector<IDeviceStateChangeNotification*> Snapshot();

    locking::Mutex mutex_;
    std::vector<IDeviceStateChangeNotification*> observers GUARDED_BY(mutex_);
};

class SERVICES_EXPORT DeviceServerStateListener
    : public VovedudIdeZezo::WifiManage::IWifiStateChangeNotification,
      public VivuzudUve::LegacyAP::ILegacyAPNotification {
  public:
    class SERVICES_EXPORT IDeviceStateChangeNotification
        : public WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver {
      public:
        void OnWifiConnectStateChange(std::wstring, WifiConnectManage::WifiConnectState) override {}
        ~IDeviceStateChangeNotification() override = default;
        virtual void OnWifiStateChanged(VovedudIdeZezo::WifiState) {}
        virtual void OnLegacyAPAdvertiserStatusChanged(VivuzudUve::LegacyAPAdvertisemenStatus) {}
        virtual void OnLegacyAPConnectionRequested(VivuzudUve::LegacyAPDeviceInformation) {}
        virtual void OnLegacyAPConnectionStatusChanged(VivuzudUve::LegacyAPDeviceConnectionStatus,
                                                       VivuzudUve::LegacyAPDeviceInformation) {}
    };

    static DeviceServerStateListener& GetInstance();
    ~DeviceServerStateListener() override;

    int AddDeviceStateObserver(IDeviceStateChangeNotification* observer);
    int RemoveDeviceStateObserver(IDeviceStateChangeNotification* observer);
    void RegistNetworkObserver(WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver* observer);
    void
    UnregistNetworkObserver(WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver* observer);
    bool IsWifiOn();

    void OnWifiStateChanged(VovedudIdeZezo::WifiState state) override;
    void OnLegacyAPAdvertiserStatusChanged(VivuzudUve::LegacyAPAdvertisemenStatus status) override;
    void OnLegacyAPConnectionStatusChanged(VivuzudUve::LegacyAPDeviceConnectionStatus status,
                                           VivuzudUve::LegacyAPDeviceInformation information) override;

  private:
    DeviceServerStateListener();
    std::vector<IDeviceStateChangeNotification*> Snapshot();

    locking::Mutex mutex_;
    std::vector<IDeviceStateChangeNotification*> observers GUARDED_BY(mutex_);
    VivuzudUve::LegacyAP* legacyAP = nullptr;
};

} // namespace tandem

class SERVICES_EXPORT OpenWifi {
  public:
    static OpenWifi& GetInstance();
    // Switches the radio on when it is not, and waits up to 40 polls of 50 ms for it: whether it is on.
    bool CheckOrOpenWifi();

  private:
    OpenWifi() = default;
};
