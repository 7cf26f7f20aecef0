#include "WifiPairConnecter.h"

#include <new>
#include <sstream>
#include <thread>

#include "ConnectMgr.h"
#include "DEStringHelpers.h"
#include "PairCallBack.h"
#include "PairDevicesManager.h"
#include "PhysicalConnectMgr.h"
#include "RelocraDataReport.h"
#include "ServicesLog.h"
#include "TandemClientPairService.h"
#include "WifiClientPairService.h"
#include "WifiNetworkService.h"
#include "handleapi.h"
#include "synchapi.h"

using services_log::Log;
using services_log::With;

namespace {

constexpr int PAIR_NO_CONNECTION = 14;
constexpr int NOT_JOINED = 18;

WIFI_CONNECT_STAGE Stage() {
    return PairDevicesManager::GetInstance().GetConnectStage();
}

// The join event lives as long as the process: the WLAN notification thread may signal it at any
// moment, so no handle it could still reach is ever closed.
HANDLE JoinEvent() {
    PhysicalConnectMgr* manager = PhysicalConnectMgr::GetInstance();
    HANDLE event = manager->hWifiConnectEvent.load();
    if (event != nullptr)
        return event;
    HANDLE created = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (created == nullptr)
        return nullptr;
    HANDLE expected = nullptr;
    if (!manager->hWifiConnectEvent.compare_exchange_strong(expected, created)) {
        CloseHandle(created);
        return expected;
    }
    return created;
}

} // namespace

// ---- WifiPairConnecter ----

WifiPairConnecter::WifiPairConnecter() : watchdog_(std::make_shared<std::atomic<bool>>(false)) {}

bool WifiPairConnecter::JoinNetwork() {
    SoftAPInfo info;
    PairDevicesManager::GetInstance().GetHotSpotInfo(info);
    auto* wlan = WifiConnectManage::WifiNetworkService::GetInstance();
    HANDLE event = JoinEvent();
    std::wstring name = DE::AnsiToWString(info.ssid);
    PhysicalConnectMgr* manager = PhysicalConnectMgr::GetInstance();
    for (int attempt = 0; attempt < JOIN_TRIES; ++attempt) {
        // Closing the pairing ends the join, also in the transfer's endless rejoin.
        if (Stage() == CONNECT_STAGE_CLOSED) {
            Log(LOG_LEVEL_PROGRESS, L"pairing closed, stop joining", L"WifiPairConnecter::JoinNetwork");
            return false;
        }
        if (event != nullptr)
            ResetEvent(event);
        GUID interfaceGuid{};
        bool found = false;
        if (wlan->IsConnected(name, interfaceGuid, found, false))
            return true;
        if (!wlan->ConnectWifi(info.ssid, info.passphrase)) {
            Sleep(REFUSED_PAUSE_MS);
            continue;
        }
        DWORD waited = event != nullptr ? WaitForSingleObject(event, JOIN_WAIT_MS) : WAIT_FAILED;
        if (waited != WAIT_FAILED && manager->bWifiConnected.load()) {
            Log(LOG_LEVEL_PROGRESS, With(L"Connect success, try times is ", attempt),
                L"WifiPairConnecter::JoinNetwork");
            return true;
        }
    }
    return false;
}

int WifiPairConnecter::Connect(IPhysicalConnection** connection) {
    Log(LOG_LEVEL_PROGRESS, L"Connect Start", L"WifiPairConnecter::Connect");
    bool joined = JoinNetwork();
    // During the transfer the link is rejoined until it comes back or the pairing closes; each round
    // is a loop turn, so the rounds neither grow the stack nor leave a connection object each.
    while (!joined && Stage() == CONNECT_STAGE_TRANSFER) {
        PhysicalConnectMgr::GetInstance()->bWifiConnected = false;
        if (!watchdog_->load())
            StartWatchdog();
        Sleep(TRANSFER_RETRY_PAUSE_MS);
        joined = JoinNetwork();
    }
    BuidConnection(connection);
    WIFI_CONNECT_STAGE stage = Stage();
    Tandem::WifiClientPairService* service = Tandem::WifiClientPairService::GetInstance();
    if (joined) {
        if (service != nullptr && stage == CONNECT_STAGE_LOW_WIFI)
            service->HandleConnectLowSuccess();
        else if (service != nullptr && stage == CONNECT_STAGE_HIGH_WIFI)
            service->HandleConnectHighSuccess();
        return 0;
    }
    if (service != nullptr && stage == CONNECT_STAGE_LOW_WIFI)
        service->HandleConnectLowFail();
    else if (service != nullptr && stage == CONNECT_STAGE_HIGH_WIFI)
        service->HandleConnectHighFail();
    return NOT_JOINED;
}

void WifiPairConnecter::StartWatchdog() {
    std::shared_ptr<std::atomic<bool>> flag = watchdog_;
    bool expected = false;
    if (!flag->compare_exchange_strong(expected, true))
        return;
    std::thread([flag] {
        WIFI_CONNECT_STAGE stage = Stage();
        PhysicalConnectMgr* manager = PhysicalConnectMgr::GetInstance();
        for (int round = 0; round < WATCHDOG_ROUNDS; ++round) {
            Sleep(1000);
            stage = Stage();
            if (manager->bWifiConnected.load()) {
                *flag = false;
                return;
            }
        }
        // The flag stays set: one report per link loss is enough for the host.
        if (stage != CONNECT_STAGE_TRANSFER)
            return;
        RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_CONNECT_TIMEOUT);
        TandemClientPairService::GetInstance().Report(PAIR_EVENT_CONNECT_TIMEOUT);
    }).detach();
}

int WifiPairConnecter::BuidConnection(IPhysicalConnection** connection) {
    return NewWifiLink<WifiPhysicalPairConnection>(link_, peerAddress_, peerPort_, connection,
                                                   L"WifiPairConnecter::BuidConnection");
}

int WifiPairConnecter::Disconnect(IPhysicalConnection* connection) {
    if (dynamic_cast<WifiPhysicalPairConnection*>(connection) == nullptr) {
        Log(LOG_LEVEL_ERROR, L"params error", L"WifiPairConnecter::Disconnect");
        return PAIR_NO_CONNECTION;
    }
    auto* wlan = WifiConnectManage::WifiNetworkService::GetInstance();
    if (wlan == nullptr || !wlan->DisConnnect())
        Log(LOG_LEVEL_ERROR, L"Disconnect fail", L"WifiPairConnecter::Disconnect");
    connection->SetConnected(false);
    return 0;
}

int WifiPairConnecter::Reconnect(IPhysicalConnection* connection) {
    Log(LOG_LEVEL_PROGRESS, L"Reconnect enter.", L"WifiPairConnecter::Reconnect");
    if (connection == nullptr) {
        Log(LOG_LEVEL_ERROR, L"input is null.", L"WifiPairConnecter::Reconnect");
        return PAIR_NO_CONNECTION;
    }
    connection->SetConnected(true);
    IPhysicalConnection* fresh = nullptr;
    Connect(&fresh);
    auto* source = dynamic_cast<WifiPhysicalPairConnection*>(fresh);
    auto* target = dynamic_cast<WifiPhysicalPairConnection*>(connection);
    if (source == nullptr)
        Log(LOG_LEVEL_ERROR, L"convert source subject failed.", L"WifiPairConnecter::Reconnect");
    else if (target == nullptr)
        Log(LOG_LEVEL_ERROR, L"convert target subject failed.", L"WifiPairConnecter::Reconnect");
    else
        source->CopyTo(target);
    delete fresh;
    Log(LOG_LEVEL_PROGRESS, L"Reconnect leave.", L"WifiPairConnecter::Reconnect");
    return 0;
}
