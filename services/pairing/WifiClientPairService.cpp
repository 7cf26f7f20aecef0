#include "WifiClientPairService.h"

#include <condition_variable>
#include <cstdio>
#include <sstream>
#include <vector>

#include <ws2tcpip.h>

#include "CommonAPI.h"
#include "ConnectMgr.h"
#include "ControlChannelManager.h"
#include "DEStringHelpers.h"
#include "PairCallBack.h"
#include "PairDevicesManager.h"
#include "PairSocket.h"
#include "PhysicalConnectMgr.h"
#include "RelocraDataReport.h"
#include "ServicesLog.h"
#include "TandemClientPairService.h"
#include "WifiNetworkService.h"
#include "WifiPairConnecter.h"
#include "handleapi.h"
#include "iphlpapi.h"
#include "platform/clock.h"
#include "synchapi.h"

using services_log::Log;
using services_log::With;
using WifiConnectManage::WifiConnectState;

namespace Tandem {

namespace {

using Tandem::PAIR_PROC_REFUSED;
constexpr DWORD PAIR_LOOP_PAUSE_MS = 1000;
constexpr DWORD FAILED_JOIN_PAUSE_MS = 1000;
constexpr unsigned int CONTROL_CMD_EXIT_TO_CLIENT = 8;
// The pair connecter reports the first network's join after all its tries at most; past them and a
// margin, no report will come.
constexpr uint64_t FIRST_JOIN_BOUND_MS =
    uint64_t{WifiPairConnecter::JOIN_TRIES} *
        (WifiPairConnecter::JOIN_WAIT_MS + WifiPairConnecter::REFUSED_PAUSE_MS) +
    60000;

ConnectParams PairParams() {
    ConnectParams params;
    params.connected = 0;
    params.type = CONNECT_TYPE_WIFI_PAIR;
    return params;
}

WIFI_CONNECT_STAGE Stage() {
    return PairDevicesManager::GetInstance().GetConnectStage();
}

void Report(long code) {
    TandemClientPairService::GetInstance().Report(code);
}

} // namespace

WifiClientPairService* WifiClientPairService::GetInstance() {
    // Never destroyed: its detached pairing and reconnect threads and the WLAN notification thread
    // may still run while the process ends, and the singletons it calls may already be gone then.
    static WifiClientPairService* instance = new WifiClientPairService();
    return instance;
}

WifiClientPairService::WifiClientPairService() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        Log(LOG_LEVEL_ERROR, With(L"WSAStartup failed,err=", WSAGetLastError()),
            L"Tandem::WifiClientPairService::WifiClientPairService");
    else
        wsaStarted_ = true;
    wifiBuildEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    wifiDisconnectEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    reconnectWifiEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    tandem::DeviceClientStateListener::GetInstance().AddDeviceStateObserver(this);
}

WifiClientPairService::~WifiClientPairService() {
    StopPairClient();
    ClearWifiClientSocket();
    Log(LOG_LEVEL_PROGRESS, L"Start WSACleanup", L"Tandem::WifiClientPairService::~WifiClientPairService");
    if (wsaStarted_)
        WSACleanup();
    // The reconnect thread ends on its next wake-up. The events are not closed: a detached thread or
    // the WLAN notification thread may still hold them.
    ending_ = true;
    if (reconnectWifiEvent != nullptr)
        SetEvent(reconnectWifiEvent);
    Log(LOG_LEVEL_PROGRESS, L"Finish WSACleanup", L"Tandem::WifiClientPairService::~WifiClientPairService");
}

void WifiClientPairService::StartPair() {
    Log(LOG_LEVEL_PROGRESS, L"Enter StartBtPairService.", L"Tandem::WifiClientPairService::StartPair");
    tandem::DeviceClientStateListener::GetInstance().RegistNetworkObserver(this);
    locking::MutexLock lock(pairMutex);
    Log(LOG_LEVEL_PROGRESS, L"Start BtPairClientProc.\n", L"Tandem::WifiClientPairService::StartPair");
    if (wifiBuildEvent == nullptr || reconnectWifiEvent == nullptr || wifiDisconnectEvent == nullptr) {
        Log(LOG_LEVEL_ERROR, L"create reconnectWifiEvent fail", L"Tandem::WifiClientPairService::StartPair");
        return;
    }
    // Cleared here, not on the thread: a close that comes before the thread runs must stay in force.
    // The join is asked for on another thread and may already have been reported.
    stopPairClient = false;
    pairClientThread = std::thread([this] { WifiPairClientProc(); });
    pairClientThread.detach();
    Log(LOG_LEVEL_PROGRESS, L"finish BtPairClientProc.\n", L"Tandem::WifiClientPairService::StartPair");
}

void WifiClientPairService::WifiPairClientProc() {
    Log(LOG_LEVEL_PROGRESS, L"Wait Wifi Build...\n", L"Tandem::WifiClientPairService::WifiPairClientProc");
    // The event only wakes the wait; a signal left from an earlier pairing just makes it look again.
    const uint64_t joinUntil = platform::clock::NowMs() + FIRST_JOIN_BOUND_MS;
    while (!stopPairClient && firstJoin_ == FIRST_JOIN_PENDING) {
        const uint64_t now = platform::clock::NowMs();
        if (now >= joinUntil) {
            Log(LOG_LEVEL_ERROR, L"no join result for the first network",
                L"Tandem::WifiClientPairService::WifiPairClientProc");
            HandleConnectLowFail();
            break;
        }
        WaitForSingleObject(wifiBuildEvent, static_cast<DWORD>(joinUntil - now));
    }
    if (firstJoin_ == FIRST_JOIN_FAILED)
        stopPairClient = true;
    ResetEvent(wifiDisconnectEvent);
    int dhcpFailures = 0;
    while (!stopPairClient) {
        Log(LOG_LEVEL_PROGRESS, L"socket pair start", L"Tandem::WifiClientPairService::WifiPairClientProc");
        if (IsDhcpFinish()) {
            if (stopPairClient)
                break;
            if (!InitWifiClientSocket()) {
                firstJoin_ = FIRST_JOIN_PENDING;
                return;
            }
            ConnetPairProcess();
            if (!stopPairClient)
                Sleep(PAIR_LOOP_PAUSE_MS);
            continue;
        }
        Log(LOG_LEVEL_ERROR, L"DHCP failed", L"Tandem::WifiClientPairService::WifiPairClientProc");
        if (stopPairClient)
            break;
        if (++dhcpFailures >= 2) {
            stopPairClient = true;
            RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_CHANNEL_FAILED);
            Report(PAIR_EVENT_CHANNEL_FAILED);
            break;
        }
        Report(PAIR_EVENT_DHCP_FAILED);
        ResetEvent(wifiDisconnectEvent);
        PhysicalConnectMgr::GetInstance()->Disconnect(PairParams());
        WaitForSingleObject(wifiDisconnectEvent, LEAVE_WAIT_MS);
        if (stopPairClient)
            break;
        PhysicalConnectMgr::GetInstance()->Connect(PairParams());
        Log(LOG_LEVEL_ERROR, L"Reconnect wifi end", L"Tandem::WifiClientPairService::WifiPairClientProc");
    }
    stopPairClient = true;
    firstJoin_ = FIRST_JOIN_PENDING;
    Log(LOG_LEVEL_PROGRESS, L"BtPairClientProc Finish.",
        L"Tandem::WifiClientPairService::WifiPairClientProc");
}

bool WifiClientPairService::HasPairingAddress(const std::string& localIp) {
    return localIp.find("192.168") != std::string::npos;
}

bool WifiClientPairService::IsDhcpFinish() {
    int failures = 0;
    bool arrived = false;
    std::string peer, local;
    for (;;) {
        peer = CommonAPI::GetLegacyAPIP();
        local = CommonAPI::GetIpAddr();
        {
            locking::MutexLock lock(serverIpLock_);
            serverIp = peer;
        }
        if (HasPairingAddress(local)) {
            arrived = true;
            break;
        }
        ++failures;
        if (failures >= DHCP_CHECKS_MAX || stopPairClient)
            break;
        Sleep(DHCP_PAUSE_MS);
    }
    Log(LOG_LEVEL_PROGRESS, With(L"dhcpFailTime = ", failures),
        L"Tandem::WifiClientPairService::IsDhcpFinish");
    PairDevicesManager::GetInstance().UpdatePairDevice([&](DeviceSummary& summary) {
        summary.peerIp = peer;
        summary.localIp = local;
    });
    return arrived;
}

bool WifiClientPairService::InitWifiClientSocket() {
    return pair_socket::Renew(wifiClientSocket, L"Tandem::WifiClientPairService", L"Client");
}

bool WifiClientPairService::ClearWifiClientSocket() {
    return pair_socket::Clear(wifiClientSocket, L"Tandem::WifiClientPairService", L"Client");
}

bool WifiClientPairService::StartWifiConnect(SOCKET& socket) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(PAIR_PORT);
    {
        locking::MutexLock lock(serverIpLock_);
        if (inet_pton(AF_INET, serverIp.c_str(), &address.sin_addr) != 1)
            address.sin_addr.s_addr = INADDR_NONE;
    }
    SOCKET client = wifiClientSocket.load();
    if (client == INVALID_SOCKET)
        return false;
    Log(LOG_LEVEL_PROGRESS, L"start connect", L"Tandem::WifiClientPairService::StartWifiConnect");
    if (!ConnectWithin(client, address)) {
        int error = WSAGetLastError();
        Log(LOG_LEVEL_PROGRESS, L"connect Server fail, ret:-1",
            L"Tandem::WifiClientPairService::StartWifiConnect");
        Log(LOG_LEVEL_PROGRESS, With(L"connect Server fail, wsaErr:", error),
            L"Tandem::WifiClientPairService::StartWifiConnect");
        return false;
    }
    // The caller owns the connected socket; only a close that got there first keeps it.
    SOCKET expected = client;
    if (!wifiClientSocket.compare_exchange_strong(expected, INVALID_SOCKET))
        return false;
    socket = client;
    return true;
}

bool WifiClientPairService::ConnectWithin(SOCKET client, const sockaddr_in& address) {
    struct Bound {
        locking::Mutex lock;
        std::condition_variable finished;
        bool done GUARDED_BY(lock) = false;
    } state;
    // Set by the bound's thread alone, read after it was joined.
    bool cut = false;
    // Closing the socket is what ends a blocking connect; a close of the pairing got there first.
    std::thread bound([&] {
        locking::MutexLock held(state.lock);
        if (held.WaitFor(state.finished, std::chrono::milliseconds(CONNECT_BOUND_MS),
                         [&]() REQUIRES(state.lock) { return state.done; }))
            return;
        SOCKET expected = client;
        if (wifiClientSocket.compare_exchange_strong(expected, INVALID_SOCKET)) {
            cut = true;
            closesocket(client);
        }
    });
    bool connected =
        connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != SOCKET_ERROR;
    int error = WSAGetLastError();
    {
        locking::MutexLock held(state.lock);
        state.done = true;
    }
    state.finished.notify_all();
    bound.join();
    if (!cut) {
        WSASetLastError(error);
        return connected;
    }
    Log(LOG_LEVEL_PROGRESS, L"connect Server no answer", L"Tandem::WifiClientPairService::ConnectWithin");
    // The next try takes a socket of its own, unless the pairing was closed meanwhile.
    SOCKET next = stopPairClient ? INVALID_SOCKET : ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKET empty = INVALID_SOCKET;
    if (next != INVALID_SOCKET && !wifiClientSocket.compare_exchange_strong(empty, next))
        closesocket(next);
    WSASetLastError(WSAETIMEDOUT);
    return false;
}

std::string WifiClientPairService::LocalWifiMac() {
    ULONG size = 0;
    if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0)
        return std::string();
    std::vector<unsigned char> buffer(size);
    auto* list = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
    if (GetAdaptersInfo(list, &size) != ERROR_SUCCESS)
        return std::string();
    const unsigned char zeros[8] = {};
    const unsigned char* bytes = zeros;
    UINT length = sizeof(zeros);
    for (PIP_ADAPTER_INFO a = list; a != nullptr; a = a->Next) {
        if (a->Type == IF_TYPE_IEEE80211) {
            bytes = a->Address;
            length = a->AddressLength;
            break;
        }
    }
    std::string text;
    for (UINT i = 0; i < length; ++i) {
        char part[4] = {};
        std::snprintf(part, sizeof(part), i + 1 < length ? "%02X-" : "%02X", bytes[i]);
        text += part;
    }
    return text;
}

void WifiClientPairService::ConnetPairProcess() {
    SOCKET connected = INVALID_SOCKET;
    int failures = 0;
    for (;;) {
        if (wifiClientSocket.load() == INVALID_SOCKET || stopPairClient) {
            Log(LOG_LEVEL_ERROR, L"wifiClientSocket break BtListen.",
                L"Tandem::WifiClientPairService::ConnetPairProcess");
            return;
        }
        if (failures >= CONNECT_FAILURES_MAX) {
            PairDevicesManager::GetInstance().SetConnectStage(CONNECT_STAGE_CLOSED);
            ConnectMgr::GetInstance()->Disconnect(CONNECT_TYPE_WIFI_PAIR);
            RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_CHANNEL_FAILED);
            Report(PAIR_EVENT_CHANNEL_FAILED);
            stopPairClient = true;
            return;
        }
        if (StartWifiConnect(connected))
            break;
        ++failures;
        Log(LOG_LEVEL_PROGRESS, With(L"BtListen Failed, Retry StartBtListen times: ", failures),
            L"Tandem::WifiClientPairService::ConnetPairProcess");
        Sleep(CONNECT_PAUSE_MS);
    }
    Log(LOG_LEVEL_PROGRESS, L"ConnetPairProcess connect success",
        L"Tandem::WifiClientPairService::ConnetPairProcess");
    InitControlChannelClient();
    RegisterClientProcessFunction(CONTROL_CMD_EXIT_TO_CLIENT, HandleExitToClient);
    std::string mac = LocalWifiMac();
    uint64_t socketValue = connected;
    ConversationStarts();
    int result = PairProcCb(socketValue, PAIR_TYPE_WIFI, mac);
    stopPairClient = true;
    ConversationEnded(result);
    if (result == PAIR_PROC_REFUSED)
        Log(LOG_LEVEL_PROGRESS, L"CreatePairChannel Failed.",
            L"Tandem::WifiClientPairService::ConnetPairProcess");
    else
        Log(LOG_LEVEL_PROGRESS, With(L"bt pair pairRet: ", result),
            L"Tandem::WifiClientPairService::ConnetPairProcess");
}

void WifiClientPairService::ResetPair(uint64_t& socket) {
    socket = INVALID_SOCKET;
    for (;;) {
        if (stopPairClient || Stage() == CONNECT_STAGE_CLOSED) {
            Log(LOG_LEVEL_PROGRESS, L"pairing closed, no reconnect",
                L"Tandem::WifiClientPairService::ResetPair");
            return;
        }
        // A socket of a failed attempt is closed before the next one takes its place.
        ClearWifiClientSocket();
        SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (client != INVALID_SOCKET) {
            wifiClientSocket = client;
            SOCKET connected = INVALID_SOCKET;
            if (StartWifiConnect(connected)) {
                socket = connected;
                return;
            }
        }
        Log(LOG_LEVEL_PROGRESS, L"connect Server fail, res:0", L"Tandem::WifiClientPairService::ResetPair");
        Log(LOG_LEVEL_PROGRESS, With(L"GetLastError: ", WSAGetLastError()),
            L"Tandem::WifiClientPairService::ResetPair");
        Sleep(CONNECT_PAUSE_MS);
    }
}

void WifiClientPairService::HandleConnectLowSuccess() {
    firstJoin_ = FIRST_JOIN_DONE;
    if (wifiBuildEvent != nullptr) {
        Log(LOG_LEVEL_PROGRESS, L"OnLegacyAPAdvertiserStatusChanged, wifi build success\n",
            L"Tandem::WifiClientPairService::HandleConnectLowSuccess");
        SetEvent(wifiBuildEvent);
    }
    Log(LOG_LEVEL_PROGRESS, L"connect 2.4G sucess\n",
        L"Tandem::WifiClientPairService::HandleConnectLowSuccess");
}

void WifiClientPairService::HandleConnectLowFail() {
    firstJoin_ = FIRST_JOIN_FAILED;
    stopPairClient = true;
    if (wifiBuildEvent != nullptr)
        SetEvent(wifiBuildEvent);
    RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_LOW_WIFI_CONNECT_FAILED);
    Report(PAIR_EVENT_LOW_WIFI_CONNECT_FAILED);
}

void WifiClientPairService::HandleConnectHighSuccess() {
    PairDevicesManager::GetInstance().SetConnectStage(CONNECT_STAGE_TRANSFER);
    Log(LOG_LEVEL_PROGRESS, L"connect 5g sucess\n",
        L"Tandem::WifiClientPairService::HandleConnectHighSuccess");
    Report(PAIR_EVENT_HIGH_WIFI_CONNECTED);
    // One reconnect thread follows the link; a later success finds it still running.
    bool expected = false;
    if (!reconnectRunning_.compare_exchange_strong(expected, true))
        return;
    reconnectThread = std::thread([this] {
        ReconnectWifiProc();
        reconnectRunning_ = false;
    });
    reconnectThread.detach();
}

void WifiClientPairService::HandleConnectHighFail() {
    RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_HIGH_WIFI_CONNECT_FAILED);
    Report(PAIR_EVENT_HIGH_WIFI_CONNECT_FAILED);
}

void WifiClientPairService::OnWifiConnectStateChange(std::wstring profile, WifiConnectState state) {
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    if (DE::WStringToUtf8(profile) != summary.peerId)
        return;
    WIFI_CONNECT_STAGE stage = Stage();
    int32_t value = static_cast<int32_t>(state);
    Log(LOG_LEVEL_PROGRESS,
        With(L"wifi status is coming status: ", value) +
            With(L" wifiConnectstatus: ", wifiConnectstatus.load()) +
            With(L" proStage: ", static_cast<int>(stage)),
        L"Tandem::WifiClientPairService::OnWifiConnectStateChange");
    if (wifiConnectstatus.exchange(value) == value)
        return;
    PhysicalConnectMgr* manager = PhysicalConnectMgr::GetInstance();
    if (state == WifiConnectState::Connected)
        manager->bWifiConnected = true;
    else if (state == WifiConnectState::Disconnected)
        manager->bWifiConnected = false;
    if (state == WifiConnectState::Connected || state == WifiConnectState::ConnectFailed) {
        if (HANDLE event = manager->hWifiConnectEvent.load())
            SetEvent(event);
    }
    switch (stage) {
    case CONNECT_STAGE_LOW_WIFI:
        ConnectLowSpeedWifiCb(state);
        break;
    case CONNECT_STAGE_LEAVE_LOW_WIFI:
        DisconnectLowSpeedWifiCb(state);
        break;
    case CONNECT_STAGE_HIGH_WIFI:
        ConnectHighSpeedWifiCb(state);
        break;
    case CONNECT_STAGE_TRANSFER:
    case CONNECT_STAGE_RESULT:
        if (state == WifiConnectState::Disconnected && reconnectWifiEvent != nullptr)
            SetEvent(reconnectWifiEvent);
        break;
    default:
        break;
    }
}

void WifiClientPairService::ConnectLowSpeedWifiCb(WifiConnectState state) {
    if (state == WifiConnectState::ConnectFailed) {
        Log(LOG_LEVEL_PROGRESS, L"connect 2.4g fail\n",
            L"Tandem::WifiClientPairService::ConnectLowSpeedWifiCb");
        Sleep(FAILED_JOIN_PAUSE_MS);
    } else if (state == WifiConnectState::Disconnected) {
        firstNetworkLost_ = true;
        if (wifiDisconnectEvent != nullptr)
            SetEvent(wifiDisconnectEvent);
        // The conversation may have ended while this notice was on its way.
        if (conversationDone_)
            GoOnAfterLostFirstNetwork();
    }
}

void WifiClientPairService::ConversationStarts() {
    firstNetworkLost_ = false;
    conversationDone_ = false;
    wentOnAfterLoss_ = false;
}

void WifiClientPairService::ConversationEnded(int result) {
    // The new PC may tear the first network down before this PC leaves it (it stops waiting for the
    // reply after its sends): that disconnect came while the conversation ran and was not taken as
    // the leave, and the leave the conversation asked for brings no notice of its own.
    if (result != 0)
        return;
    conversationDone_ = true;
    if (firstNetworkLost_)
        GoOnAfterLostFirstNetwork();
}

void WifiClientPairService::GoOnAfterLostFirstNetwork() {
    // This PC holds the second network's password: it goes on as the leave's notice would make it.
    if (Stage() != CONNECT_STAGE_LEAVE_LOW_WIFI || wentOnAfterLoss_.exchange(true))
        return;
    Log(LOG_LEVEL_PROGRESS, L"the first network went before it was left, go on to the second",
        L"Tandem::WifiClientPairService::GoOnAfterLostFirstNetwork");
    DisconnectLowSpeedWifiCb(WifiConnectState::Disconnected);
}

void WifiClientPairService::DisconnectLowSpeedWifiCb(WifiConnectState state) {
    if (state != WifiConnectState::Disconnected)
        return;
    PairDevicesManager::GetInstance().SetConnectStage(CONNECT_STAGE_HIGH_WIFI);
    RebuildNetProcCb();
    Log(LOG_LEVEL_PROGRESS, L"disconnect 2.4g success\n",
        L"Tandem::WifiClientPairService::DisconnectLowSpeedWifiCb");
}

void WifiClientPairService::ConnectHighSpeedWifiCb(WifiConnectState state) {
    if (state != WifiConnectState::ConnectFailed)
        return;
    Log(LOG_LEVEL_PROGRESS, L"connect 5g fail\n", L"Tandem::WifiClientPairService::ConnectHighSpeedWifiCb");
    Sleep(FAILED_JOIN_PAUSE_MS);
}

void WifiClientPairService::ReconnectWifiProc() {
    for (;;) {
        // Reset on waking, not before waiting: a notice that comes while a rejoin runs wakes the next
        // round instead of being lost. Woken now and then as well, so that a pairing ended without a
        // notice ends the watch.
        DWORD woken = WaitForSingleObject(reconnectWifiEvent, RECONNECT_LOOK_MS);
        WIFI_CONNECT_STAGE stage = Stage();
        if (stage == CONNECT_STAGE_CLOSED || ending_)
            return;
        if (woken != WAIT_OBJECT_0)
            continue;
        ResetEvent(reconnectWifiEvent);
        if (stage != CONNECT_STAGE_TRANSFER && stage != CONNECT_STAGE_RESULT)
            continue;
        Log(LOG_LEVEL_PROGRESS, L"reconnect wifi start", L"Tandem::WifiClientPairService::ReconnectWifiProc");
        DisconnectClient();
        SoftAPInfo info;
        PairDevicesManager::GetInstance().GetHotSpotInfo(info);
        GUID interfaceGuid{};
        bool found = false;
        auto* wlan = WifiConnectManage::WifiNetworkService::GetInstance();
        if (wlan == nullptr || !wlan->IsConnected(DE::AnsiToWString(info.ssid), interfaceGuid, found, false))
            PhysicalConnectMgr::GetInstance()->Connect(PairParams());
        Log(LOG_LEVEL_PROGRESS, L"reconnect wifi end", L"Tandem::WifiClientPairService::ReconnectWifiProc");
    }
}

void WifiClientPairService::StopPairClient() {
    stopPairClient = true;
    if (wifiBuildEvent != nullptr)
        SetEvent(wifiBuildEvent);
}

void WifiClientPairService::ClosePair() {
    Log(LOG_LEVEL_PROGRESS, L"Enter Stop BtPairClientProc.", L"Tandem::WifiClientPairService::ClosePair");
    locking::MutexLock lock(pairMutex);
    tandem::DeviceClientStateListener::GetInstance().UnregistNetworkObserver(this);
    Log(LOG_LEVEL_PROGRESS, L"Stop BtPairClientProc Before.", L"Tandem::WifiClientPairService::ClosePair");
    // The pairing thread is detached: it is told to end and its waits and connect are woken.
    StopPairClient();
    bool cleared = ClearWifiClientSocket();
    Log(LOG_LEVEL_PROGRESS, With(L"ClearWifiClientSocket ret: ", cleared),
        L"Tandem::WifiClientPairService::ClosePair");
    if (Stage() == CONNECT_STAGE_CLOSED)
        TandemClientPairService::GetInstance().WakePinWait();
    Log(LOG_LEVEL_PROGRESS, L"Stop BtPairClientProc After.", L"Tandem::WifiClientPairService::ClosePair");
}

} // namespace Tandem
