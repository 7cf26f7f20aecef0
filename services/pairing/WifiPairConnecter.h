// The old PC's connecter for the pair connect type: connecting joins the network named in the pair
// record (the first network while pairing, the second one for the transfer, again after the link
// dropped during the transfer), disconnecting leaves it. Join results of the first two go to the
// old PC's Wi-Fi pair service; during the transfer it keeps rejoining and a watchdog tells the host
// when the link stays down.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "WifiLinkConnection.h"
#include "WifiManage.h"
#include "minwindef.h"
#include "services_export.h"

// The joined network's link.
class SERVICES_EXPORT WifiPhysicalPairConnection : public WifiLinkConnection {
  public:
    WifiPhysicalPairConnection(uint32_t address, uint16_t port)
        : WifiLinkConnection(4, L"WifiPhysicalPairConnection", address, port) {}
};

class SERVICES_EXPORT WifiPairConnecter : public IPhysicalConnecter,
                                          public VovedudIdeZezo::WifiManage::IWifiStateChangeNotification {
  public:
    // Tries of one join, and how long each waits for the WLAN's answer.
    static constexpr int JOIN_TRIES = 30;
    static constexpr DWORD JOIN_WAIT_MS = 20000;
    static constexpr DWORD REFUSED_PAUSE_MS = 3000;
    static constexpr DWORD TRANSFER_RETRY_PAUSE_MS = 5000;
    static constexpr int WATCHDOG_ROUNDS = 600;

    WifiPairConnecter();
    ~WifiPairConnecter() override = default;

    // 0 when the network was joined, otherwise 18.
    int Connect(IPhysicalConnection** connection) override;
    int Disconnect(IPhysicalConnection* connection) override;
    int Reconnect(IPhysicalConnection* connection) override;
    int GetType() override { return 4; }
    bool StartListen() override { return true; }
    bool StopListen() override { return true; }

    bool IsWatchdogRunning() const { return watchdog_->load(); }

  protected:
    // One join of up to JOIN_TRIES tries; false when it did not join or the pairing closed.
    bool JoinNetwork();
    int BuidConnection(IPhysicalConnection** connection);
    void StartWatchdog();

  private:
    WifiLinkInfo link_;
    uint32_t peerAddress_ = 0;
    uint16_t peerPort_ = 0;
    // Shared with the detached watchdog, which may outlive this connecter.
    std::shared_ptr<std::atomic<bool>> watchdog_;
};
