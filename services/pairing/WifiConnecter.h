// The new PC's connecter for the soft-AP connect type: connecting hosts the network that the pair
// services described in the pair record, disconnecting tears it down. It watches the radio, and while
// the second network serves the transfer it rebuilds that network when it vanishes.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/locking.h"
#include "WifiLinkConnection.h"
#include "WifiManage.h"
#include "minwindef.h"
#include "services_export.h"

// The hosted network's link.
class SERVICES_EXPORT WifiPhysicalConnection : public WifiLinkConnection {
  public:
    WifiPhysicalConnection(uint32_t address, uint16_t port)
        : WifiLinkConnection(1, L"WifiPhysicalConnection", address, port) {}
};

class SERVICES_EXPORT WifiConnecter : public IPhysicalConnecter,
                                      public VovedudIdeZezo::WifiManage::IWifiStateChangeNotification {
  public:
    WifiConnecter();
    ~WifiConnecter() override;

    int Connect(IPhysicalConnection** connection) override;
    int Disconnect(IPhysicalConnection* connection) override;
    int Reconnect(IPhysicalConnection* connection) override;
    int GetType() override { return 1; }
    bool StartListen() override;
    bool StopListen() override;
    void OnWifiStateChanged(VovedudIdeZezo::WifiState state) override;

    int PreCheckWifiStatus();
    bool IsSoftApUp() const { return softApFlag_.load(); }

  protected:
    int CreateSoftAP(int tries);
    int CreateSoftAPOnce();
    int DestroySoftAP();
    bool DealWithRetryConnect(int code);
    int BuidConnection(IPhysicalConnection** connection);
    void ConnectFailCallback();
    void ReconnectSoftAp();

  private:
    friend struct WifiConnecterProbe;
    WifiLinkInfo link_;
    uint32_t peerAddress_ = 0;
    uint16_t peerPort_ = 0;
    std::atomic<bool> softApFlag_{false};

    // The one rebuild thread of this connecter: started by a successful Connect while the second
    // network is built, ended at stage 6 or when the connecter stops listening.
    void StartReconnectThread();
    void StopReconnectThread();
    locking::Mutex reconnectLock_;
    std::thread reconnectThread_ GUARDED_BY(reconnectLock_);
    std::atomic<bool> reconnectDone_{true};
    std::atomic<bool> stopReconnect_{false};
    HANDLE stopEvent_ = nullptr;
};
