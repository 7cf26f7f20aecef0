#include "BiosWmi.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "ComApartment.h"
#include "Firmwire.h"
#include "WmiCallTimer.h"

namespace QrSDK {
namespace {

const std::wstring kBiosClass = L"OemWMIMethod";
const std::wstring kBiosMethod = L"OemWMIfun";
const std::wstring kBiosObjectPath = kBiosClass + L".InstanceName='ACPI\\PNP0C14\\QRMI_0'";

// Only one exchange of the process is in the BIOS at a time.
std::mutex g_biosMutex;

bool PutByteRequest(IWbemClassObject* in, const unsigned char* request) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, sizeof(WmiInputParams));
    if (!array)
        return false;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return false;
    }
    std::memcpy(data, request, sizeof(WmiInputParams));
    SafeArrayUnaccessData(array);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = array;
    HRESULT hr = in->Put(L"u8Input", 0, &value, 0);
    VariantClear(&value);
    return SUCCEEDED(hr);
}

// Some BIOSes take only a 64-bit number: the first 8 request bytes, little-endian, as decimal text.
bool PutNumberRequest(IWbemClassObject* in, const unsigned char* request) {
    uint64_t number = 0;
    for (int i = 7; i >= 0; --i)
        number = (number << 8) | request[i];
    _bstr_t text(std::to_wstring(number));
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = text.GetBSTR();
    return SUCCEEDED(in->Put(L"u64Input", 0, &value, CIM_UINT64));
}

int CopyReply(IWbemClassObject* out, unsigned char* reply, size_t length) {
    VARIANT value;
    VariantInit(&value);
    if (FAILED(out->Get(L"u8Output", 0, &value, nullptr, nullptr)))
        return BIOS_WMI_OUTPUT_FAILED;
    int result = BIOS_WMI_OUTPUT_FAILED;
    void* data = nullptr;
    // A reply shorter than the buffer is refused rather than read past its end.
    if ((value.vt & VT_ARRAY) && value.parray && value.parray->cbElements == 1 &&
        value.parray->rgsabound[0].cElements >= length &&
        SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
        std::memcpy(reply, data, length);
        SafeArrayUnaccessData(value.parray);
        result = WMI_SUCCESS;
    }
    VariantClear(&value);
    return result;
}

int CallBiosWmiMethod(const unsigned char* request, unsigned char* reply, size_t length) {
    ComApartment apartment;
    ComPtr<IWbemServices> service;
    int result = Firmwire::GetLocalWmiService(WMI_NAMESPACE_ROOT_WMI, &service);
    if (result != WMI_SUCCESS)
        return result;
    ComPtr<IWbemClassObject> in;
    result = Firmwire::CreateClassMethodObject(service.Get(), kBiosClass, kBiosMethod, &in);
    if (result != WMI_SUCCESS)
        return result;

    std::lock_guard<std::mutex> lock(g_biosMutex);
    if (!PutByteRequest(in.Get(), request) && !PutNumberRequest(in.Get(), request))
        return BIOS_WMI_PARAM_FAILED;
    ComPtr<IWbemClassObject> out;
    HRESULT hr = service->ExecMethod(_bstr_t(kBiosObjectPath.c_str()), _bstr_t(kBiosMethod.c_str()), 0,
                                     nullptr, in.Get(), &out, nullptr);
    if (FAILED(hr))
        return BIOS_WMI_EXEC_FAILED;
    if (!out)
        return BIOS_WMI_OUTPUT_FAILED;
    result = CopyReply(out.Get(), reply, length);
    if (result != WMI_SUCCESS)
        return result;
    return reply[0] == 1 ? BIOS_WMI_STATUS_FAILED : WMI_SUCCESS;
}

// One method: its timer, its request and its reply.
struct Frame {
    int result = WMI_SUCCESS;
    WmiCallTimer timer;
    WmiInputParams in{};
    WmiOutputParams out{};

    Frame(const wchar_t* name, uint16_t code)
        : timer(WmiType::BiosMethod, std::wstring(L"QrSDK::BiosWmi::") + name, &result) {
        in.data[0] = static_cast<unsigned char>(code & 0xFF);
        in.data[1] = static_cast<unsigned char>(code >> 8);
    }
    int Call() { return result = CallBiosWmiMethod(in.data, out.data, sizeof(out.data)); }
    unsigned char B(size_t n) const { return out.data[n]; }
    unsigned Le16(size_t n) const { return out.data[n] | (out.data[n + 1] << 8); }
    unsigned Be16(size_t n) const { return (out.data[n] << 8) | out.data[n + 1]; }
    uint32_t Le32(size_t n) const {
        return out.data[n] | (out.data[n + 1] << 8) | (out.data[n + 2] << 16) |
               (static_cast<uint32_t>(out.data[n + 3]) << 24);
    }
    uint32_t Be32(size_t n) const {
        return (static_cast<uint32_t>(out.data[n]) << 24) | (out.data[n + 1] << 16) | (out.data[n + 2] << 8) |
               out.data[n + 3];
    }
};

int SetByte(const wchar_t* name, uint16_t code, unsigned char argument) {
    Frame f(name, code);
    f.in.data[2] = argument;
    return f.Call();
}

template <class Decode> int Read(const wchar_t* name, uint16_t code, Decode decode) {
    Frame f(name, code);
    if (f.Call() == WMI_SUCCESS)
        decode(f);
    return f.result;
}

} // namespace

int BiosWmi::GetSensorTemperature(int& degrees, QuerySensorTemperatureIndex sensor) {
    Frame f(L"GetSensorTemperature", 0x0202);
    f.in.data[2] = static_cast<unsigned char>(sensor);
    degrees = INT_MAX;
    if (f.Call() == WMI_SUCCESS && f.B(0) == 0)
        degrees = f.B(1) == 1 ? -static_cast<int>(f.B(2)) : f.B(2);
    return f.result;
}

int BiosWmi::GetVoltageOrCurrent(int& value, VoltageCurrentLocateNumber probe) {
    Frame f(L"GetVoltageOrCurrent", 0x0902);
    if (static_cast<int>(probe) >= 255 || static_cast<int>(probe) < 0)
        return f.result = BIOS_WMI_STATUS_FAILED;
    f.in.data[2] = static_cast<unsigned char>(probe);
    if (f.Call() == WMI_SUCCESS && f.B(0) == 0)
        value = f.B(1) == 1 ? -static_cast<int>(f.Be16(2)) : static_cast<int>(f.Be16(2));
    return f.result;
}

int BiosWmi::GetFanSpeed(int& speed, FanSpeedLocateNumber fan) {
    Frame f(L"GetFanSpeed", 0x0802);
    if (static_cast<int>(fan) >= 255 || static_cast<int>(fan) < 0)
        return f.result = BIOS_WMI_STATUS_FAILED;
    f.in.data[2] = static_cast<unsigned char>(fan);
    if (f.Call() == WMI_SUCCESS && f.B(0) == 0)
        speed = static_cast<int>(f.Le16(1));
    return f.result;
}

int BiosWmi::GetSocPowerCtrlCondition(std::string& text) {
    Frame f(L"GetSocPowerCtrlCondition", 0x0E03);
    int last = WMI_SUCCESS;
    for (unsigned char index = 0; index <= 10; ++index) {
        WmiOutputParams reply{};
        f.in.data[2] = index;
        int code = CallBiosWmiMethod(f.in.data, reply.data, sizeof(reply.data));
        if (code != WMI_SUCCESS)
            last = code;
        text +=
            (code == WMI_SUCCESS && reply.data[0] == 0) ? std::to_string(reply.data[1]) : std::string("-1");
        text += "|";
    }
    return f.result = last;
}

int BiosWmi::GetThermalStatisticInfo(unsigned char kind, std::vector<uint64_t>& times,
                                     std::vector<int>& values) {
    Frame f(L"GetThermalStatisticInfo", static_cast<uint16_t>(kind * 256 + 4));
    if (f.Call() == WMI_SUCCESS && f.B(0) == 0) {
        times.push_back(f.Be32(1));
        times.push_back(f.Be32(5));
        values.push_back(f.B(9));
        times.push_back(f.Be32(10));
        for (size_t at = 14; at <= 28; at += 2)
            values.push_back(static_cast<int>(f.Be16(at)));
    }
    return f.result;
}

int BiosWmi::SetBatteryChargeThreshlod(unsigned char first, unsigned char second) {
    Frame f(L"SetBatteryChargeThreshlod", 0x1003);
    f.in.data[2] = first;
    f.in.data[3] = second;
    return f.Call();
}

int BiosWmi::GetFnReverseStatus(bool& on) {
    return Read(L"GetFnReverseStatus", 0x0604, [&](const Frame& f) { on = f.B(1) == 2; });
}

int BiosWmi::SetFnReverseStatus(bool on) {
    return SetByte(L"SetFnReverseStatus", 0x0704, on ? 2 : 1);
}

int BiosWmi::GetPerformanceMode(PerformanceModeValue& mode) {
    // The statistics keep the exchange's own code; the caller sees 1 for every kind of failure.
    Frame f(L"GetPerformanceMode", 0x1204);
    if (f.Call() != WMI_SUCCESS || f.B(1) != 0 || f.B(2) >= 3)
        return 1;
    mode = static_cast<PerformanceModeValue>(f.B(2));
    return WMI_SUCCESS;
}

int BiosWmi::SetPerformanceMode(PerformanceModeValue mode) {
    return SetByte(L"SetPerformanceMode", 0x1304, static_cast<unsigned char>(mode));
}

int BiosWmi::GetTurboMode(bool& on) {
    return Read(L"GetTurboMode", 0x0E04, [&](const Frame& f) { on = f.B(1) == 1; });
}

int BiosWmi::SetTurboMode(bool on) {
    return SetByte(L"SetTurboMode", 0x0F04, on ? 1 : 0);
}

int BiosWmi::GetWorkingMode(unsigned char& mode) {
    return Read(L"GetWorkingMode", 0x1004, [&](const Frame& f) { mode = f.B(1); });
}

int BiosWmi::SetWorkingMode(unsigned char mode) {
    return SetByte(L"SetWorkingMode", 0x1104, mode);
}

int BiosWmi::SetStartBoost(unsigned char value) {
    return SetByte(L"SetStartBoost", 0x1604, value);
}

int BiosWmi::GetDeviceBiosSwitchStatus(DeviceBiosSwitchNumber number, int& value) {
    if (GetDeviceBiosSwitchStatusFromMemory(number, value) == WMI_SUCCESS)
        return WMI_SUCCESS;
    Frame f(L"GetDeviceBiosSwitchStatus", 0x0105);
    f.in.data[2] = static_cast<unsigned char>(number);
    if (f.Call() == WMI_SUCCESS)
        value = f.B(1);
    return f.result;
}

int BiosWmi::GetDeviceBiosSwitchStatus(DeviceBiosSwitchNumber number, bool& on) {
    int result = WMI_SUCCESS;
    WmiCallTimer timer(WmiType::BiosMethod, L"QrSDK::BiosWmi::GetDeviceBiosSwitchStatus", &result);
    int value = 0;
    result = GetDeviceBiosSwitchStatus(number, value);
    if (result == WMI_SUCCESS)
        on = value == 1;
    return result;
}

int BiosWmi::GetDeviceBiosSwitchStatusFromMemory(DeviceBiosSwitchNumber number, int& value) {
    Frame f(L"GetDeviceBiosSwitchStatusFromMemory", 0x0605);
    f.in.data[2] = static_cast<unsigned char>(number);
    if (f.Call() == WMI_SUCCESS)
        value = f.B(1);
    return f.result;
}

int BiosWmi::GetOsLockStatus(bool& locked) {
    return Read(L"GetOsLockStatus", 0x1006, [&](const Frame& f) { locked = f.B(1) == 1; });
}

int BiosWmi::GetBiosLogoAddressV2(unsigned int& address, int& size) {
    static const int kSizes[] = {131072, 262144, 524288, 786432, 1048576};
    return Read(L"GetBiosLogoAddressV2", 0x0206, [&](const Frame& f) {
        unsigned char index = f.B(1);
        if (index >= 1 && index <= 5) {
            address = f.Le32(2);
            size = kSizes[index - 1];
        }
    });
}

int BiosWmi::SetBiosLogoV2(SetBiosLogoValue logo) {
    return SetByte(L"SetBiosLogoV2", 0x0106, static_cast<unsigned char>(logo));
}

int BiosWmi::GetPdFirmwareVersion(std::string& version) {
    return Read(L"GetPdFirmwareVersion", 0x0E06, [&](const Frame& f) {
        version = std::to_string(f.B(2) >> 4) + "." + std::to_string(f.B(2) & 0x0F);
    });
}

int BiosWmi::UpdatePdFirmwareVersion() {
    Frame f(L"UpdatePdFirmwareVersion", 0x0D06);
    return f.Call();
}

int BiosWmi::GetResumeChargingFlag(bool& on) {
    return Read(L"GetResumeChargingFlag", 0x1303, [&](const Frame& f) { on = f.B(1) == 1; });
}

int BiosWmi::SetResumeChargingFlag(bool on) {
    return SetByte(L"SetResumeChargingFlag", 0x1203, on ? 1 : 0);
}

int BiosWmi::GetAcDurationTime(int& value) {
    return Read(L"GetAcDurationTime", 0x1403, [&](const Frame& f) { value = static_cast<int>(f.Le16(1)); });
}

int BiosWmi::GetBiosInfo(WmiInputParams& request, WmiOutputParams& reply) {
    int result = WMI_SUCCESS;
    WmiCallTimer timer(WmiType::BiosMethod, L"QrSDK::BiosWmi::GetBiosInfo", &result);
    return result = CallBiosWmiMethod(request.data, reply.data, sizeof(reply.data));
}

int BiosWmi::SetSmartChargeMode(SmartChargeMode mode, bool useDefaults, int a, int b, int c) {
    // Default capacities of modes 1 to 6: the first and the second value.
    static const unsigned char kDefaults[6][2] = {{65, 70}, {85, 90}, {95, 100},
                                                  {65, 70}, {65, 70}, {65, 70}};
    Frame f(L"SetSmartChargeMode", 0x1503);
    int number = static_cast<int>(mode);
    // Mode 0 cannot be set, and a mode without a default row cannot take the defaults.
    if (number == 0 || (useDefaults && (number < 1 || number > 6)))
        return f.result = BIOS_WMI_INVALID_MODE;
    f.in.data[2] = static_cast<unsigned char>(number);
    if (useDefaults) {
        f.in.data[3] = 72;
        f.in.data[4] = kDefaults[number - 1][0];
        f.in.data[5] = kDefaults[number - 1][1];
    } else {
        f.in.data[3] = static_cast<unsigned char>(a);
        f.in.data[4] = static_cast<unsigned char>(b);
        f.in.data[5] = static_cast<unsigned char>(c);
    }
    return f.Call();
}

int BiosWmi::GetSmartChargeMode(SmartChargeMode& mode, ChargeCapacity& capacity) {
    mode = SMART_CHARGE_NONE;
    return Read(L"GetSmartChargeMode", 0x1603, [&](const Frame& f) {
        if (f.B(1) < 7) {
            mode = static_cast<SmartChargeMode>(f.B(1));
            capacity.first = f.B(3);
            capacity.second = f.B(4);
        }
    });
}

int BiosWmi::GetCellBatteryVoltage(BatteryVoltageMode mode, int& value, int selector) {
    Frame f(L"GetCellBatteryVoltage", static_cast<uint16_t>((selector & 0xFF) * 256 + 2));
    f.in.data[2] = static_cast<unsigned char>(mode);
    if (f.Call() == WMI_SUCCESS)
        value = static_cast<int>(f.Le16(1));
    return f.result;
}

int BiosWmi::GetKeyboardLightTime(unsigned short& value) {
    return Read(L"GetKeyboardLightTime", 0x1206,
                [&](const Frame& f) { value = static_cast<unsigned short>(f.Le16(1)); });
}

int BiosWmi::SetKeyboardLightTime(unsigned short value) {
    Frame f(L"SetKeyboardLightTime", 0x1106);
    f.in.data[2] = static_cast<unsigned char>(value & 0xFF);
    f.in.data[3] = static_cast<unsigned char>(value >> 8);
    return f.Call();
}

int BiosWmi::GetNextBootType(unsigned char& type) {
    return Read(L"GetNextBootType", 0x0706, [&](const Frame& f) { type = f.B(1); });
}

int BiosWmi::SetNextBootType(NextBootType type) {
    return SetByte(L"SetNextBootType", 0x0806, static_cast<unsigned char>(type));
}

int BiosWmi::ReadStabilityLog(const TagWmiInStabLogBasic& request, TagWmiOutStabLogBasic& reply) {
    int result = WMI_SUCCESS;
    WmiCallTimer timer(WmiType::BiosMethod, L"QrSDK::BiosWmi::ReadStabilityLog", &result);
    return result = CallBiosWmiMethod(request.data, reply.data, sizeof(reply.data));
}

int BiosWmi::GetEnviromentLight(int& value) {
    return Read(L"GetEnviromentLight", 0x0602, [&](const Frame& f) { value = f.B(1); });
}

int BiosWmi::GetProchotReason(int& value) {
    return Read(L"GetProchotReason", 0x1703, [&](const Frame& f) { value = static_cast<int>(f.Le16(1)); });
}

int BiosWmi::GetInPosition(int& value) {
    return Read(L"GetInPosition", 0x2206, [&](const Frame& f) { value = f.B(1); });
}

int BiosWmi::GetDpStatus(int& value) {
    return Read(L"GetDpStatus", 0x1B06, [&](const Frame& f) { value = f.B(1); });
}

int BiosWmi::SetDpStatus(int value) {
    return SetByte(L"SetDpStatus", 0x1C06, value != 0 ? 1 : 0);
}

int BiosWmi::ReadScalerFirmwareVersion(std::string& version) {
    return Read(L"ReadScalerFirmwareVersion", 0x1E06,
                [&](const Frame& f) { version = std::to_string(f.B(2)) + "." + std::to_string(f.B(1)); });
}

int BiosWmi::ResetTouchPanel(unsigned long value) {
    return SetByte(L"ResetTouchPanel", 0x5A06, static_cast<unsigned char>(value & 0xFF));
}

int BiosWmi::ReadMemoryTrainingData(TagMTData& data) {
    return Read(L"ReadMemoryTrainingData", 0x1306,
                [&](const Frame& f) { std::memcpy(&data, f.out.data, sizeof(TagMTData)); });
}

int BiosWmi::ReadPDFirmwareVersion(std::string& version, int port) {
    Frame f(L"ReadPDFirmwareVersion", 0x2506);
    f.in.data[2] = static_cast<unsigned char>(port);
    if (f.Call() == WMI_SUCCESS)
        version = std::to_string(f.Le16(5)) + "." + std::to_string(f.B(4)) + "." + std::to_string(f.B(3));
    return f.result;
}

int BiosWmi::BrightnessAdjust(char direction) {
    return SetByte(L"BrightnessAdjust", 0x2306, direction == '+' ? 2 : 1);
}

int BiosWmi::GetCameraStatus(bool& on) {
    return Read(L"GetCameraStatus", 0x2906, [&](const Frame& f) { on = f.B(1) == 1; });
}

int BiosWmi::MsToHibernateState(unsigned int value, WmiOutputParams& reply) {
    int result = WMI_SUCCESS;
    WmiCallTimer timer(WmiType::BiosMethod, L"QrSDK::BiosWmi::MsToHibernateState", &result);
    WmiInputParams request{};
    request.data[0] = 0x06;
    request.data[1] = 0x18;
    request.data[2] = static_cast<unsigned char>(value & 0xFF);
    std::memset(reply.data, 0, sizeof(reply.data));
    return result = CallBiosWmiMethod(request.data, reply.data, sizeof(reply.data));
}

int BiosWmi::SetTemperControlPolicy(unsigned char policy) {
    return SetByte(L"SetTemperControlPolicy", 0x1803, policy);
}

} // namespace QrSDK
