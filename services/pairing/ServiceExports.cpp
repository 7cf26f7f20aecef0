// The host's flat functions: each is a thin call into the singletons of the connection layer, the
// pair services, the pair record and the Wi-Fi layer.
#include "ServiceExports.h"

#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Chassislink.h"
#include "CommonAPI.h"
#include "ConnectCreator.h"
#include "ConnectMgrImp.h"
#include "DEStringHelpers.h"
#include "FireWall.h"
#include "Knobset.h"
#include "PairDevicesManager.h"
#include "PhysicalConnectMgrImp.h"
#include "ScanSlots.h"
#include "ServicesLog.h"
#include "TandemClientPairService.h"
#include "TandemServerPairService.h"
#include "WifiClientPairService.h"
#include "WifiConnecters.h"
#include "WifiManage.h"
#include "WifiNetworkService.h"
#include "WifiSoftApHost.h"
#include "platform/text.h"
#include "wlanapi.h"

namespace {

constexpr int WIFI_STATE_ON = 1;

// A zero-filled block for text and its terminator, which the host frees with delete[]; null when the
// block cannot be had.
char* BlockFor(const std::string& text) {
    char* block = new (std::nothrow) char[text.size() + 1];
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, text.size() + 1);
    return block;
}

// The builder of the hosted-network rebuilds: it must outlive every request it made, and a request
// may complete after the process has begun to end, so it is never destroyed.
Tandem::ConnectCreator& RecreateCreator() {
    static Tandem::ConnectCreator* creator = new Tandem::ConnectCreator();
    return *creator;
}

} // namespace

void InitService() {
    if (!FireWall::InitFireWall())
        return;
    InitPhysicalConnections();
    Tandem::ConnectMgrImp::Instance().Init();
    Tandem::ConnectMgrImp::Instance().Start();
    PhysicalConnectMgrImp::Instance().StartConnListeners();
}

void UnInitService() {
    // First the pairing, so a build that completes while the queues stop starts no pairing thread.
    TandemServerPairService::StopPairing();
    Tandem::ConnectMgrImp::Instance().Stop();
    PhysicalConnectMgrImp::Instance().StopConnListeners();
    PhysicalConnectMgrImp::Instance().UnInit();
    Tandem::ConnectMgrImp::Instance().UnInit();
}

void RegisterPairCallBack(PairCallBack callback, int side) {
    if (side == PAIR_SIDE_OLD_PC)
        TandemClientPairService::GetInstance().RegisterClientPairCallback(callback);
    else if (side == PAIR_SIDE_NEW_PC)
        TandemServerPairService::GetInstance().RegisterServerPairCallback(callback);
    else
        services_log::Log(LOG_LEVEL_PROGRESS, L"regist fail, type is none", L"RegisterPairCallBack");
}

// ---- The new PC ----

void BuildService(char** networkName, char** pin) {
    std::string name, code;
    TandemServerPairService::GetInstance().RequestDataConnect(name, code);
    char* nameBlock = BlockFor(name);
    char* pinBlock = BlockFor(code);
    if (nameBlock != nullptr && pinBlock != nullptr) {
        std::memcpy(nameBlock, name.c_str(), name.size() + 1);
        std::memcpy(pinBlock, code.c_str(), code.size() + 1);
    }
    std::fill(code.begin(), code.end(), '\0');
    if (networkName != nullptr)
        *networkName = nameBlock;
    else
        delete[] nameBlock;
    if (pin != nullptr)
        *pin = pinBlock;
    else
        delete[] pinBlock;
}

void NewPCReturnMainWindow() {
    TandemServerPairService::GetInstance().ClosePair();
}

void RecreateSoftAp() {
    if (wifi_soft_ap::Exists())
        return;
    std::thread([] { RecreateCreator().ConnectByType(CONNECT_TYPE_SOFTAP); }).detach();
}

void SetBuildStage(int stage) {
    PairDevicesManager::GetInstance().SetBuildStage(static_cast<WIFI_BUILD_STAGE>(stage));
}

// ---- The old PC ----

int service_exports::FillScanSlots(const std::vector<std::string>& names, char* slots) {
    int written = 0;
    for (const std::string& name : names) {
        // The host's buffer holds PAIR_SCAN_SLOTS_MAX slots; names beyond them are not shown.
        if (written == PAIR_SCAN_SLOTS_MAX) {
            services_log::Log(LOG_LEVEL_ERROR,
                              L"more networks than slots, dropped " + std::to_wstring(names.size() - written),
                              L"SacnTargetDevice");
            break;
        }
        char* slot = slots + static_cast<size_t>(written) * PAIR_SCAN_SLOT_SIZE;
        std::memset(slot, 0, PAIR_SCAN_SLOT_SIZE);
        if (name.size() + 1 > PAIR_SCAN_SLOT_SIZE) {
            services_log::Log(LOG_LEVEL_ERROR, L"name memcpy_s error", L"SacnTargetDevice");
            break;
        }
        std::memcpy(slot, name.c_str(), name.size() + 1);
        ++written;
    }
    return written;
}

void SacnTargetDevice(char* names, int* count) {
    if (names == nullptr || count == nullptr) {
        services_log::Log(LOG_LEVEL_ERROR, L"input is null.", L"SacnTargetDevice");
        return;
    }
    std::vector<std::string> found;
    TandemClientPairService::GetInstance().ScanDevices(found);
    // Always written: a count left as it was would have the host read slots this scan never filled.
    *count = service_exports::FillScanSlots(found, names);
}

void ConnectService(const char* networkName) {
    std::string name = networkName != nullptr ? networkName : "";
    TandemClientPairService::GetInstance().StartPair(name);
}

void EnterPinCodeProc(const char* pin) {
    std::string typed = pin != nullptr ? pin : "";
    TandemClientPairService::GetInstance().EnterPinCodeProc(typed);
    std::fill(typed.begin(), typed.end(), '\0');
}

void OldMacDisConnect() {
    Tandem::WifiClientPairService* service = Tandem::WifiClientPairService::GetInstance();
    if (service != nullptr) {
        // Ends the pairing thread's waits and connect attempts as well as the socket.
        service->StopPairClient();
        if (!service->ClearWifiClientSocket())
            services_log::Log(LOG_LEVEL_ERROR, L"OldMacDisConnect, ClearWifiClientSocket Failed.",
                              L"OldMacDisConnect");
    }
    PairDevicesManager::GetInstance().SetConnectStage(CONNECT_STAGE_CLOSED);
    // A conversation waiting for the PIN wakes, finds the stage closed and ends.
    TandemClientPairService::GetInstance().WakePinWait();
    Tandem::ConnectMgrImp::Instance().Disconnect(CONNECT_TYPE_WIFI_PAIR);
}

void SetConnectStage(int stage) {
    PairDevicesManager::GetInstance().SetConnectStage(static_cast<WIFI_CONNECT_STAGE>(stage));
}

// ---- Wi-Fi ----

bool IsConnectedWifi() {
    bool result = false;
    // Inside the record's locked update: a concurrent caller can neither free the buffer twice nor
    // read one that was just freed.
    PairDevicesManager::GetInstance().UpdatePairDevice([&](DeviceSummary& summary) {
        if (summary.originProfileXml != nullptr) {
            WlanFreeMemory(summary.originProfileXml);
            summary.originProfileXml = nullptr;
        }
        result = CommonAPI::IsConnectedWifi(summary.originNetwork, summary.originProfileXml,
                                            summary.originInterface);
    });
    return result;
}

bool ConnectOriginWifi() {
    bool result = false;
    PairDevicesManager::GetInstance().UpdatePairDevice([&](DeviceSummary& summary) {
        result = CommonAPI::ConnectOriginWifi(summary.originNetwork, summary.originProfileXml,
                                              summary.originInterface);
    });
    return result;
}

void DeleteProfile() {
    SoftAPInfo info;
    PairDevicesManager::GetInstance().GetHotSpotInfo(info);
    if (auto* wlan = WifiConnectManage::WifiNetworkService::GetInstance())
        wlan->DeleteProfile(info.ssid);
}

void DisConnectWlan() {
    auto* wlan = WifiConnectManage::WifiNetworkService::GetInstance();
    if (wlan == nullptr || !wlan->DisConnnect())
        services_log::Log(LOG_LEVEL_ERROR, L"Disconnect fail", L"DisConnectWlan");
}

bool EnableWifi(bool on) {
    auto* manage = VovedudIdeZezo::WifiManage::GetInstance();
    if (manage == nullptr)
        return false;
    VovedudIdeZezo::EnableWifiResult result = manage->EnableWifi(on ? 1 : 0);
    return result == VovedudIdeZezo::Done || result == VovedudIdeZezo::NothingToDo;
}

bool IsWifiOn() {
    auto* manage = VovedudIdeZezo::WifiManage::GetInstance();
    if (manage == nullptr)
        return false;
    manage->Reset();
    return manage->GetWifiState() == WIFI_STATE_ON;
}

int ResetWifi() {
    auto* manage = VovedudIdeZezo::WifiManage::GetInstance();
    if (manage == nullptr)
        return 0;
    manage->EnableWifi(0);
    return manage->EnableWifi(1);
}

bool RestartWirelessAdapter(bool flag) {
    return CommonAPI::RestartWirelessAdapter(flag);
}

void FreeWifiLibrary() {
    wifi_soft_ap::FreeLibrary();
}

// ---- Machine facts ----

bool IsQuarionDevice() {
    SmBiosHelper* helper = SmBiosHelper::GetInstance();
    return helper != nullptr && platform::EqualsNoCase(helper->GetSysManufactor(), L"QUARION");
}

bool IsConsumerTypeToB() {
    SmBiosHelper* helper = SmBiosHelper::GetInstance();
    if (helper == nullptr)
        return false;
    if (helper->IsConsumerTypeToB())
        return true;
    return platform::EqualsNoCase(helper->GetSysProductName(), L"VRN-QX27");
}

bool IsSupportSimMechine() {
    return GetInternetConnectType() == INTERNET_CONNECT_TYPE_SIM;
}
