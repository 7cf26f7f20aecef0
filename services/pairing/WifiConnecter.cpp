#include "WifiConnecter.h"

#include <new>
#include <sstream>

#include "CheckPCState.h"
#include "CommonAPI.h"
#include "ConnectMgr.h"
#include "DeviceStateListener.h"
#include "PairCallBack.h"
#include "PairDevicesManager.h"
#include "PhysicalConnectMgr.h"
#include "RelocraDataReport.h"
#include "ServicesLog.h"
#include "TandemServerPairService.h"
#include "WifiServerPairService.h"
#include "WifiSoftApHost.h"
#include "handleapi.h"
#include "synchapi.h"

using services_log::Log;
using services_log::With;

namespace {

constexpr int CREATE_TRIES = 3;
constexpr DWORD RECONNECT_PAUSE_MS = 20000;
constexpr int NO_CONNECTION = 14;
constexpr int COPY_FAILED = 19;
// The host has closed the pairing: no network is hosted for it any more.
constexpr int PAIRING_CLOSED = 20;

bool PairingClosed() {
    return PairDevicesManager::GetInstance().GetBuildStage() == BUILD_STAGE_CLOSED;
}

ConnectParams SoftApParams() {
    ConnectParams params;
    params.connected = 0;
    params.type = CONNECT_TYPE_SOFTAP;
    return params;
}

} // namespace

// ---- WifiConnecter ----

WifiConnecter::WifiConnecter() : stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WifiConnecter::~WifiConnecter() {
    StopReconnectThread();
    if (stopEvent_ != nullptr)
        CloseHandle(stopEvent_);
}

bool WifiConnecter::StartListen() {
    stopReconnect_ = false;
    if (stopEvent_ != nullptr)
        ResetEvent(stopEvent_);
    if (auto* manage = VovedudIdeZezo::WifiManage::GetInstance())
        manage->RegistWifiStateChangeCallback(this);
    return true;
}

bool WifiConnecter::StopListen() {
    if (auto* manage = VovedudIdeZezo::WifiManage::GetInstance())
        manage->UnRegistWifiStateChangeCallback(this);
    StopReconnectThread();
    return true;
}

int WifiConnecter::Connect(IPhysicalConnection** connection) {
    // A build asked for before the host closed the pairing may run after the close's tear-down: it
    // would leave a network on the air that no one takes down.
    if (PairingClosed()) {
        Log(LOG_LEVEL_PROGRESS, L"pairing closed, no soft ap built.", L"WifiConnecter::Connect");
        return PAIRING_CLOSED;
    }
    int result = CreateSoftAP(CREATE_TRIES);
    if (result == 0 && PairingClosed()) {
        // Closed while the network was being started.
        Log(LOG_LEVEL_PROGRESS, L"pairing closed while building, soft ap destroyed.",
            L"WifiConnecter::Connect");
        DestroySoftAP();
        return PAIRING_CLOSED;
    }
    if (result == 0) {
        BuidConnection(connection);
        if (PairDevicesManager::GetInstance().GetBuildStage() == BUILD_STAGE_HIGH_WIFI)
            StartReconnectThread();
        return 0;
    }
    Log(LOG_LEVEL_PROGRESS, With(L"RecvMtpServerInfo ret is : ", result), L"WifiConnecter::Connect");
    if (DealWithRetryConnect(result)) {
        Log(LOG_LEVEL_PROGRESS, L"retry connect.", L"WifiConnecter::Connect");
        DestroySoftAP();
        return result;
    }
    BuidConnection(connection);
    ConnectFailCallback();
    DestroySoftAP();
    return result;
}

int WifiConnecter::CreateSoftAP(int tries) {
    if (softApFlag_)
        return 0;
    int result = -1;
    for (int i = 0; i < tries; ++i) {
        result = CreateSoftAPOnce();
        if (result == 0)
            return 0;
        Log(LOG_LEVEL_ERROR, With(L"create ap failed, errCode : ", result), L"WifiConnecter::CreateSoftAP");
        DestroySoftAP();
    }
    return result;
}

int WifiConnecter::CreateSoftAPOnce() {
    Log(LOG_LEVEL_PROGRESS, L"CreateSoftAP", L"WifiConnecter::CreateSoftAPOnce");
    SoftAPInfo record;
    PairDevicesManager::GetInstance().GetHotSpotInfo(record);
    int result = wifi_soft_ap::Create(record);
    if (result == 0) {
        softApFlag_ = true;
        link_.ssid = record.ssid;
        link_.passphrase = record.passphrase;
        link_.number = static_cast<int32_t>(record.addressBytes.high);
        link_.shortNumber = record.addressBytes.low;
        link_.flag = record.flagByte;
        link_.use5G = record.use5G ? 1 : 0;
        link_.addressText = record.addressText;
        return 0;
    }
    Log(LOG_LEVEL_ERROR, With(L"create soft ap failed, errCode : ", result),
        L"WifiConnecter::CreateSoftAPOnce");
    return result;
}

int WifiConnecter::DestroySoftAP() {
    wifi_soft_ap::Destroy();
    softApFlag_ = false;
    return 0;
}

bool WifiConnecter::DealWithRetryConnect(int code) {
    switch (code) {
    case -90060:
    case -90028:
    case -90027:
    case -90025:
    case -90024:
    case -33:
    case 258:
        break;
    default:
        return false;
    }
    DestroySoftAP();
    if (code == -90025 || code == -90024) {
        Log(LOG_LEVEL_ERROR, With(L"phone connect errCode : ", code) + L"; Restart VirtualAdapter.",
            L"WifiConnecter::DealWithRetryConnect");
        if (CommonAPI::RestartWiFiDirectVirtualAdapter(1) != 0)
            return true;
        Log(LOG_LEVEL_ERROR, L"RestartVirtualAdapter failed.", L"WifiConnecter::DealWithRetryConnect");
        return false;
    }
    Log(LOG_LEVEL_ERROR, With(L"phone connect errCode : ", code) + L"; Retry connect.",
        L"WifiConnecter::DealWithRetryConnect");
    return true;
}

int WifiConnecter::BuidConnection(IPhysicalConnection** connection) {
    return NewWifiLink<WifiPhysicalConnection>(link_, peerAddress_, peerPort_, connection,
                                               L"WifiConnecter::BuidConnection");
}

void WifiConnecter::ConnectFailCallback() {
    WIFI_BUILD_STAGE stage = PairDevicesManager::GetInstance().GetBuildStage();
    long code = 0;
    if (stage == BUILD_STAGE_LOW_WIFI) {
        if (auto* service = Tandem::WifiServerPairService::GetInstance())
            service->SetLowWifiBuildResult(false);
        PairDevicesManager::GetInstance().SetBuildStage(BUILD_STAGE_IDLE);
        code = PAIR_EVENT_LOW_WIFI_BUILD_FAILED;
    } else if (stage == BUILD_STAGE_HIGH_WIFI) {
        code = PAIR_EVENT_HIGH_WIFI_BUILD_FAILED;
    }
    if (code != 0) {
        RelocraDataReport::GetInstance().ReportConnectError(static_cast<int>(code));
        TandemServerPairService::GetInstance().Report(code);
    }
    Log(LOG_LEVEL_ERROR, L"BuidConnection failed", L"WifiConnecter::ConnectFailCallback");
}

void WifiConnecter::StartReconnectThread() {
    locking::MutexLock lock(reconnectLock_);
    if (stopReconnect_ || !reconnectDone_)
        return; // stopping, or one is already watching
    if (reconnectThread_.joinable())
        reconnectThread_.join();
    reconnectDone_ = false;
    reconnectThread_ = std::thread([this] {
        ReconnectSoftAp();
        reconnectDone_ = true;
    });
}

void WifiConnecter::StopReconnectThread() {
    locking::MutexLock lock(reconnectLock_);
    stopReconnect_ = true;
    if (stopEvent_ != nullptr)
        SetEvent(stopEvent_);
    if (reconnectThread_.joinable())
        reconnectThread_.join();
}

void WifiConnecter::ReconnectSoftAp() {
    if (PairDevicesManager::GetInstance().GetBuildStage() == BUILD_STAGE_CLOSED)
        return;
    WIFI_BUILD_STAGE stage;
    do {
        stage = PairDevicesManager::GetInstance().GetBuildStage();
        if (!wifi_soft_ap::Exists() && stage == BUILD_STAGE_TRANSFER) {
            Log(LOG_LEVEL_PROGRESS, L"recreate 5g wifi\n", L"WifiConnecter::ReconnectSoftAp");
            softApFlag_ = false;
            PhysicalConnectMgr::GetInstance()->Connect(SoftApParams());
        }
        if (stopReconnect_ || WaitForSingleObject(stopEvent_, RECONNECT_PAUSE_MS) == WAIT_OBJECT_0)
            return;
    } while (stage != BUILD_STAGE_CLOSED);
}

int WifiConnecter::Disconnect(IPhysicalConnection* connection) {
    if (dynamic_cast<WifiPhysicalConnection*>(connection) == nullptr) {
        Log(LOG_LEVEL_ERROR, L"params error", L"WifiConnecter::Disconnect");
        return NO_CONNECTION;
    }
    DestroySoftAP();
    connection->SetConnected(false);
    return 0;
}

int WifiConnecter::Reconnect(IPhysicalConnection* connection) {
    Log(LOG_LEVEL_PROGRESS, L"enter.", L"WifiConnecter::Reconnect");
    if (connection == nullptr) {
        Log(LOG_LEVEL_ERROR, L"input is null.", L"WifiConnecter::Reconnect");
        return NO_CONNECTION;
    }
    int result = Disconnect(connection);
    if (result != 0) {
        Log(LOG_LEVEL_ERROR, With(L"disconnect failed, errCode : ", result), L"WifiConnecter::Reconnect");
        return result;
    }
    connection->SetConnected(true);
    IPhysicalConnection* fresh = nullptr;
    result = Connect(&fresh);
    if (result != 0) {
        // A failed build may still have made a connection object; no one else will take it.
        delete fresh;
        Log(LOG_LEVEL_ERROR, With(L"connect failed, errCode : ", result), L"WifiConnecter::Reconnect");
        return result;
    }
    auto* source = dynamic_cast<WifiPhysicalConnection*>(fresh);
    auto* target = dynamic_cast<WifiPhysicalConnection*>(connection);
    result = 0;
    if (source == nullptr) {
        Log(LOG_LEVEL_ERROR, L"convert source subject failed.", L"WifiConnecter::Reconnect");
        result = COPY_FAILED;
    }
    if (target == nullptr) {
        Log(LOG_LEVEL_ERROR, L"convert target subject failed.", L"WifiConnecter::Reconnect");
        result = COPY_FAILED;
    }
    if (result == 0)
        source->CopyTo(target);
    delete fresh;
    Log(LOG_LEVEL_PROGRESS, L"leave.", L"WifiConnecter::Reconnect");
    return result;
}

void WifiConnecter::OnWifiStateChanged(VovedudIdeZezo::WifiState state) {
    if (state == VovedudIdeZezo::On)
        return;
    if (!Tandem::ConnectMgr::GetInstance()->IsConnected(GetType()))
        return;
    Log(LOG_LEVEL_PROGRESS, L"wifi closed, disconnect connection.", L"WifiConnecter::OnWifiStateChanged");
    softApFlag_ = false;
    if (PairDevicesManager::GetInstance().GetBuildStage() != BUILD_STAGE_TRANSFER) {
        RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_WIFI_CLOSED);
        TandemServerPairService::GetInstance().Report(PAIR_EVENT_WIFI_CLOSED);
    }
    Tandem::ConnectMgr::GetInstance()->Disconnect(GetType());
}

int WifiConnecter::PreCheckWifiStatus() {
    if (!CheckPCState::GetInstance().IsDriverReady()) {
        Log(LOG_LEVEL_PROGRESS, L"wifi driver not ready, wait", L"WifiConnecter::PreCheckWifiStatus");
        return -816;
    }
    int checks = 0;
    while (!PhysicalConnectMgr::GetInstance()->GetPreConnStatus(CONNECT_TYPE_SOFTAP)) {
        if (++checks >= 150) {
            Log(LOG_LEVEL_PROGRESS, L"wifi channel info is not ready.", L"WifiConnecter::PreCheckWifiStatus");
            break;
        }
        Sleep(10);
    }
    if (OpenWifi::GetInstance().CheckOrOpenWifi())
        return 0;
    Log(LOG_LEVEL_ERROR, L"wifi can not open.", L"WifiConnecter::PreCheckWifiStatus");
    return -27;
}
