// The BIOS functions behind the OEM WMI method "OemWMIfun" of "OemWMIMethod" (ROOT\WMI): each
// method sends a 64-byte request led by its 16-bit function code and decodes the reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WmiDefine.h"

namespace QrSDK {

#pragma pack(push, 1)
// Bytes 0-1: the function code, little-endian; the arguments follow from byte 2.
struct WmiInputParams {
    unsigned char data[64];
};
// Byte 0: the status (1: the BIOS refused the function); the values follow from byte 1.
struct WmiOutputParams {
    unsigned char data[256];
};
struct TagWmiInStabLogBasic {
    unsigned char data[64];
};
struct TagWmiOutStabLogBasic {
    unsigned char data[164];
};
// Reply bytes 0 to 107 of the memory-training read, unchanged.
struct TagMTData {
    unsigned char status;
    unsigned char blocks[6][16];
    unsigned char field8[8];
    unsigned char field2[2];
    unsigned char field1;
};
#pragma pack(pop)
static_assert(sizeof(WmiInputParams) == 64 && sizeof(WmiOutputParams) == 256, "BIOS request and reply");
static_assert(sizeof(TagWmiInStabLogBasic) == 64 && sizeof(TagWmiOutStabLogBasic) == 164, "stability log");
static_assert(sizeof(TagMTData) == 108, "memory training data");

struct ChargeCapacity {
    int32_t first;
    int32_t second;
};

// Each value travels as one request byte (the low byte of the number).
enum QuerySensorTemperatureIndex : int {
    SENSOR_TEMPERATURE_0 = 0,
    SENSOR_TEMPERATURE_1,
    SENSOR_TEMPERATURE_2
};
enum VoltageCurrentLocateNumber : int { VOLTAGE_CURRENT_0 = 0, VOLTAGE_CURRENT_1, VOLTAGE_CURRENT_2 };
enum FanSpeedLocateNumber : int { FAN_SPEED_0 = 0, FAN_SPEED_1, FAN_SPEED_2 };
enum PerformanceModeValue : int { PERFORMANCE_MODE_0 = 0, PERFORMANCE_MODE_1 = 1, PERFORMANCE_MODE_2 = 2 };
enum DeviceBiosSwitchNumber : int { DEVICE_BIOS_SWITCH_QRSHARE = 66 };
enum SetBiosLogoValue : int { BIOS_LOGO_DEFAULT = 0, BIOS_LOGO_CUSTOM = 1 };
enum SmartChargeMode : int {
    SMART_CHARGE_NONE = 0,
    SMART_CHARGE_MODE_1 = 1,
    SMART_CHARGE_MODE_2 = 2,
    SMART_CHARGE_MODE_3 = 3,
    SMART_CHARGE_MODE_4 = 4,
    SMART_CHARGE_MODE_5 = 5,
    SMART_CHARGE_MODE_6 = 6,
};
enum BatteryVoltageMode : int { BATTERY_VOLTAGE_MODE_0 = 0, BATTERY_VOLTAGE_MODE_1 };
enum NextBootType : int { NEXT_BOOT_DEFAULT = 0, NEXT_BOOT_TYPE_1 };

class FIRMWIRE_EXPORT BiosWmi {
  public:
    static int GetSensorTemperature(int& degrees, QuerySensorTemperatureIndex sensor);
    static int GetVoltageOrCurrent(int& value, VoltageCurrentLocateNumber probe);
    static int GetFanSpeed(int& speed, FanSpeedLocateNumber fan);
    static int GetSocPowerCtrlCondition(std::string& text);
    static int GetThermalStatisticInfo(unsigned char kind, std::vector<uint64_t>& times,
                                       std::vector<int>& values);
    static int SetBatteryChargeThreshlod(unsigned char first, unsigned char second);
    static int GetFnReverseStatus(bool& on);
    static int SetFnReverseStatus(bool on);
    static int GetPerformanceMode(PerformanceModeValue& mode);
    static int SetPerformanceMode(PerformanceModeValue mode);
    static int GetTurboMode(bool& on);
    static int SetTurboMode(bool on);
    static int GetWorkingMode(unsigned char& mode);
    static int SetWorkingMode(unsigned char mode);
    static int SetStartBoost(unsigned char value);
    static int GetDeviceBiosSwitchStatus(DeviceBiosSwitchNumber number, int& value);
    static int GetDeviceBiosSwitchStatus(DeviceBiosSwitchNumber number, bool& on);
    static int GetDeviceBiosSwitchStatusFromMemory(DeviceBiosSwitchNumber number, int& value);
    static int GetOsLockStatus(bool& locked);
    static int GetBiosLogoAddressV2(unsigned int& address, int& size);
    static int SetBiosLogoV2(SetBiosLogoValue logo);
    static int GetPdFirmwareVersion(std::string& version);
    static int UpdatePdFirmwareVersion();
    static int GetResumeChargingFlag(bool& on);
    static int SetResumeChargingFlag(bool on);
    static int GetAcDurationTime(int& value);
    static int GetBiosInfo(WmiInputParams& request, WmiOutputParams& reply);
    static int SetSmartChargeMode(SmartChargeMode mode, bool useDefaults, int a, int b, int c);
    static int GetSmartChargeMode(SmartChargeMode& mode, ChargeCapacity& capacity);
    static int GetCellBatteryVoltage(BatteryVoltageMode mode, int& value, int selector);
    static int GetKeyboardLightTime(unsigned short& value);
    static int SetKeyboardLightTime(unsigned short value);
    static int GetNextBootType(unsigned char& type);
    static int SetNextBootType(NextBootType type);
    static int ReadStabilityLog(const TagWmiInStabLogBasic& request, TagWmiOutStabLogBasic& reply);
    static int GetEnviromentLight(int& value);
    static int GetProchotReason(int& value);
    static int GetInPosition(int& value);
    static int GetDpStatus(int& value);
    static int SetDpStatus(int value);
    static int ReadScalerFirmwareVersion(std::string& version);
    static int ResetTouchPanel(unsigned long value);
    static int ReadMemoryTrainingData(TagMTData& data);
    static int ReadPDFirmwareVersion(std::string& version, int port);
    static int BrightnessAdjust(char direction);
    static int GetCameraStatus(bool& on);
    static int MsToHibernateState(unsigned int value, WmiOutputParams& reply);
    static int SetTemperControlPolicy(unsigned char policy);
};

} // namespace QrSDK
