// The new PC's connecter for the soft-AP connect type: connecting hosts the network that the pair
// services described in the pair record, disconnecting tears it down. It watches the radio, and while
// the second network serves the transfer it rebuilds that network when it vanishes.
// WifiSoftApListener is the inner listener of the same type.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "IPhysicalConnection.h"
#include "WifiManage.h"
#include "minwindef.h"
#include "services_export.h"

struct WifiLinkInfo {
    std::string ssid;
    std::string passphrase;
    int32_t number = 0;
    uint16_t shortNumber = 0;
    uint8_t flag = 1;
    uint8_t use5G = 1;
    std::string addressText;
    std::string text;
    int32_t value = -1;
};

// What both joined-network connections do with their link: its address as a number (0 when the text
// is no IPv4 address), and a TCP connection to it, logged under the caller's name on failure (6 when
// no socket could be made, else the connect error).
SERVICES_EXPORT uint32_t WifiLinkAddress(const WifiLinkInfo& link);
SERVICES_EXPORT int ConnectWifiLinkSocket(uint32_t address, uint16_t port, const wchar_t* where, SOCKET& out);

class SERVICES_EXPORT WifiPhysicalConnection : public IPhysicalConnection {
  public:
    WifiPhysicalConnection(uint32_t address, uint16_t port) : address_(address), port_(port) {}
    ~WifiPhysicalConnection() override = default;

    void OnUnrefToZero() override;
    int GetType() override { return 1; }
    uint32_t GetAddr() override { return address_; }
    uint16_t GetPort() override { return port_; }
    uint32_t GetParamsAddr() override;
    uint16_t GetPort2() override { return port_; }
    SOCKET CreateSocket(int usePort2) override;

    void SetLinkInfo(const WifiLinkInfo& link);
    const WifiLinkInfo& GetLinkInfo() const { return link_; }
    void SetAddr(uint32_t address) { address_ = address; }
    void SetPort(uint16_t port) { port_ = port; }
    void CopyTo(WifiPhysicalConnection* target);

  private:
    int InnerCreateSocket(int usePort2, SOCKET& out);

    WifiLinkInfo link_;
    uint32_t address_;
    uint16_t port_;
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
    std::mutex reconnectLock_;
    std::thread reconnectThread_;
    std::atomic<bool> reconnectDone_{true};
    std::atomic<bool> stopReconnect_{false};
    HANDLE stopEvent_ = nullptr;
};

class SERVICES_EXPORT ISoftApConnectStatus {
  public:
    virtual ~ISoftApConnectStatus() = default;
    virtual void OnSoftApConnectStatus() = 0;
};

class SERVICES_EXPORT WifiSoftApListener : public IPhysicalConnectListener, public ISoftApConnectStatus {
  public:
    ~WifiSoftApListener() override = default;
    int GetType() override { return 1; }
    bool Init() override { return true; }
    bool UnInit() override { return true; }
    // Asks the physical connection manager whether the soft-AP link is still connected.
    void OnSoftApConnectStatus() override;
};
