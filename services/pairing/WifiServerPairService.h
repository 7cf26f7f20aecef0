// Tandem::WifiServerPairService: the new PC's pairing transport. It owns the listening socket of the
// pairing port, waits for the first network, accepts the old PC and hands the socket to the new-PC
// pair service's conversation. It follows the hosted network through the device-state listener:
// moves the build stage from the torn-down first network to the second one and on to transfer,
// watches the old PC leave and rejoin, and raises the matching pairing codes and telemetry events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include <winsock2.h>

#include "DeviceStateListener.h"
#include "IPairListener.h"
#include "platform/locking.h"
#include "minwindef.h"
#include "services_export.h"

struct WifiServerPairProbe;

namespace Tandem {

class SERVICES_EXPORT WifiServerPairService
    : public IPairListener,
      public tandem::DeviceServerStateListener::IDeviceStateChangeNotification {
  public:
    // How long the pairing waits for the old PC to connect: as long as the host waits for it.
    static constexpr uint64_t OLD_PC_COME_BOUND_MS = 24ull * 60 * 60 * 1000;
    // How long a pairing waits for its first network to be built: as long as the host waits to see it
    // listen.
    static constexpr uint64_t FIRST_NETWORK_BUILD_BOUND_MS = 2ull * 60 * 1000;

    static WifiServerPairService* GetInstance();
    ~WifiServerPairService() override;

    // Where the pairing of this PC stands; every change goes through stateLock_.
    enum class PairState {
        Idle,         // no pairing open
        Building,     // opened: the first network is being built
        Built,        // the first network is up; the pairing thread is about to listen
        BuildFailed,  // the first network could not be built
        Listening,    // the pairing thread listens or runs the conversation
        Ended,        // the pairing thread ended on its own or was told to stop
        Closing,      // the host closes the pairing (it asked to go back to its main window)
        BackReported, // closing, and the host has been told it is back at its main window
        Closed,       // the host closed the pairing: nothing of it may start again until reopened
    };

    void OpenPair() override;
    void StartPair() override;
    void ClosePair() override;
    void ResetPair(uint64_t& socket) override;
    void StopPair() override;
    bool StillPairing() override { return Serving(); }
    bool TakeConnection(uint64_t& socket, uint64_t boundMs) override;
    bool TakesWithABound() const override { return true; }
    void NamePeer(uint64_t socket) override;
    void StopPairServer();
    void SetLowWifiBuildResult(bool result);
    bool ClearWifiServerSocket();

    void OnWifiConnectStateChange(std::wstring profile, WifiConnectManage::WifiConnectState state) override;
    void OnWifiStateChanged(VovedudIdeZezo::WifiState) override {}
    void OnLegacyAPAdvertiserStatusChanged(VivuzudUve::LegacyAPAdvertisemenStatus status) override;
    void OnLegacyAPConnectionStatusChanged(VivuzudUve::LegacyAPDeviceConnectionStatus status,
                                           VivuzudUve::LegacyAPDeviceInformation information) override;

    std::string GetMacAddrByIP(const std::string& address);

  protected:
    // The handle is taken out before the close, so no one closes it twice or uses it closed.
    bool InitWifiServerSocket();
    bool InitWSAQuerySet();
    void WifiPairServerProc();
    int ListenPairProcess();
    bool StartBtListen(SOCKET& socket);
    void BuildLowSpeedWifiCb(VivuzudUve::LegacyAPAdvertisemenStatus status);
    void DestroyLowSpeedWifiCb(VivuzudUve::LegacyAPAdvertisemenStatus status);
    void BuildHighSpeedWifiCb(VivuzudUve::LegacyAPAdvertisemenStatus status);
    void BackMainWindow();
    void ReportWifiOperation(int eventId, std::string kind, int sequence, int status);
    void ReportReconnectFailure();

  private:
    friend struct ::WifiServerPairProbe;
    WifiServerPairService();
    // What one accept gave; shared with the accept thread so a late accept writes into live storage.
    struct AcceptResult;
    void BeginAccept(const std::shared_ptr<AcceptResult>& result);
    void ReconnectWatchdog();
    // Waits a bound for the old PC to join the second network; reports when it does not. One watch at
    // a time; the service's stop and end stop it and wait for it.
    void JoinWatchdog();
    void StartJoinWatch();
    void StopJoinWatch();
    void StopJoinWatchLocked() REQUIRES(joinWatchThreadLock_);

    PairState State();
    // Moves to the state and wakes whoever waits for a change.
    void SetState(PairState state);
    // The pairing thread may go on listening.
    bool Serving();
    // The host has closed or is closing the pairing.
    bool Closing();
    // The pairing thread's loop ends (Listening -> Ended).
    void EndServing();
    // An earlier pairing thread, ended or told to end, is joined before another starts.
    void JoinPairThreadLocked() REQUIRES(pairMutex);
    void StopPairServerLocked() REQUIRES(pairMutex);

    locking::Mutex stateLock_;
    std::condition_variable stateChanged_;
    PairState state_ GUARDED_BY(stateLock_) = PairState::Idle;
    // The StartPair calls under way: the service is not destroyed under one that still waits.
    int starters_ GUARDED_BY(stateLock_) = 0;
    // Serialises the pairing thread's start and join; never held across a wait for the network.
    locking::Mutex pairMutex;
    std::thread pairServerThread GUARDED_BY(pairMutex);
    std::atomic<SOCKET> wifiServerSocket{INVALID_SOCKET};
    locking::Mutex clientIpLock_;
    std::string clientIp GUARDED_BY(clientIpLock_);
    // The MAC text of the conversation's peer, handed to the pair service by reference: ResetPair,
    // which runs on the pairing thread inside the conversation, changes it with the connection.
    std::string peerMac_;
    std::atomic<HANDLE> acceptEvent{nullptr};
    const std::string serverIp = "192.168.137.1";
    std::atomic<bool> isApConnected{false};
    bool wsaStarted_ = false;
    locking::Mutex joinWatchThreadLock_;
    std::thread joinWatch_ GUARDED_BY(joinWatchThreadLock_);
    locking::Mutex joinWatchLock_;
    std::condition_variable joinWatchWake_;
    bool joinWatchStop_ GUARDED_BY(joinWatchLock_) = false;
};

} // namespace Tandem

// Ends the new PC's pairing link: clears the listening socket, closes the pairing and drops the
// hosted network.
extern "C" SERVICES_EXPORT void NewMacDisConnect();
