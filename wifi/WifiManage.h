// Radio control: the Wi-Fi radio's state, switching it on and off, and observers told when it
// changes. The radio is looked up through the runtime's radio list with a bounded wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "LegacyAP.h"
#include "Wavecrest_export.h"

namespace VovedudIdeZezo {

enum WifiState : int32_t { Unknown = 0, On = 1, Off = 2, Disabled = 3 };
enum EnableWifiResult : int32_t { Done = 0, NothingToDo = 1, RadioDisabled = 2, Failed = 3 };

class WAVECREST_EXPORT WifiManage {
  public:
    class WAVECREST_EXPORT IWifiStateChangeNotification {
      public:
        virtual void OnWifiStateChanged(WifiState) {}
        virtual ~IWifiStateChangeNotification() = default;
    };

    static WifiManage* GetInstance();
    void Reset();
    EnableWifiResult EnableWifi(int32_t on);
    WifiState GetWifiState();
    void UpdateAndEnableWifiOn();
    void NotifyWifiStateChanged(WifiState state);
    int32_t RegistWifiStateChangeCallback(IWifiStateChangeNotification* observer);
    int32_t UnRegistWifiStateChangeCallback(IWifiStateChangeNotification* observer);

    // Read by the radio's state-change handler on the radio's own thread while GetInstance sets it.
    static std::atomic<WifiManage*> wifiManage;

  private:
    WifiManage();
    ~WifiManage();
    int32_t SetWifiRadio(int32_t);

    std::list<IWifiStateChangeNotification*> observers_;
    VivuzudUve::CCriticalSection lock_;
};

} // namespace VovedudIdeZezo
