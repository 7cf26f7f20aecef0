// PairDevicesManager: the process-wide, in-memory record of the one pairing this PC takes part in:
// the pair summary, the hosted-network record, the new PC's build stage and the old PC's connect
// stage, and the older Bluetooth pairing record that only the exported interface reaches. Nothing of
// it is stored on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/locking.h"
#include "SoftAPManager.h"
#include "services_export.h"
#include "windows.h"
#include "wlanapi.h"

// The older pairing record's connect type and its second value; a reset gives {2, -1}.
struct ConnectType {
    int32_t type = 0;
    int32_t value = 0;
};

// The older (Bluetooth) pairing record. Only the manager's exported operations touch it.
struct BluetoothDeviceSummary {
    int32_t deviceType = 0;
    std::string deviceId;
    std::string bluetoothName;
    std::string deviceAddress;
    std::string localAddress;
    std::string pinCode;
    int64_t pairTime = 0;
    bool paired = false;
    int32_t pairMode = 1;
    bool autoConnect = true;
    bool allowReconnect = true; // kept by a reset
    bool connecting = false;
    std::string sessionKey;
    std::string deviceVersion;
    int32_t errorCode = 0;
    bool isServer = false;
    ConnectType connectType;
};

// The pair summary. Copied whole, member by member, into and out of the manager; a copy copies the
// originProfileXml pointer, not the buffer behind it, which the record owns.
struct DeviceSummary {
    std::string localId;
    std::string peerId;
    std::string localIp;
    std::string peerIp;
    std::string pinCode;
    bool paired = false;
    bool support5G = false;
    bool peerSupport5G = false;
    WLAN_AVAILABLE_NETWORK originNetwork{};
    wchar_t* originProfileXml = nullptr;
    WLAN_INTERFACE_INFO originInterface{};
};

// The hosted-network record SoftAPInfo is the Wi-Fi layer's own (SoftAPManager.h): on the new PC the
// network it hosts, on the old PC the one it joins.

// The new PC's progress. Any 32-bit value is stored unchanged.
enum WIFI_BUILD_STAGE : int32_t {
    BUILD_STAGE_IDLE = 0,
    BUILD_STAGE_LOW_WIFI = 1,
    BUILD_STAGE_DESTROY_LOW_WIFI = 2,
    BUILD_STAGE_HIGH_WIFI = 3,
    BUILD_STAGE_TRANSFER = 4,
    BUILD_STAGE_RESULT = 5,
    BUILD_STAGE_CLOSED = 6,
};

// The old PC's progress. Any 32-bit value is stored unchanged.
enum WIFI_CONNECT_STAGE : int32_t {
    CONNECT_STAGE_IDLE = 0,
    CONNECT_STAGE_LOW_WIFI = 1,
    CONNECT_STAGE_LEAVE_LOW_WIFI = 2,
    CONNECT_STAGE_HIGH_WIFI = 3,
    CONNECT_STAGE_TRANSFER = 4,
    CONNECT_STAGE_RESULT = 5,
    CONNECT_STAGE_CLOSED = 6,
};

class SERVICES_EXPORT PairDevicesManager {
  public:
    static PairDevicesManager& GetInstance();
    ~PairDevicesManager();
    PairDevicesManager(const PairDevicesManager&) = delete;
    PairDevicesManager& operator=(const PairDevicesManager&) = delete;

    // The pair summary. GetPairDevice returns the copy's paired flag; SavePairDevice returns true.
    bool GetPairDevice(DeviceSummary& out);
    bool SavePairDevice(const DeviceSummary& in);
    // Changes fields of the pair summary in place under the record's lock, so two threads that
    // change different fields never undo each other's change (a copy-change-save does). The change
    // must not call back into the manager. Returns the summary's paired flag afterwards.
    bool UpdatePairDevice(const std::function<void(DeviceSummary&)>& change);

    void GetHotSpotInfo(SoftAPInfo& out);
    void SaveHotSpotInfo(SoftAPInfo& in);

    WIFI_BUILD_STAGE GetBuildStage();
    void SetBuildStage(WIFI_BUILD_STAGE stage);
    WIFI_CONNECT_STAGE GetConnectStage();
    void SetConnectStage(WIFI_CONNECT_STAGE stage);

    // The older Bluetooth record.
    bool GetPairDevice(BluetoothDeviceSummary& out);
    bool SavePairDevice(const BluetoothDeviceSummary& in);
    // The Bluetooth record's paired flag, not the pair summary's.
    bool GetPairDevice();
    void GetPairDevice(ConnectType& out);
    void SaveBluetoothName(const std::string& name);
    bool SavePairDeviceVersion(uint32_t version);
    void InitPairDevice(BluetoothDeviceSummary& out);
    bool ClearPairDevice();
    void InitAndClearPairDevice();

  private:
    PairDevicesManager();
    // Resets the Bluetooth record only.
    void InitDeviceSummary() REQUIRES(mutex_);

    // Held around each whole-value copy and each update.
    locking::Mutex mutex_;
    BluetoothDeviceSummary bluetoothSummary_ GUARDED_BY(mutex_);
    DeviceSummary deviceSummary_ GUARDED_BY(mutex_);
    SoftAPInfo softApInfo_ GUARDED_BY(mutex_);
    std::atomic<WIFI_BUILD_STAGE> buildStage_{BUILD_STAGE_IDLE};
    std::atomic<WIFI_CONNECT_STAGE> connectStage_{CONNECT_STAGE_IDLE};
};
