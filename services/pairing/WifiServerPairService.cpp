#include "WifiServerPairService.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include <ws2tcpip.h>

#include "ConnectMgr.h"
#include "ControlChannelManager.h"
#include "PairCallBack.h"
#include "PairDevicesManager.h"
#include "PairSocket.h"
#include "PairTelemetryEvents.h"
#include "RelocraDataReport.h"
#include "ServicesLog.h"
#include "TandemServerPairService.h"
#include "WifiNetworkService.h"
#include "handleapi.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "iphlpapi.h"
#include "synchapi.h"

using services_log::Log;
using services_log::With;

namespace Tandem {

namespace {

constexpr uint16_t PAIR_PORT = 10688;
constexpr int LISTEN_FAILURES_BEFORE_REPORT = 3;
using Tandem::PAIR_PROC_REFUSED;
constexpr DWORD SERVER_PAIR_LOOP_PAUSE_MS = 1000;
constexpr int RECONNECT_WAIT_ROUNDS = 600;
constexpr uint16_t CONTROL_CMD_EXIT_TO_SERVER = 9;
// How long the second network waits for the old PC to join it, in rounds of one second: as long as
// the old PC's own tries to join it last, and as the watch over a link lost during the transfer.
constexpr int JOIN_WAIT_ROUNDS = 600;

// No old PC came within the bound: the pairing ends, and the host hears it.
void ReportNoOldPc(const wchar_t* where) {
    Log(LOG_LEVEL_ERROR, L"the old PC did not connect", where);
    RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_CONNECT_TIMEOUT);
    TandemServerPairService::GetInstance().Report(PAIR_EVENT_CONNECT_TIMEOUT);
}

// The old PC leaves the migration: the host shows it.
void HandleExitToServer(const char*, unsigned int) {
    Log(LOG_LEVEL_PROGRESS, L"server reveive exit message!", L"HandleExitToServer");
    TandemServerPairService::GetInstance().Report(PAIR_EVENT_PEER_EXIT);
}

} // namespace

// What one accept gave. The accept thread may return after the waiting listen has given up; it then
// closes what it accepted, since no one will take it.
struct WifiServerPairService::AcceptResult {
    locking::Mutex lock;
    SOCKET socket GUARDED_BY(lock) = INVALID_SOCKET;
    sockaddr_in address GUARDED_BY(lock){};
    bool abandoned GUARDED_BY(lock) = false;
};

WifiServerPairService* WifiServerPairService::GetInstance() {
    static WifiServerPairService instance;
    return &instance;
}

WifiServerPairService::WifiServerPairService() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        Log(LOG_LEVEL_ERROR, With(L"WSAStartup failed,err=", WSAGetLastError()),
            L"Tandem::WifiServerPairService::WifiServerPairService");
    else
        wsaStarted_ = true;
    // The event lives as long as the service: each wait resets it before it waits, so no handle is
    // left unused or closed while a waiter or a late signaller may still hold it.
    acceptEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    tandem::DeviceServerStateListener::GetInstance().AddDeviceStateObserver(this);
    // Made before this service, so it outlives it and every pairing start it waits for: a start
    // still registering at the process's end never meets it destroyed.
    WifiConnectManage::WifiNetworkService::GetInstance();
}

WifiServerPairService::~WifiServerPairService() {
    StopJoinWatch();
    // A StartPair still waiting for the first build is woken first, or the process could not end
    // while a build is pending; it has left before the members go.
    {
        locking::MutexLock lock(stateLock_);
        state_ = PairState::Closed;
        stateChanged_.notify_all();
        lock.Wait(stateChanged_, [this]() REQUIRES(stateLock_) { return starters_ == 0; });
    }
    StopPairServer();
    if (wsaStarted_)
        WSACleanup();
    tandem::DeviceServerStateListener::GetInstance().UnregistNetworkObserver(this);
    tandem::DeviceServerStateListener::GetInstance().RemoveDeviceStateObserver(this);
    if (HANDLE event = acceptEvent.exchange(nullptr))
        CloseHandle(event);
}

WifiServerPairService::PairState WifiServerPairService::State() {
    locking::MutexLock lock(stateLock_);
    return state_;
}

void WifiServerPairService::SetState(PairState state) {
    locking::MutexLock lock(stateLock_);
    state_ = state;
    stateChanged_.notify_all();
}

bool WifiServerPairService::Serving() {
    return State() == PairState::Listening;
}

bool WifiServerPairService::Closing() {
    PairState state = State();
    return state == PairState::Closing || state == PairState::BackReported || state == PairState::Closed;
}

void WifiServerPairService::EndServing() {
    locking::MutexLock lock(stateLock_);
    if (state_ == PairState::Listening) {
        state_ = PairState::Ended;
        stateChanged_.notify_all();
    }
}

void WifiServerPairService::JoinPairThreadLocked() {
    if (!pairServerThread.joinable())
        return;
    EndServing();
    // Closing the listening socket ends a listen or an accept that the thread is blocked in.
    ClearWifiServerSocket();
    SetEvent(acceptEvent);
    pairServerThread.join();
}

void WifiServerPairService::OpenPair() {
    // A pairing thread of an earlier pairing that still listens ends at its next look at the state.
    SetState(PairState::Building);
}

void WifiServerPairService::StartPair() {
    {
        // A pairing closed or stopped meanwhile is not followed any more: its close has already
        // let go of the network's notices, under the same lock.
        locking::MutexLock lock(pairMutex);
        if (!Closing())
            tandem::DeviceServerStateListener::GetInstance().RegistNetworkObserver(this);
    }
    bool built = false;
    bool buildLate = false;
    {
        locking::MutexLock lock(stateLock_);
        // Started without being opened: this call opens the pairing. A pairing the host has closed
        // meanwhile stays closed.
        if (state_ == PairState::Idle || state_ == PairState::Ended)
            state_ = PairState::Building;
        if (state_ == PairState::Building || state_ == PairState::Built || state_ == PairState::BuildFailed) {
            ++starters_;
            Log(LOG_LEVEL_PROGRESS, L"Wait Wifi Build...\n", L"Tandem::WifiServerPairService::StartPair");
            // No lock but the state's is held while the first network is built: a close ends the wait,
            // and a build that never reports ends it at the bound as a failed build, so the host hears it.
            lock.WaitFor(stateChanged_, std::chrono::milliseconds(FIRST_NETWORK_BUILD_BOUND_MS),
                         [this]() REQUIRES(stateLock_) { return state_ != PairState::Building; });
            if (state_ == PairState::Building) {
                state_ = PairState::BuildFailed;
                buildLate = true;
                stateChanged_.notify_all();
            }
            built = state_ == PairState::Built;
            if (state_ == PairState::BuildFailed)
                state_ = PairState::Idle;
            if (!built && --starters_ == 0)
                stateChanged_.notify_all();
        }
    }
    if (buildLate) {
        Log(LOG_LEVEL_ERROR, L"the first network was not built in time",
            L"Tandem::WifiServerPairService::StartPair");
        RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_LOW_WIFI_BUILD_FAILED);
        TandemServerPairService::GetInstance().Report(PAIR_EVENT_LOW_WIFI_BUILD_FAILED);
    }
    if (built) {
        locking::MutexLock lock(pairMutex);
        // One listener at a time: an earlier pairing thread has ended or is told to end (unless
        // another StartPair has already started this pairing's).
        if (State() == PairState::Built)
            JoinPairThreadLocked();
        locking::MutexLock state(stateLock_);
        if (state_ == PairState::Built) {
            state_ = PairState::Listening;
            pairServerThread = std::thread([this] { WifiPairServerProc(); });
        }
        if (--starters_ == 0)
            stateChanged_.notify_all();
    }
    Log(LOG_LEVEL_PROGRESS, L"finish BtPairServerProc.\n", L"Tandem::WifiServerPairService::StartPair");
}

void WifiServerPairService::SetLowWifiBuildResult(bool result) {
    locking::MutexLock lock(stateLock_);
    // Only a pending build has an outcome; a late one of a closed pairing changes nothing.
    if (state_ != PairState::Building)
        return;
    state_ = result ? PairState::Built : PairState::BuildFailed;
    stateChanged_.notify_all();
}

void WifiServerPairService::WifiPairServerProc() {
    while (Serving()) {
        Log(LOG_LEVEL_PROGRESS, L"socket pair start", L"Tandem::WifiServerPairService::WifiPairServerProc");
        if (InitWSAQuerySet())
            ListenPairProcess();
        if (!Serving())
            break;
        Sleep(SERVER_PAIR_LOOP_PAUSE_MS);
    }
    EndServing();
    Log(LOG_LEVEL_PROGRESS, L"BtPairServerProc Finish.",
        L"Tandem::WifiServerPairService::WifiPairServerProc");
}

bool WifiServerPairService::InitWSAQuerySet() {
    if (!InitWifiServerSocket())
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(PAIR_PORT);
    Log(LOG_LEVEL_PROGRESS, L"bind...\n", L"Tandem::WifiServerPairService::InitWSAQuerySet");
    SOCKET server = wifiServerSocket.load();
    if (server == INVALID_SOCKET ||
        bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR) {
        Log(LOG_LEVEL_ERROR, With(L"server bind fail, WSAGetLastError=", WSAGetLastError()),
            L"Tandem::WifiServerPairService::InitWSAQuerySet");
        ClearWifiServerSocket();
        return false;
    }
    return true;
}

bool WifiServerPairService::InitWifiServerSocket() {
    return pair_socket::Renew(wifiServerSocket, L"Tandem::WifiServerPairService", L"Server");
}

bool WifiServerPairService::ClearWifiServerSocket() {
    return pair_socket::Clear(wifiServerSocket, L"Tandem::WifiServerPairService", L"Server");
}

int WifiServerPairService::ListenPairProcess() {
    ResetEvent(acceptEvent);
    int failures = 0;
    SOCKET accepted = INVALID_SOCKET;
    while (wifiServerSocket.load() != INVALID_SOCKET && Serving()) {
        if (failures >= LISTEN_FAILURES_BEFORE_REPORT) {
            RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_CHANNEL_FAILED);
            TandemServerPairService::GetInstance().Report(PAIR_EVENT_CHANNEL_FAILED);
            return 0;
        }
        if (StartBtListen(accepted)) {
            std::string peer;
            {
                locking::MutexLock guard(clientIpLock_);
                peer = clientIp;
            }
            // Until the old PC holds the second network's password, only the PC that joined the
            // pairing network and connected here may use the control channel.
            ControlChannelManager::GetInstance().SetServerPeerAddress(peer);
            InitControlChannelServer();
            RegisterServerProcessFunction(CONTROL_CMD_EXIT_TO_SERVER, HandleExitToServer);
            // The conversation's peer, as ResetPair follows it to each connection it takes.
            peerMac_ = GetMacAddrByIP(peer);
            uint64_t socketValue = accepted;
            int result = PairProcCb(socketValue, PAIR_TYPE_WIFI, peerMac_);
            if (result == PAIR_PROC_REFUSED) {
                Log(LOG_LEVEL_PROGRESS, L"CreatePairChannel Failed.",
                    L"Tandem::WifiServerPairService::ListenPairProcess");
                return result;
            }
            EndServing();
            return result;
        }
        if (Closing()) {
            Log(LOG_LEVEL_PROGRESS, L"press before step ",
                L"Tandem::WifiServerPairService::ListenPairProcess");
            return 0;
        }
        ++failures;
        Log(LOG_LEVEL_PROGRESS, With(L"BtListen Failed, Retry StartBtListen times: ", failures),
            L"Tandem::WifiServerPairService::ListenPairProcess");
    }
    Log(LOG_LEVEL_ERROR, L"wifiServerSocket break BtListen.",
        L"Tandem::WifiServerPairService::ListenPairProcess");
    return 0;
}

bool WifiServerPairService::StartBtListen(SOCKET& socket) {
    Log(LOG_LEVEL_PROGRESS, L"Enter StartBtListen...", L"Tandem::WifiServerPairService::StartBtListen");
    SOCKET server = wifiServerSocket.load();
    if (server == INVALID_SOCKET) {
        Log(LOG_LEVEL_ERROR, L"wifiServerSocket is invalid.",
            L"Tandem::WifiServerPairService::StartBtListen");
        return false;
    }
    if (listen(server, 1) == SOCKET_ERROR) {
        Log(LOG_LEVEL_ERROR, With(L"listen fail, WSAGetLastError=", WSAGetLastError()),
            L"Tandem::WifiServerPairService::StartBtListen");
        return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"before accept...", L"Tandem::WifiServerPairService::StartBtListen");
    if (Closing())
        return false;
    TandemServerPairService::GetInstance().Report(PAIR_EVENT_SERVER_LISTENING);
    auto result = std::make_shared<AcceptResult>();
    std::thread([this, result] { BeginAccept(result); }).detach();
    // In rounds against the clock's time, which follows a change of its pace.
    const uint64_t until = platform::clock::NowMs() + OLD_PC_COME_BOUND_MS;
    DWORD woken = WAIT_TIMEOUT;
    for (uint64_t now = platform::clock::NowMs(); woken == WAIT_TIMEOUT && now < until;
         now = platform::clock::NowMs())
        woken = WaitForSingleObject(acceptEvent, static_cast<DWORD>(std::min<uint64_t>(until - now, 1000)));
    if (woken == WAIT_TIMEOUT) {
        // The accept thread ends with the listening socket; what it may still take is closed.
        EndServing();
        ClearWifiServerSocket();
        {
            locking::MutexLock guard(result->lock);
            result->abandoned = true;
        }
        if (!Closing())
            ReportNoOldPc(L"Tandem::WifiServerPairService::StartBtListen");
        return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"after accept.", L"Tandem::WifiServerPairService::StartBtListen");
    sockaddr_in address{};
    {
        locking::MutexLock guard(result->lock);
        socket = result->socket;
        address = result->address;
        result->socket = INVALID_SOCKET;
        result->abandoned = true;
    }
    // A failed accept has no peer: the address of the last one stays.
    if (socket != INVALID_SOCKET) {
        char text[22] = {};
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) != nullptr) {
            locking::MutexLock guard(clientIpLock_);
            clientIp = text;
        }
    }
    if (Closing()) {
        if (socket != INVALID_SOCKET) {
            closesocket(socket);
            socket = INVALID_SOCKET;
        }
        return false;
    }
    std::string peer;
    {
        locking::MutexLock guard(clientIpLock_);
        peer = clientIp;
    }
    PairDevicesManager::GetInstance().UpdatePairDevice([&](DeviceSummary& summary) {
        summary.peerIp = peer;
        summary.localIp = serverIp;
    });
    if (socket == INVALID_SOCKET) {
        Log(LOG_LEVEL_PROGRESS, L"Accept Failed.", L"Tandem::WifiServerPairService::StartBtListen");
        return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"Accept Success", L"Tandem::WifiServerPairService::StartBtListen");
    return true;
}

void WifiServerPairService::BeginAccept(const std::shared_ptr<AcceptResult>& result) {
    sockaddr_in address{};
    int length = sizeof(address);
    SOCKET accepted = accept(wifiServerSocket.load(), reinterpret_cast<sockaddr*>(&address), &length);
    if (accepted == INVALID_SOCKET)
        Log(LOG_LEVEL_ERROR, L"wifiServerSocket is invalid.", L"Tandem::WifiServerPairService::BeginAccept");
    {
        locking::MutexLock guard(result->lock);
        if (result->abandoned) {
            if (accepted != INVALID_SOCKET)
                closesocket(accepted);
            return;
        }
        result->socket = accepted;
        result->address = address;
    }
    if (HANDLE event = acceptEvent.load()) {
        Log(LOG_LEVEL_PROGRESS, L"serverSocket Accept success",
            L"Tandem::WifiServerPairService::BeginAccept");
        SetEvent(event);
    }
}

void WifiServerPairService::ResetPair(uint64_t& socket) {
    Log(LOG_LEVEL_PROGRESS, L"before accept", L"Tandem::WifiServerPairService::ResetPair");
    SOCKET server = wifiServerSocket.load();
    socket = INVALID_SOCKET;
    if (server != INVALID_SOCKET) {
        fd_set waiting;
        FD_ZERO(&waiting);
        FD_SET(server, &waiting);
        timeval bound{static_cast<long>(OLD_PC_COME_BOUND_MS / 1000), 0};
        int ready = select(0, &waiting, nullptr, nullptr, &bound);
        if (ready == 0) {
            if (!Closing())
                ReportNoOldPc(L"Tandem::WifiServerPairService::ResetPair");
            return;
        }
        if (ready > 0)
            socket = accept(server, nullptr, nullptr);
    }
    if (wifiServerSocket.load() == INVALID_SOCKET)
        Log(LOG_LEVEL_ERROR, L"INVALID_SOCKET is invalid.", L"Tandem::WifiServerPairService::ResetPair");
    if (socket != INVALID_SOCKET)
        NamePeer(socket);
}

void WifiServerPairService::NamePeer(uint64_t socket) {
    // The conversation goes on with this PC: it is the one the control channel lets on and the pair
    // record names, not the one of a connection that failed before it.
    sockaddr_in address{};
    int length = sizeof(address);
    if (getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    char text[22] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) == nullptr)
        return;
    std::string peer = text;
    {
        locking::MutexLock guard(clientIpLock_);
        clientIp = peer;
    }
    ControlChannelManager::GetInstance().SetServerPeerAddress(peer);
    PairDevicesManager::GetInstance().UpdatePairDevice(
        [&](DeviceSummary& summary) { summary.peerIp = peer; });
    peerMac_ = GetMacAddrByIP(peer);
}

bool WifiServerPairService::TakeConnection(uint64_t& socket, uint64_t boundMs) {
    socket = INVALID_SOCKET;
    SOCKET server = wifiServerSocket.load();
    if (server == INVALID_SOCKET)
        return false;
    fd_set waiting;
    FD_ZERO(&waiting);
    FD_SET(server, &waiting);
    timeval bound{static_cast<long>(boundMs / 1000), static_cast<long>(boundMs % 1000) * 1000};
    if (select(0, &waiting, nullptr, nullptr, &bound) <= 0)
        return false;
    // Only told to come back later: the conversation's peer, its record and the control channel stay.
    socket = accept(server, nullptr, nullptr);
    return socket != INVALID_SOCKET;
}

std::string WifiServerPairService::GetMacAddrByIP(const std::string& address) {
    IPAddr destination = 0;
    if (inet_pton(AF_INET, address.c_str(), &destination) != 1)
        return std::string();
    ULONG mac[2] = {};
    ULONG length = 6;
    if (SendARP(destination, 0, mac, &length) != NO_ERROR)
        return std::string();
    const auto* bytes = reinterpret_cast<const unsigned char*>(mac);
    if (length > sizeof(mac))
        length = sizeof(mac);
    std::string text;
    for (ULONG i = 0; i < length; ++i) {
        char part[4] = {};
        int written = std::snprintf(part, sizeof(part), i + 1 < length ? "%02X-" : "%02X", bytes[i]);
        if (written < 0) {
            Log(LOG_LEVEL_ERROR, L"sprintf failed !", L"Tandem::WifiServerPairService::GetMacAddrByIP");
            return std::string();
        }
        text += part;
    }
    return text;
}

void WifiServerPairService::OnLegacyAPAdvertiserStatusChanged(VivuzudUve::LegacyAPAdvertisemenStatus status) {
    WIFI_BUILD_STAGE stage = PairDevicesManager::GetInstance().GetBuildStage();
    Log(LOG_LEVEL_PROGRESS,
        With(L"AP Advertiser Status is coming, status = ", static_cast<int>(status)) +
            With(L" buildStage : ", static_cast<int>(stage)),
        L"Tandem::WifiServerPairService::OnLegacyAPAdvertiserStatusChanged");
    switch (stage) {
    case BUILD_STAGE_LOW_WIFI:
        BuildLowSpeedWifiCb(status);
        break;
    case BUILD_STAGE_DESTROY_LOW_WIFI:
        DestroyLowSpeedWifiCb(status);
        break;
    case BUILD_STAGE_HIGH_WIFI:
        BuildHighSpeedWifiCb(status);
        break;
    case BUILD_STAGE_TRANSFER:
        Log(LOG_LEVEL_PROGRESS, L"transfer stage",
            L"Tandem::WifiServerPairService::OnLegacyAPAdvertiserStatusChanged");
        break;
    case BUILD_STAGE_CLOSED:
        Log(LOG_LEVEL_PROGRESS, L"Back to mainWindow",
            L"Tandem::WifiServerPairService::OnLegacyAPAdvertiserStatusChanged");
        BackMainWindow();
        break;
    default:
        Log(LOG_LEVEL_PROGRESS, L"Wrong Stage\n",
            L"Tandem::WifiServerPairService::OnLegacyAPAdvertiserStatusChanged");
        break;
    }
}

void WifiServerPairService::BuildLowSpeedWifiCb(VivuzudUve::LegacyAPAdvertisemenStatus status) {
    ReportWifiOperation(EVENT_WIFI_OPERATION, "2.4G", 1, status);
    if (status != VivuzudUve::Started)
        return;
    locking::MutexLock lock(stateLock_);
    if (state_ != PairState::Building)
        return;
    Log(LOG_LEVEL_PROGRESS, L"low wifi build success", L"Tandem::WifiServerPairService::BuildLowSpeedWifiCb");
    state_ = PairState::Built;
    stateChanged_.notify_all();
}

void WifiServerPairService::DestroyLowSpeedWifiCb(VivuzudUve::LegacyAPAdvertisemenStatus status) {
    if (status != VivuzudUve::Stopped)
        return;
    PairDevicesManager::GetInstance().SetBuildStage(BUILD_STAGE_HIGH_WIFI);
    Log(LOG_LEVEL_PROGRESS, With(L"destroy 2.4G sucess apAdvertisemenStatus: ", static_cast<int>(status)),
        L"Tandem::WifiServerPairService::DestroyLowSpeedWifiCb");
    // Only the authenticated old PC holds the second network's password: the control channel may
    // now be reached from whatever address that network gives it.
    ControlChannelManager::GetInstance().SetServerPeerAddress(std::string());
    RebuildNetProcCb();
}

void WifiServerPairService::BuildHighSpeedWifiCb(VivuzudUve::LegacyAPAdvertisemenStatus status) {
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    std::string kind = "5G";
    int sequence = 2;
    if (!summary.peerSupport5G) {
        Log(LOG_LEVEL_PROGRESS, L"peer Wifi 5G Ability is false, build 2.4G!",
            L"Tandem::WifiServerPairService::BuildHighSpeedWifiCb");
        kind = "2.4G";
        sequence = 1;
    }
    ReportWifiOperation(EVENT_WIFI_OPERATION, kind, sequence, status);
    ReportWifiOperation(EVENT_WIFI_OPERATION, kind, 3, status);
    if (status == VivuzudUve::Started) {
        Log(LOG_LEVEL_PROGRESS, With(L"build 5g sucess apAdvertisemenStatus : ", static_cast<int>(status)),
            L"Tandem::WifiServerPairService::BuildHighSpeedWifiCb");
        StartJoinWatch();
    }
}

void WifiServerPairService::StartJoinWatch() {
    locking::MutexLock lock(joinWatchThreadLock_);
    StopJoinWatchLocked();
    {
        locking::MutexLock wake(joinWatchLock_);
        joinWatchStop_ = false;
    }
    joinWatch_ = std::thread([this] { JoinWatchdog(); });
}

void WifiServerPairService::StopJoinWatch() {
    locking::MutexLock lock(joinWatchThreadLock_);
    StopJoinWatchLocked();
}

void WifiServerPairService::StopJoinWatchLocked() {
    if (!joinWatch_.joinable())
        return;
    {
        locking::MutexLock wake(joinWatchLock_);
        joinWatchStop_ = true;
    }
    joinWatchWake_.notify_all();
    joinWatch_.join();
}

void WifiServerPairService::JoinWatchdog() {
    // The old PC that took the password joins within seconds. One that never comes (it went, or the
    // password never reached it) would leave this PC waiting for ever: the wait has an end, and the
    // host hears that the old PC did not come.
    for (int round = 0; round < JOIN_WAIT_ROUNDS; ++round) {
        locking::MutexLock lock(joinWatchLock_);
        if (lock.WaitFor(joinWatchWake_, std::chrono::milliseconds(1000),
                         [this]() REQUIRES(joinWatchLock_) { return joinWatchStop_; }))
            return;
        lock.Unlock();
        if (PairDevicesManager::GetInstance().GetBuildStage() != BUILD_STAGE_HIGH_WIFI)
            return;
    }
    // The stage moves on when the old PC joins; whether a station is connected may still speak of
    // the first network, whose end brings no notice of its own.
    Log(LOG_LEVEL_ERROR, L"the old PC did not join the second network",
        L"Tandem::WifiServerPairService::JoinWatchdog");
    RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_CONNECT_TIMEOUT);
    TandemServerPairService::GetInstance().Report(PAIR_EVENT_CONNECT_TIMEOUT);
}

void WifiServerPairService::BackMainWindow() {
    {
        locking::MutexLock lock(stateLock_);
        if (state_ != PairState::Closing)
            return;
        state_ = PairState::BackReported;
        stateChanged_.notify_all();
    }
    TandemServerPairService::GetInstance().Report(PAIR_EVENT_BACK_MAIN_WINDOW);
}

void WifiServerPairService::OnLegacyAPConnectionStatusChanged(
    VivuzudUve::LegacyAPDeviceConnectionStatus status, VivuzudUve::LegacyAPDeviceInformation) {
    WIFI_BUILD_STAGE stage = PairDevicesManager::GetInstance().GetBuildStage();
    if (status == VivuzudUve::Connected) {
        Log(LOG_LEVEL_PROGRESS, L"AP has been connected",
            L"Tandem::WifiServerPairService::OnLegacyAPConnectionStatusChanged");
        isApConnected = true;
        std::string kind = "2.4G";
        int sequence = 1;
        if (stage == BUILD_STAGE_HIGH_WIFI) {
            PairDevicesManager::GetInstance().SetBuildStage(BUILD_STAGE_TRANSFER);
            TandemServerPairService::GetInstance().Report(PAIR_EVENT_PEER_JOINED_HIGH_WIFI);
            Log(LOG_LEVEL_PROGRESS, L"5g wifi has been connected",
                L"Tandem::WifiServerPairService::OnLegacyAPConnectionStatusChanged");
            DeviceSummary summary;
            PairDevicesManager::GetInstance().GetPairDevice(summary);
            if (summary.peerSupport5G) {
                kind = "5G";
                sequence = 2;
            }
        }
        ReportWifiOperation(EVENT_WIFI_CONNECTED, kind, sequence, 1);
    } else if (status == VivuzudUve::Disconnected) {
        Log(LOG_LEVEL_PROGRESS, L"AP Disconnected",
            L"Tandem::WifiServerPairService::OnLegacyAPConnectionStatusChanged");
        isApConnected = false;
        if (stage == BUILD_STAGE_TRANSFER)
            std::thread([this] { ReconnectWatchdog(); }).detach();
        else if (stage == BUILD_STAGE_LOW_WIFI)
            DestroySocketCb();
    }
}

void WifiServerPairService::ReconnectWatchdog() {
    WIFI_BUILD_STAGE stage = PairDevicesManager::GetInstance().GetBuildStage();
    for (int round = 0; round < RECONNECT_WAIT_ROUNDS; ++round) {
        Sleep(1000);
        stage = PairDevicesManager::GetInstance().GetBuildStage();
        if (isApConnected)
            break;
    }
    if (isApConnected || stage != BUILD_STAGE_TRANSFER)
        return;
    ReportReconnectFailure();
    if (TandemServerPairService::GetInstance().HasCallback()) {
        RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_CONNECT_TIMEOUT);
        TandemServerPairService::GetInstance().Report(PAIR_EVENT_CONNECT_TIMEOUT);
    }
}

void WifiServerPairService::OnWifiConnectStateChange(std::wstring,
                                                     WifiConnectManage::WifiConnectState state) {
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    WIFI_BUILD_STAGE stage = PairDevicesManager::GetInstance().GetBuildStage();
    Log(LOG_LEVEL_PROGRESS,
        With(L"wifi status is coming status: ", static_cast<int>(state)) +
            With(L" buildStage: ", static_cast<int>(stage)),
        L"Tandem::WifiServerPairService::OnWifiConnectStateChange");
    if (state != WifiConnectManage::WifiConnectState::Connected ||
        (stage != BUILD_STAGE_LOW_WIFI && stage != BUILD_STAGE_DESTROY_LOW_WIFI &&
         stage != BUILD_STAGE_HIGH_WIFI))
        return;
    Sleep(1000);
    Log(LOG_LEVEL_PROGRESS, L"start disconnect hot-spot",
        L"Tandem::WifiServerPairService::OnWifiConnectStateChange");
    auto* service = WifiConnectManage::WifiNetworkService::GetInstance();
    if (service == nullptr)
        Log(LOG_LEVEL_PROGRESS, L"wifiConnectMgr is nullptr",
            L"Tandem::WifiServerPairService::OnWifiConnectStateChange");
    else if (service->DisConnnect())
        Log(LOG_LEVEL_PROGRESS, L"disconnect new pc hot-spot success",
            L"Tandem::WifiServerPairService::OnWifiConnectStateChange");
    else
        Log(LOG_LEVEL_ERROR, L"disconnect new pc hot-spot fail",
            L"Tandem::WifiServerPairService::OnWifiConnectStateChange");
}

void WifiServerPairService::ClosePair() {
    Log(LOG_LEVEL_PROGRESS, L"Enter Stop BtPairServerProc.", L"Tandem::WifiServerPairService::ClosePair");
    // Before the lock: a StartPair still waiting for the first build ends its wait, and one that has
    // not begun yet finds the pairing closed.
    SetState(PairState::Closing);
    locking::MutexLock lock(pairMutex);
    Log(LOG_LEVEL_PROGRESS, L"Stop BtPairServerProc Before.", L"Tandem::WifiServerPairService::ClosePair");
    SetState(PairState::Closing);
    tandem::DeviceServerStateListener::GetInstance().UnregistNetworkObserver(this);
    SetEvent(acceptEvent);
    SOCKET server = wifiServerSocket.load();
    if (server != INVALID_SOCKET)
        shutdown(server, SD_BOTH);
    if (pairServerThread.joinable()) {
        bool cleared = ClearWifiServerSocket();
        Log(LOG_LEVEL_PROGRESS, With(L"ClearWifiServerSocket ret: ", cleared),
            L"Tandem::WifiServerPairService::ClosePair");
        // A conversation in progress would keep the pairing thread for its whole length.
        TandemServerPairService::GetInstance().DestorySocket();
        pairServerThread.join();
    }
    PairDevicesManager::GetInstance().SetBuildStage(BUILD_STAGE_CLOSED);
    if (State() == PairState::Closing)
        NewMacDisConnect();
    SetState(PairState::Closed);
    Log(LOG_LEVEL_PROGRESS, L"Stop BtPairServerProc After.", L"Tandem::WifiServerPairService::ClosePair");
}

void WifiServerPairService::StopPair() {
    Log(LOG_LEVEL_PROGRESS, L"Enter StopPair.", L"Tandem::WifiServerPairService::StopPair");
    // Before the lock, as a close: a StartPair waiting for the first build ends its wait, and one
    // that has not begun finds the pairing closed and starts nothing. The network is left as it is.
    SetState(PairState::Closed);
    StopJoinWatch();
    locking::MutexLock lock(pairMutex);
    SetState(PairState::Closed);
    tandem::DeviceServerStateListener::GetInstance().UnregistNetworkObserver(this);
    // A conversation in progress would keep the pairing thread for its whole length.
    if (pairServerThread.joinable())
        TandemServerPairService::GetInstance().DestorySocket();
    StopPairServerLocked();
}

void WifiServerPairService::StopPairServer() {
    Log(LOG_LEVEL_PROGRESS, L"Enter Stop BtPairServerProc.",
        L"Tandem::WifiServerPairService::StopPairServer");
    locking::MutexLock lock(pairMutex);
    StopPairServerLocked();
}

void WifiServerPairService::StopPairServerLocked() {
    Log(LOG_LEVEL_PROGRESS, L"Stop BtPairServerProc Before.",
        L"Tandem::WifiServerPairService::StopPairServer");
    if (pairServerThread.joinable()) {
        EndServing();
        bool cleared = ClearWifiServerSocket();
        Log(LOG_LEVEL_PROGRESS, With(L"ClearWifiServerSocket ret: ", cleared),
            L"Tandem::WifiServerPairService::StopPairServer");
        SetEvent(acceptEvent);
        pairServerThread.join();
    }
    Log(LOG_LEVEL_PROGRESS, L"Stop BtPairServerProc After.",
        L"Tandem::WifiServerPairService::StopPairServer");
}

void WifiServerPairService::ReportWifiOperation(int eventId, std::string kind, int sequence, int status) {
    ZoEvent event = pair_telemetry::MakeWifiOperationEvent(eventId, kind, sequence, status);
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
    Log(LOG_LEVEL_PROGRESS,
        With(L"event id : ", eventId) + L",wifi type: " + platform::Utf8ToWide(kind) +
            With(L",sequence: ", sequence) + With(L", status : ", status) + L",version:" +
            platform::Utf8ToWide(RelocraBasicInfo::GetInstance().GetRelocarVersion()),
        L"Tandem::WifiServerPairService::ReportWifiOperation");
}

void WifiServerPairService::ReportReconnectFailure() {
    ZoEvent event = pair_telemetry::MakeReconnectFailureEvent();
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
}

} // namespace Tandem

void NewMacDisConnect() {
    Tandem::WifiServerPairService* service = Tandem::WifiServerPairService::GetInstance();
    if (service != nullptr && !service->ClearWifiServerSocket())
        services_log::Log(LOG_LEVEL_ERROR, L"NewMacDisConnect, ClearWifiServerSocket Failed.",
                          L"NewMacDisConnect");
    PairDevicesManager::GetInstance().SetBuildStage(BUILD_STAGE_CLOSED);
    Tandem::ConnectMgr::GetInstance()->Disconnect(1);
}
