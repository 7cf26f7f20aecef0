#include "CheckPCState.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "Chassislink.h"
#include "DEStringHelpers.h"
#include "MachineType.h"
#include "ServicesLog.h"
#include "synchapi.h"
#include "sysinfoapi.h"

using services_log::Log;

namespace {

constexpr int kCountryUnknown = 0x3030; // "00": the adapter has no regulatory country yet
constexpr int kCountryTries = 60;
constexpr DWORD kCountryRetryMs = 500;

void DefaultChannelListQuery(std::string& list24, std::string& list5, int& countryCode) {
    // The Wi-Fi layer's channel list is not offered yet, so no country code can be learnt and the
    // wait ends by its tries.
    (void)list24;
    (void)list5;
    (void)countryCode;
}

// Dotted decimal fields; a field's leading digits are its value, missing fields count as 0.
std::vector<unsigned long long> VersionFields(const std::string& version) {
    std::vector<unsigned long long> fields;
    std::istringstream in(version);
    std::string field;
    while (std::getline(in, field, '.')) {
        unsigned long long value = 0;
        for (char c : field) {
            if (c < '0' || c > '9')
                break;
            value = value > 1000000000000ULL ? value : value * 10 + static_cast<unsigned>(c - '0');
        }
        fields.push_back(value);
    }
    return fields;
}

int CompareVersions(const std::string& a, const std::string& b) {
    auto x = VersionFields(a), y = VersionFields(b);
    size_t n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

template <class T> std::string EncryptSNOf(const T& machineType) {
    if constexpr (requires { machineType.GetEncryptSN(); })
        return machineType.GetEncryptSN();
    else
        return std::string(); // the hashed serial is not offered by this product identity yet
}

} // namespace

CheckPCState& CheckPCState::GetInstance() {
    static CheckPCState instance;
    return instance;
}

CheckPCState::CheckPCState() : channelListQuery(DefaultChannelListQuery) {
    GetWifiBtDriverVersion();
    GetDeviceInfo();
}

int CheckPCState::DriverCheckState(int manuType, const std::string& driverVersion) {
    if (manuType != 0)
        return 0;
    return CompareVersions(driverVersion, "21.80") < 0 ? 1 : 2;
}

std::string CheckPCState::MaskDeviceSN(const std::string& serial) {
    char buffer[65] = {};
    serial.copy(buffer, 64);
    for (int i = 0; i < 4; ++i) {
        buffer[i] = '*';
        buffer[60 + i] = '*';
    }
    return std::string(buffer); // up to the first zero byte
}

void CheckPCState::GetWifiBtDriverVersion() {
    std::unique_ptr<NetworkCard> card(NetworkCard::Create(NetworkCard::kWifiCard));
    if (card)
        wifiDriverVersion = DE::WStringToAnsi(card->GetDriverVersion());
    Log(LOG_LEVEL_PROGRESS, L"wifi driver=" + DE::AnsiToWString(wifiDriverVersion),
        L"CheckPCState::GetWifiBtDriverVersion");
    int type = static_cast<int>(NetworkAdapter().GetWifiManuType());
    Log(LOG_LEVEL_PROGRESS, L"wifi type = " + std::to_wstring(type), L"CheckPCState::GetWifiBtDriverVersion");
    driverCheckState = DriverCheckState(type, wifiDriverVersion);
    mBluetoothDriver = DE::WStringToAnsi(Bluetooth().GetDriverVersion());
    Log(LOG_LEVEL_PROGRESS, L"mBluetoothDriver=" + DE::AnsiToWString(mBluetoothDriver),
        L"CheckPCState::GetWifiBtDriverVersion");
}

void CheckPCState::GetDeviceInfo() {
    mDeviceSN = MaskDeviceSN(EncryptSNOf(ProductAdapt::MachineType::GetInstance()));
    Log(LOG_LEVEL_PROGRESS, L"mDeviceSN=" + DE::AnsiToWString(mDeviceSN), L"CheckPCState::GetDeviceInfo");
}

bool CheckPCState::IsDriverReady() {
    return driverCheckState == 2 ? driverReady.load() : true;
}

void CheckPCState::Intel24GIssueNewDriver() {
    if (driverCheckState != 2)
        return;
    try {
        std::thread([this] { WaitForCountryCode(); }).detach();
    } catch (const std::exception&) {
        Log(LOG_LEVEL_ERROR, L"cannot start the driver wait", L"CheckPCState::Intel24GIssueNewDriver");
    }
}

void CheckPCState::WaitForCountryCode() {
    int countryCode = kCountryUnknown;
    DWORD waited = 0;
    for (int i = 0; i < kCountryTries; ++i) {
        std::string list24, list5;
        // A query that answers nothing leaves the country unknown rather than "found".
        countryCode = kCountryUnknown;
        channelListQuery(list24, list5, countryCode);
        if (countryCode != kCountryUnknown)
            break;
        Sleep(kCountryRetryMs);
        waited += kCountryRetryMs;
    }
    driverReady = true;
    Log(LOG_LEVEL_PROGRESS,
        L"wait time = " + std::to_wstring(waited) + L", countryCode=" + std::to_wstring(countryCode),
        L"CheckPCState::WaitForCountryCode");
    if (IDriverReadyNotify* target = notify.load())
        target->OnDriverReady(true);
}

bool CheckPCState::IsPCSuspend() {
    bool state = suspend.load();
    Log(LOG_LEVEL_PROGRESS, L"suspend state=" + std::to_wstring(state), L"CheckPCState::IsPCSuspend");
    return state;
}

void CheckPCState::SetPCSuspend(bool value) {
    suspend.store(value);
}

void CheckPCState::GetSystemTime(std::string& out) {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    char buffer[128] = {};
    int n = std::snprintf(buffer, sizeof(buffer), "%4d%02d%02d-%02d%02d%02d-%03d", st.wYear, st.wMonth,
                          st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    if (n < 0 || n >= static_cast<int>(sizeof(buffer))) {
        Log(LOG_LEVEL_PROGRESS, L"sprintf_s failed.", L"CheckPCState::GetSystemTime");
        return;
    }
    out = buffer;
}

void CheckPCState::SetDriverReadyNotify(IDriverReadyNotify* target) {
    notify.store(target);
}

void CheckPCState::ClearDriverReadyNotify() {
    notify.store(nullptr);
}

void CheckPCState::SetChannelListQuery(ChannelListQuery query) {
    channelListQuery = query ? std::move(query) : ChannelListQuery(DefaultChannelListQuery);
}
