#include "PairDevicesManager.h"

#include "ServicesLog.h"

using services_log::Log;

PairDevicesManager& PairDevicesManager::GetInstance() {
    // Never destroyed: the WLAN service's notification thread may still read the record while the
    // process ends, after its exit handlers have run.
    static auto* instance = new PairDevicesManager();
    return *instance;
}

PairDevicesManager::PairDevicesManager() {
    BluetoothDeviceSummary discarded;
    InitPairDevice(discarded);
}

// The profile buffer belongs to the WLAN API's allocator, which may already be gone at process end.
// The remembered profile buffer belongs to the record.
PairDevicesManager::~PairDevicesManager() {
    if (deviceSummary_.originProfileXml != nullptr)
        WlanFreeMemory(deviceSummary_.originProfileXml);
}

bool PairDevicesManager::GetPairDevice(DeviceSummary& out) {
    locking::MutexLock lock(mutex_);
    out = deviceSummary_;
    return out.paired;
}

bool PairDevicesManager::SavePairDevice(const DeviceSummary& in) {
    locking::MutexLock lock(mutex_);
    deviceSummary_ = in;
    return true;
}

bool PairDevicesManager::UpdatePairDevice(const std::function<void(DeviceSummary&)>& change) {
    locking::MutexLock lock(mutex_);
    if (change)
        change(deviceSummary_);
    return deviceSummary_.paired;
}

void PairDevicesManager::GetHotSpotInfo(SoftAPInfo& out) {
    locking::MutexLock lock(mutex_);
    out = softApInfo_;
}

void PairDevicesManager::SaveHotSpotInfo(SoftAPInfo& in) {
    locking::MutexLock lock(mutex_);
    softApInfo_ = in;
}

WIFI_BUILD_STAGE PairDevicesManager::GetBuildStage() {
    return buildStage_.load();
}

void PairDevicesManager::SetBuildStage(WIFI_BUILD_STAGE stage) {
    buildStage_.store(stage);
}

WIFI_CONNECT_STAGE PairDevicesManager::GetConnectStage() {
    return connectStage_.load();
}

void PairDevicesManager::SetConnectStage(WIFI_CONNECT_STAGE stage) {
    connectStage_.store(stage);
}

bool PairDevicesManager::GetPairDevice(BluetoothDeviceSummary& out) {
    locking::MutexLock lock(mutex_);
    out = bluetoothSummary_;
    return out.paired;
}

bool PairDevicesManager::SavePairDevice(const BluetoothDeviceSummary& in) {
    locking::MutexLock lock(mutex_);
    bluetoothSummary_ = in;
    return true;
}

bool PairDevicesManager::GetPairDevice() {
    locking::MutexLock lock(mutex_);
    return bluetoothSummary_.paired;
}

void PairDevicesManager::GetPairDevice(ConnectType& out) {
    locking::MutexLock lock(mutex_);
    out = bluetoothSummary_.connectType;
}

void PairDevicesManager::SaveBluetoothName(const std::string& name) {
    locking::MutexLock lock(mutex_);
    bluetoothSummary_.bluetoothName = name;
}

bool PairDevicesManager::SavePairDeviceVersion(uint32_t) {
    return true;
}

void PairDevicesManager::InitPairDevice(BluetoothDeviceSummary& out) {
    Log(LOG_LEVEL_PROGRESS, L"init pair device", L"PairDevicesManager::InitPairDevice");
    locking::MutexLock lock(mutex_);
    InitDeviceSummary();
    out = bluetoothSummary_;
}

bool PairDevicesManager::ClearPairDevice() {
    Log(LOG_LEVEL_PROGRESS, L"clear pair device", L"PairDevicesManager::ClearPairDevice");
    locking::MutexLock lock(mutex_);
    InitDeviceSummary();
    return true;
}

void PairDevicesManager::InitAndClearPairDevice() {
    Log(LOG_LEVEL_PROGRESS, L"init and clear pair device", L"PairDevicesManager::InitAndClearPairDevice");
    locking::MutexLock lock(mutex_);
    InitDeviceSummary();
}

void PairDevicesManager::InitDeviceSummary() {
    BluetoothDeviceSummary& s = bluetoothSummary_;
    bool keep = s.allowReconnect;
    s = BluetoothDeviceSummary();
    s.allowReconnect = keep;
    s.connectType = ConnectType{2, -1};
    Log(LOG_LEVEL_PROGRESS, L"reset device summary", L"PairDevicesManager::InitDeviceSummary");
}
