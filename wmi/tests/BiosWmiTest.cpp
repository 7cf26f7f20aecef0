#include <climits>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "BiosWmi.h"
#include "WmiTestSupport.h"
#include "machine_builder.h"
#include "platform/bios.h"
#include "platform/testing.h"

using namespace QrSDK;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using Json = nlohmann::json;
using Bytes = std::vector<BYTE>;

namespace {

MachineBuilder BiosMachine() {
    return MachineBuilder().Fact("/bios/switches", Json{{"66", 1}, {"7", 0}});
}

std::array<BYTE, 64> Request(const Bytes& prefix) {
    std::array<BYTE, 64> bytes{};
    std::copy(prefix.begin(), prefix.end(), bytes.begin());
    return bytes;
}

std::vector<std::array<BYTE, 64>> Sent() {
    std::vector<std::array<BYTE, 64>> sent;
    for (const auto& r : platform::bios::Requests())
        sent.push_back(r.bytes);
    return sent;
}

} // namespace

class BiosWmiTest : public ::testing::Test {
  protected:
    void TearDown() override { platform::testing::ClearFailures(); }
    ScopedMachine machine_{BiosMachine()};
};

TEST_F(BiosWmiTest, EveryMethodSendsItsRequest) {
    int i = 0;
    bool b = false;
    unsigned char uc = 0;
    unsigned short us = 0;
    unsigned int ui = 0;
    std::string s;
    std::vector<uint64_t> v64;
    std::vector<int> vi;
    PerformanceModeValue pm{};
    SmartChargeMode scm{};
    ChargeCapacity cap{};
    WmiOutputParams reply{};
    TagMTData mt{};
    TagWmiOutStabLogBasic stabOut{};
    TagWmiInStabLogBasic stabIn{};
    for (int k = 0; k < 64; ++k)
        stabIn.data[k] = static_cast<unsigned char>(0x40 + k);
    WmiInputParams info{};
    info.data[0] = 0x34;
    info.data[1] = 0x12;
    info.data[63] = 0xEE;

    Bytes stabBytes(stabIn.data, stabIn.data + 64);
    Bytes infoBytes(info.data, info.data + 64);
    std::vector<Bytes> soc;
    for (BYTE k = 0; k <= 10; ++k)
        soc.push_back({0x03, 0x0E, k});

    struct Row {
        const char* name;
        std::function<int()> call;
        std::vector<Bytes> requests;
    } rows[] = {
        {"GetSensorTemperature",
         [&] { return BiosWmi::GetSensorTemperature(i, static_cast<QuerySensorTemperatureIndex>(3)); },
         {{0x02, 0x02, 3}}},
        {"GetVoltageOrCurrent",
         [&] { return BiosWmi::GetVoltageOrCurrent(i, static_cast<VoltageCurrentLocateNumber>(254)); },
         {{0x02, 0x09, 254}}},
        {"GetFanSpeed", [&] { return BiosWmi::GetFanSpeed(i, FAN_SPEED_1); }, {{0x02, 0x08, 1}}},
        {"GetSocPowerCtrlCondition", [&] { return BiosWmi::GetSocPowerCtrlCondition(s); }, soc},
        {"GetThermalStatisticInfo",
         [&] { return BiosWmi::GetThermalStatisticInfo(3, v64, vi); },
         {{0x04, 0x03}}},
        {"SetBatteryChargeThreshlod",
         [&] { return BiosWmi::SetBatteryChargeThreshlod(60, 90); },
         {{0x03, 0x10, 60, 90}}},
        {"GetFnReverseStatus", [&] { return BiosWmi::GetFnReverseStatus(b); }, {{0x04, 0x06}}},
        {"SetFnReverseStatus on", [&] { return BiosWmi::SetFnReverseStatus(true); }, {{0x04, 0x07, 2}}},
        {"SetFnReverseStatus off", [&] { return BiosWmi::SetFnReverseStatus(false); }, {{0x04, 0x07, 1}}},
        {"GetPerformanceMode", [&] { return BiosWmi::GetPerformanceMode(pm); }, {{0x04, 0x12}}},
        {"SetPerformanceMode",
         [&] { return BiosWmi::SetPerformanceMode(PERFORMANCE_MODE_2); },
         {{0x04, 0x13, 2}}},
        {"GetTurboMode", [&] { return BiosWmi::GetTurboMode(b); }, {{0x04, 0x0E}}},
        {"SetTurboMode", [&] { return BiosWmi::SetTurboMode(true); }, {{0x04, 0x0F, 1}}},
        {"GetWorkingMode", [&] { return BiosWmi::GetWorkingMode(uc); }, {{0x04, 0x10}}},
        {"SetWorkingMode", [&] { return BiosWmi::SetWorkingMode(5); }, {{0x04, 0x11, 5}}},
        {"SetStartBoost", [&] { return BiosWmi::SetStartBoost(9); }, {{0x04, 0x16, 9}}},
        {"GetDeviceBiosSwitchStatus int",
         [&] { return BiosWmi::GetDeviceBiosSwitchStatus(DEVICE_BIOS_SWITCH_QRSHARE, i); },
         {{0x05, 0x06, 66}}},
        {"GetDeviceBiosSwitchStatus bool",
         [&] { return BiosWmi::GetDeviceBiosSwitchStatus(DEVICE_BIOS_SWITCH_QRSHARE, b); },
         {{0x05, 0x06, 66}}},
        {"GetDeviceBiosSwitchStatusFromMemory",
         [&] {
             return BiosWmi::GetDeviceBiosSwitchStatusFromMemory(static_cast<DeviceBiosSwitchNumber>(7), i);
         },
         {{0x05, 0x06, 7}}},
        {"GetOsLockStatus", [&] { return BiosWmi::GetOsLockStatus(b); }, {{0x06, 0x10}}},
        {"GetBiosLogoAddressV2", [&] { return BiosWmi::GetBiosLogoAddressV2(ui, i); }, {{0x06, 0x02}}},
        {"SetBiosLogoV2", [&] { return BiosWmi::SetBiosLogoV2(BIOS_LOGO_CUSTOM); }, {{0x06, 0x01, 1}}},
        {"GetPdFirmwareVersion", [&] { return BiosWmi::GetPdFirmwareVersion(s); }, {{0x06, 0x0E}}},
        {"UpdatePdFirmwareVersion", [&] { return BiosWmi::UpdatePdFirmwareVersion(); }, {{0x06, 0x0D}}},
        {"GetResumeChargingFlag", [&] { return BiosWmi::GetResumeChargingFlag(b); }, {{0x03, 0x13}}},
        {"SetResumeChargingFlag", [&] { return BiosWmi::SetResumeChargingFlag(true); }, {{0x03, 0x12, 1}}},
        {"GetAcDurationTime", [&] { return BiosWmi::GetAcDurationTime(i); }, {{0x03, 0x14}}},
        {"GetBiosInfo", [&] { return BiosWmi::GetBiosInfo(info, reply); }, {infoBytes}},
        {"SetSmartChargeMode defaults",
         [&] { return BiosWmi::SetSmartChargeMode(SMART_CHARGE_MODE_2, true, 1, 2, 3); },
         {{0x03, 0x15, 2, 72, 85, 90}}},
        {"SetSmartChargeMode values",
         [&] { return BiosWmi::SetSmartChargeMode(SMART_CHARGE_MODE_3, false, 0x150, 80, 95); },
         {{0x03, 0x15, 3, 0x50, 80, 95}}},
        {"GetSmartChargeMode", [&] { return BiosWmi::GetSmartChargeMode(scm, cap); }, {{0x03, 0x16}}},
        {"GetCellBatteryVoltage",
         [&] { return BiosWmi::GetCellBatteryVoltage(BATTERY_VOLTAGE_MODE_1, i, 0x0A); },
         {{0x02, 0x0A, 1}}},
        {"GetKeyboardLightTime", [&] { return BiosWmi::GetKeyboardLightTime(us); }, {{0x06, 0x12}}},
        {"SetKeyboardLightTime",
         [&] { return BiosWmi::SetKeyboardLightTime(0x1234); },
         {{0x06, 0x11, 0x34, 0x12}}},
        {"GetNextBootType", [&] { return BiosWmi::GetNextBootType(uc); }, {{0x06, 0x07}}},
        {"SetNextBootType", [&] { return BiosWmi::SetNextBootType(NEXT_BOOT_TYPE_1); }, {{0x06, 0x08, 1}}},
        {"ReadStabilityLog", [&] { return BiosWmi::ReadStabilityLog(stabIn, stabOut); }, {stabBytes}},
        {"GetEnviromentLight", [&] { return BiosWmi::GetEnviromentLight(i); }, {{0x02, 0x06}}},
        {"GetProchotReason", [&] { return BiosWmi::GetProchotReason(i); }, {{0x03, 0x17}}},
        {"GetInPosition", [&] { return BiosWmi::GetInPosition(i); }, {{0x06, 0x22}}},
        {"GetDpStatus", [&] { return BiosWmi::GetDpStatus(i); }, {{0x06, 0x1B}}},
        {"SetDpStatus", [&] { return BiosWmi::SetDpStatus(7); }, {{0x06, 0x1C, 1}}},
        {"SetDpStatus off", [&] { return BiosWmi::SetDpStatus(0); }, {{0x06, 0x1C, 0}}},
        {"ReadScalerFirmwareVersion", [&] { return BiosWmi::ReadScalerFirmwareVersion(s); }, {{0x06, 0x1E}}},
        {"ResetTouchPanel", [&] { return BiosWmi::ResetTouchPanel(0x1FF); }, {{0x06, 0x5A, 0xFF}}},
        {"ReadMemoryTrainingData", [&] { return BiosWmi::ReadMemoryTrainingData(mt); }, {{0x06, 0x13, 0}}},
        {"ReadPDFirmwareVersion", [&] { return BiosWmi::ReadPDFirmwareVersion(s, 2); }, {{0x06, 0x25, 2}}},
        {"BrightnessAdjust +", [&] { return BiosWmi::BrightnessAdjust('+'); }, {{0x06, 0x23, 2}}},
        {"BrightnessAdjust -", [&] { return BiosWmi::BrightnessAdjust('-'); }, {{0x06, 0x23, 1}}},
        {"GetCameraStatus", [&] { return BiosWmi::GetCameraStatus(b); }, {{0x06, 0x29}}},
        {"MsToHibernateState",
         [&] { return BiosWmi::MsToHibernateState(0x105, reply); },
         {{0x06, 0x18, 0x05}}},
        {"SetTemperControlPolicy", [&] { return BiosWmi::SetTemperControlPolicy(4); }, {{0x03, 0x18, 4}}},
    };
    for (const auto& row : rows) {
        platform::bios::ClearRequests();
        row.call();
        std::vector<std::array<BYTE, 64>> expected;
        for (const auto& r : row.requests)
            expected.push_back(Request(r));
        EXPECT_EQ(Sent(), expected) << row.name;
    }
}

TEST_F(BiosWmiTest, RepliesAreDecoded) {
    using platform::bios::SetReply;
    int value = 0;
    SetReply(0x0802, {0, 0x10, 0x0E});
    EXPECT_EQ(BiosWmi::GetFanSpeed(value, FAN_SPEED_0), 0);
    EXPECT_EQ(value, 3600);
    SetReply(0x0902, {0, 1, 0x01, 0x2C});
    EXPECT_EQ(BiosWmi::GetVoltageOrCurrent(value, VOLTAGE_CURRENT_0), 0);
    EXPECT_EQ(value, -300);
    SetReply(0x0202, {0, 1, 25});
    EXPECT_EQ(BiosWmi::GetSensorTemperature(value, SENSOR_TEMPERATURE_0), 0);
    EXPECT_EQ(value, -25);
    // A status other than 0 and 1 is no failure, but the value is not decoded.
    SetReply(0x0202, {2, 0, 25});
    value = 5;
    EXPECT_EQ(BiosWmi::GetSensorTemperature(value, SENSOR_TEMPERATURE_0), 0);
    EXPECT_EQ(value, INT_MAX);

    std::string version = "old";
    for (auto [byte, text] : {std::pair<BYTE, const char*>{0x21, "2.1"}, {0x2A, "2.10"}}) {
        SetReply(0x0E06, {0, 0, byte});
        EXPECT_EQ(BiosWmi::GetPdFirmwareVersion(version), 0);
        EXPECT_EQ(version, text);
    }
    SetReply(0x2506, {0, 0, 0, 3, 2, 0x01, 0x01});
    EXPECT_EQ(BiosWmi::ReadPDFirmwareVersion(version, 1), 0);
    EXPECT_EQ(version, "257.2.3");
    SetReply(0x1E06, {0, 5, 1});
    EXPECT_EQ(BiosWmi::ReadScalerFirmwareVersion(version), 0);
    EXPECT_EQ(version, "1.5");

    unsigned int address = 1;
    int size = 2;
    SetReply(0x0206, {0, 9, 0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(BiosWmi::GetBiosLogoAddressV2(address, size), 0);
    EXPECT_EQ(address, 1u);
    EXPECT_EQ(size, 2);
    SetReply(0x0206, {0, 3, 0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(BiosWmi::GetBiosLogoAddressV2(address, size), 0);
    EXPECT_EQ(address, 0x12345678u);
    EXPECT_EQ(size, 524288);

    SmartChargeMode mode = SMART_CHARGE_MODE_5;
    ChargeCapacity capacity{1, 2};
    SetReply(0x1603, {0, 7, 72, 85, 90});
    EXPECT_EQ(BiosWmi::GetSmartChargeMode(mode, capacity), 0);
    EXPECT_EQ(mode, SMART_CHARGE_NONE);
    EXPECT_EQ(capacity.first, 1);
    SetReply(0x1603, {0, 2, 72, 85, 90});
    EXPECT_EQ(BiosWmi::GetSmartChargeMode(mode, capacity), 0);
    EXPECT_EQ(mode, SMART_CHARGE_MODE_2);
    EXPECT_EQ(capacity.first, 85);
    EXPECT_EQ(capacity.second, 90);

    PerformanceModeValue performance = PERFORMANCE_MODE_0;
    SetReply(0x1204, {0, 0, 3});
    EXPECT_EQ(BiosWmi::GetPerformanceMode(performance), 1);
    SetReply(0x1204, {0, 1, 2});
    EXPECT_EQ(BiosWmi::GetPerformanceMode(performance), 1);
    SetReply(0x1204, {0, 0, 2});
    EXPECT_EQ(BiosWmi::GetPerformanceMode(performance), 0);
    EXPECT_EQ(performance, PERFORMANCE_MODE_2);
}

TEST_F(BiosWmiTest, ThermalStatisticsAppendOnEveryCall) {
    Bytes reply(30, 0);
    reply[1] = 0x01; // BE32 1-4 = 0x01020304
    reply[2] = 0x02;
    reply[3] = 0x03;
    reply[4] = 0x04;
    reply[8] = 0x05; // BE32 5-8 = 5
    reply[9] = 0x09;
    reply[13] = 0x0D; // BE32 10-13 = 13
    for (int k = 0; k < 8; ++k)
        reply[15 + 2 * k] = static_cast<BYTE>(k + 1); // BE16 14-15 ... = 1..8
    platform::bios::SetReply(0x0204, reply);
    std::vector<uint64_t> times{99};
    std::vector<int> values;
    EXPECT_EQ(BiosWmi::GetThermalStatisticInfo(2, times, values), 0);
    EXPECT_EQ(BiosWmi::GetThermalStatisticInfo(2, times, values), 0);
    EXPECT_EQ(times, (std::vector<uint64_t>{99, 0x01020304, 5, 13, 0x01020304, 5, 13}));
    EXPECT_EQ(values, (std::vector<int>{9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(BiosWmiTest, SettingsAreReadBack) {
    bool on = false;
    EXPECT_EQ(BiosWmi::SetTurboMode(true), 0);
    EXPECT_EQ(BiosWmi::GetTurboMode(on), 0);
    EXPECT_TRUE(on);
    EXPECT_EQ(BiosWmi::SetFnReverseStatus(true), 0);
    EXPECT_EQ(BiosWmi::GetFnReverseStatus(on), 0);
    EXPECT_TRUE(on);
    unsigned short time = 0;
    EXPECT_EQ(BiosWmi::SetKeyboardLightTime(300), 0);
    EXPECT_EQ(BiosWmi::GetKeyboardLightTime(time), 0);
    EXPECT_EQ(time, 300);
    SmartChargeMode mode{};
    ChargeCapacity capacity{};
    EXPECT_EQ(BiosWmi::SetSmartChargeMode(SMART_CHARGE_MODE_3, true, 0, 0, 0), 0);
    EXPECT_EQ(BiosWmi::GetSmartChargeMode(mode, capacity), 0);
    EXPECT_EQ(mode, SMART_CHARGE_MODE_3);
    EXPECT_EQ(capacity.first, 95);
    EXPECT_EQ(capacity.second, 100);
}

TEST_F(BiosWmiTest, RefusedFunctionsLeaveOutValuesAlone) {
    wmitest::Counter counter(2, L"QrSDK::BiosWmi::GetPerformanceMode");
    for (WORD code : {0x0802, 0x1006, 0x0E06, 0x1603, 0x1204})
        platform::bios::Refuse(code);
    int speed = 11;
    bool locked = true;
    std::string version = "keep";
    SmartChargeMode mode = SMART_CHARGE_MODE_4;
    ChargeCapacity capacity{1, 2};
    PerformanceModeValue performance = PERFORMANCE_MODE_1;
    EXPECT_EQ(BiosWmi::GetFanSpeed(speed, FAN_SPEED_0), BIOS_WMI_STATUS_FAILED);
    EXPECT_EQ(speed, 11);
    EXPECT_EQ(BiosWmi::GetOsLockStatus(locked), BIOS_WMI_STATUS_FAILED);
    EXPECT_TRUE(locked);
    EXPECT_EQ(BiosWmi::GetPdFirmwareVersion(version), BIOS_WMI_STATUS_FAILED);
    EXPECT_EQ(version, "keep");
    // The mode is preset before the exchange.
    EXPECT_EQ(BiosWmi::GetSmartChargeMode(mode, capacity), BIOS_WMI_STATUS_FAILED);
    EXPECT_EQ(mode, SMART_CHARGE_NONE);
    EXPECT_EQ(capacity.first, 1);
    // The caller sees 1, the statistics the exchange's own code.
    EXPECT_EQ(BiosWmi::GetPerformanceMode(performance), 1);
    EXPECT_EQ(performance, PERFORMANCE_MODE_1);
    EXPECT_EQ(counter.Added(), (wmitest::Pair{1, 1}));
}

TEST_F(BiosWmiTest, ChecksBeforeTheExchange) {
    wmitest::Counter counter(2, L"QrSDK::BiosWmi::GetVoltageOrCurrent");
    int value = 4;
    EXPECT_EQ(BiosWmi::GetVoltageOrCurrent(value, static_cast<VoltageCurrentLocateNumber>(255)),
              BIOS_WMI_STATUS_FAILED);
    EXPECT_EQ(BiosWmi::GetFanSpeed(value, static_cast<FanSpeedLocateNumber>(300)), BIOS_WMI_STATUS_FAILED);
    EXPECT_EQ(BiosWmi::SetSmartChargeMode(SMART_CHARGE_NONE, false, 1, 2, 3), BIOS_WMI_INVALID_MODE);
    EXPECT_EQ(BiosWmi::SetSmartChargeMode(static_cast<SmartChargeMode>(7), true, 1, 2, 3),
              BIOS_WMI_INVALID_MODE);
    EXPECT_EQ(value, 4);
    EXPECT_TRUE(platform::bios::Requests().empty());
    // Refused without an exchange, yet timed.
    EXPECT_EQ(counter.Added(), (wmitest::Pair{1, 1}));
}

TEST_F(BiosWmiTest, SwitchStatusFallsBackFromMemoryToSetup) {
    wmitest::Counter memory(2, L"QrSDK::BiosWmi::GetDeviceBiosSwitchStatusFromMemory");
    wmitest::Counter setup(2, L"QrSDK::BiosWmi::GetDeviceBiosSwitchStatus");
    int value = 0;
    EXPECT_EQ(BiosWmi::GetDeviceBiosSwitchStatus(DEVICE_BIOS_SWITCH_QRSHARE, value), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(platform::bios::Requests().size(), 1u);

    platform::bios::ClearRequests();
    platform::bios::Refuse(0x0605);
    bool on = false;
    EXPECT_EQ(BiosWmi::GetDeviceBiosSwitchStatus(DEVICE_BIOS_SWITCH_QRSHARE, on), 0);
    EXPECT_TRUE(on);
    auto sent = platform::bios::Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Function(), 0x0605);
    EXPECT_EQ(sent[1].Function(), 0x0105);

    // Unknown switch: refused by both reads, the value stays.
    value = 8;
    EXPECT_EQ(BiosWmi::GetDeviceBiosSwitchStatus(static_cast<DeviceBiosSwitchNumber>(99), value),
              BIOS_WMI_STATUS_FAILED);
    EXPECT_EQ(value, 8);

    // From memory: three reads, two refused; from setup: the two fallbacks and the bool overload.
    EXPECT_EQ(memory.Added(), (wmitest::Pair{3, 2}));
    EXPECT_EQ(setup.Added(), (wmitest::Pair{3, 1}));
}

TEST_F(BiosWmiTest, EachFailingExchangeStepGivesItsOwnCode) {
    struct Case {
        const char* function;
        int result;
    } cases[] = {
        {"CoInitializeSecurity", WMI_SECURITY_INIT_FAILED},
        {"CoCreateInstance", WMI_LOCATOR_FAILED},
        {"IWbemLocator::ConnectServer", WMI_CONNECT_FAILED},
        {"CoSetProxyBlanket", WMI_PROXY_SECURITY_FAILED},
        {"IWbemServices::GetObject", WMI_GET_CLASS_FAILED},
        {"IWbemClassObject::GetMethod", WMI_GET_METHOD_FAILED},
        {"IWbemClassObject::SpawnInstance", WMI_SPAWN_INSTANCE_FAILED},
        // Neither the byte array nor the 64-bit number can be set.
        {"IWbemClassObject::Put", BIOS_WMI_PARAM_FAILED},
        {"IWbemServices::ExecMethod", BIOS_WMI_EXEC_FAILED},
        {"IWbemClassObject::Get", BIOS_WMI_OUTPUT_FAILED},
    };
    for (const auto& c : cases) {
        platform::testing::FailNext(c.function, static_cast<DWORD>(WBEM_E_FAILED));
        int speed = 77;
        EXPECT_EQ(BiosWmi::GetFanSpeed(speed, FAN_SPEED_0), c.result) << c.function;
        EXPECT_EQ(speed, 77);
        platform::testing::ClearFailures();
    }
}

TEST_F(BiosWmiTest, AReplyShorterThanTheBufferIsRefused) {
    platform::bios::SetReply(0x0802, {0, 0x10, 0x0E}, 100);
    int speed = 5;
    EXPECT_EQ(BiosWmi::GetFanSpeed(speed, FAN_SPEED_0), BIOS_WMI_OUTPUT_FAILED);
    EXPECT_EQ(speed, 5);
}

TEST(BiosWmiMachineTest, ABiosWithShortRepliesStillServesTheStabilityLog) {
    ScopedMachine machine(MachineBuilder().Fact("/bios/replyLength", 164));
    TagWmiInStabLogBasic request{};
    request.data[0] = 0x06;
    request.data[1] = 0x0E;
    TagWmiOutStabLogBasic log{};
    EXPECT_EQ(BiosWmi::ReadStabilityLog(request, log), 0);
    EXPECT_EQ(log.data[2], 0x21);
    int speed = 0;
    EXPECT_EQ(BiosWmi::GetFanSpeed(speed, FAN_SPEED_0), BIOS_WMI_OUTPUT_FAILED);
}

TEST(BiosWmiMachineTest, ABiosThatTakesOnlyA64BitNumberGetsTheFirstEightBytes) {
    ScopedMachine machine(MachineBuilder().Fact("/bios/input", "u64"));
    WmiInputParams request{};
    for (int k = 0; k < 64; ++k)
        request.data[k] = static_cast<unsigned char>(k + 1);
    request.data[0] = 0x06; // the OS lock status
    request.data[1] = 0x10;
    WmiOutputParams reply{};
    EXPECT_EQ(BiosWmi::GetBiosInfo(request, reply), 0);
    auto sent = platform::bios::Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].viaU64);
    EXPECT_EQ(sent[0].bytes, Request({0x06, 0x10, 3, 4, 5, 6, 7, 8}));
}

TEST(BiosWmiMachineTest, WithoutTheOemMethodClassEveryExchangeFails) {
    ScopedMachine machine(MachineBuilder().Fact("/bios/wmiMethod", false));
    wmitest::Counter counter(2, L"QrSDK::BiosWmi::GetSocPowerCtrlCondition");
    std::string text = "x|";
    EXPECT_EQ(BiosWmi::GetSocPowerCtrlCondition(text), WMI_GET_CLASS_FAILED);
    EXPECT_EQ(text, "x|-1|-1|-1|-1|-1|-1|-1|-1|-1|-1|-1|");
    // One statistics record covers the eleven exchanges.
    EXPECT_EQ(counter.Added(), (wmitest::Pair{1, 1}));
}

TEST_F(BiosWmiTest, ExchangesFromManyThreadsAllReachTheBios) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 10; ++k) {
                int speed = 0;
                if (BiosWmi::GetFanSpeed(speed, FAN_SPEED_0) != 0 || speed != 3600)
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(platform::bios::Requests().size(), 40u);
}

TEST(BiosWmiMachineTest, ReadingsComeFromTheMachinesBios) {
    ScopedMachine machine(MachineBuilder().Fact("/bios", Json{{"fans", {2400, 1800}},
                                                              {"temperatures", {-5, 61}},
                                                              {"voltages", {-1200}},
                                                              {"osLocked", true},
                                                              {"pdMajor", {0, 3}},
                                                              {"pdMinor", {0, 4}},
                                                              {"pdBuild", {0, 5}}}));
    int value = 0;
    EXPECT_EQ(BiosWmi::GetFanSpeed(value, FAN_SPEED_1), 0);
    EXPECT_EQ(value, 1800);
    EXPECT_EQ(BiosWmi::GetSensorTemperature(value, SENSOR_TEMPERATURE_0), 0);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(BiosWmi::GetVoltageOrCurrent(value, VOLTAGE_CURRENT_0), 0);
    EXPECT_EQ(value, -1200);
    bool locked = false;
    EXPECT_EQ(BiosWmi::GetOsLockStatus(locked), 0);
    EXPECT_TRUE(locked);
    std::string version;
    EXPECT_EQ(BiosWmi::ReadPDFirmwareVersion(version, 1), 0);
    EXPECT_EQ(version, "3.4.5");
    // A switch this BIOS does not have.
    EXPECT_EQ(BiosWmi::GetDeviceBiosSwitchStatus(DEVICE_BIOS_SWITCH_QRSHARE, value), BIOS_WMI_STATUS_FAILED);
}
