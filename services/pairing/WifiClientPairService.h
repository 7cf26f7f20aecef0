// Tandem::WifiClientPairService: the old PC's pairing transport. It waits until the old PC has joined
// the first network and has an address on it, connects to the new PC's pairing port and hands the
// socket to the old-PC pair service's conversation. It follows this PC's WLAN link: moves the
// connect stage from the left first network to the second one, reports the joins the pair
// connecter finds, and rejoins the second network when the link drops during the transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <winsock2.h>

#include "DeviceStateListener.h"
#include "IPairListener.h"
#include "platform/locking.h"
#include "minwindef.h"
#include "services_export.h"

struct WifiClientPairProbe;

namespace Tandem {

class SERVICES_EXPORT WifiClientPairService
    : public IPairListener,
      public tandem::DeviceClientStateListener::IDeviceStateChangeNotification {
  public:
    static constexpr uint16_t PAIR_PORT = 10688;
    static constexpr int CONNECT_FAILURES_MAX = 10;
    static constexpr DWORD CONNECT_PAUSE_MS = 500;
    static constexpr int DHCP_CHECKS_MAX = 60;
    static constexpr DWORD DHCP_PAUSE_MS = 500;
    static constexpr DWORD LEAVE_WAIT_MS = 5000;
    // A connect that has no answer by then ends as a refused one: a station that drops what comes
    // (its queue full, its program hung) would otherwise hold it for as long as the system retries.
    static constexpr DWORD CONNECT_BOUND_MS = 21000;
    // How often the watch over the transfer's link looks whether the pairing has ended.
    static constexpr DWORD RECONNECT_LOOK_MS = 1000;

    static WifiClientPairService* GetInstance();
    ~WifiClientPairService() override;

    void StartPair() override;
    void ClosePair() override;
    void ResetPair(uint64_t& socket) override;
    // Ends a pairing in progress: the pairing thread's waits and connects end, no new socket is
    // handed over.
    void StopPairClient();
    bool ClearWifiClientSocket();

    void HandleConnectLowSuccess();
    void HandleConnectLowFail();
    void HandleConnectHighSuccess();
    void HandleConnectHighFail();

    void OnWifiConnectStateChange(std::wstring profile, WifiConnectManage::WifiConnectState state) override;
    void OnWifiStateChanged(VovedudIdeZezo::WifiState) override {}

    // This PC's Wi-Fi MAC as the pairing record keeps it: "XX-XX-..." from the first IEEE 802.11
    // adapter; eight zero bytes without one; empty when the adapter has no address or the list fails.
    static std::string LocalWifiMac();
    // Whether a local address counts as the first network's lease: it holds "192.168" anywhere.
    static bool HasPairingAddress(const std::string& localIp);

  protected:
    void WifiPairClientProc();
    bool IsDhcpFinish();
    bool InitWifiClientSocket();
    void ConnetPairProcess();
    bool StartWifiConnect(SOCKET& socket);
    // connect on the pairing socket, ended at CONNECT_BOUND_MS (the socket is then replaced).
    bool ConnectWithin(SOCKET client, const sockaddr_in& address);
    void ConnectLowSpeedWifiCb(WifiConnectManage::WifiConnectState state);
    void DisconnectLowSpeedWifiCb(WifiConnectManage::WifiConnectState state);
    void ConnectHighSpeedWifiCb(WifiConnectManage::WifiConnectState state);
    void ReconnectWifiProc();
    // Around the pairing conversation: a first network lost while it ran, and the conversation then
    // ended with the password taken, lead on to the second network.
    void ConversationStarts();
    void ConversationEnded(int result);
    // After a first network lost under a finished conversation: on to the second network, once.
    void GoOnAfterLostFirstNetwork();

  private:
    friend struct ::WifiClientPairProbe;
    WifiClientPairService();

    std::atomic<bool> stopPairClient{false};
    // Serialises a start and a close. The close calls out under it (the network listener, the PIN
    // wait), none of which comes back to a start or a close.
    locking::Mutex pairMutex;
    std::thread pairClientThread GUARDED_BY(pairMutex);
    std::thread reconnectThread;
    std::atomic<SOCKET> wifiClientSocket{INVALID_SOCKET};
    // The events live as long as the service (see the destructor); each waiter resets its own before
    // the wait it starts.
    HANDLE wifiBuildEvent = nullptr;
    HANDLE wifiDisconnectEvent = nullptr;
    HANDLE reconnectWifiEvent = nullptr;
    locking::Mutex serverIpLock_;
    std::string serverIp GUARDED_BY(serverIpLock_);
    std::atomic<int32_t> wifiConnectstatus{5};
    // What the pair connecter found for the first network: kept until the pairing thread has taken it,
    // so a join reported before the thread waits is not lost.
    enum FirstJoin : int { FIRST_JOIN_PENDING = 0, FIRST_JOIN_DONE = 1, FIRST_JOIN_FAILED = 2 };
    std::atomic<int> firstJoin_{FIRST_JOIN_PENDING};
    std::atomic<bool> reconnectRunning_{false};
    std::atomic<bool> ending_{false};
    // The first network went away while the conversation still ran on it (the new PC tore it down
    // before this PC left): the leave it asks for at the end brings no notice of its own.
    std::atomic<bool> firstNetworkLost_{false};
    // The conversation has ended with the password taken; and whether the second network was asked
    // for after such a loss (once, by whichever of the two threads saw both).
    std::atomic<bool> conversationDone_{false};
    std::atomic<bool> wentOnAfterLoss_{false};
    bool wsaStarted_ = false;
};

} // namespace Tandem
