// CheckPCState: facts about this PC gathered once at first use (the masked device serial, the Wi-Fi
// and Bluetooth driver versions) and the readiness gate for the Wi-Fi driver. One Wi-Fi card maker's
// newer drivers cannot host on 2.4 GHz until the adapter knows its regulatory country, so with such a
// driver the gate stays closed until the country-code wait has ended.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "services_export.h"

// Told once when the driver wait has ended.
class SERVICES_EXPORT IDriverReadyNotify {
  public:
    virtual ~IDriverReadyNotify() = default;
    virtual void OnDriverReady(bool ready) = 0;
};

class SERVICES_EXPORT CheckPCState {
  public:
    static CheckPCState& GetInstance();
    CheckPCState(const CheckPCState&) = delete;
    CheckPCState& operator=(const CheckPCState&) = delete;

    // Closed only while the driver needs the country-code wait and the wait has not ended.
    bool IsDriverReady();
    // Starts the country-code wait on a detached thread when the driver needs it.
    void Intel24GIssueNewDriver();
    bool IsPCSuspend();
    void SetPCSuspend(bool suspend);
    // The local time as "yyyymmdd-hhmmss-mmm".
    void GetSystemTime(std::string& out);
    void SetDriverReadyNotify(IDriverReadyNotify* notify);
    void ClearDriverReadyNotify();

    const std::string& GetDeviceSN() const { return mDeviceSN; }
    const std::string& GetBluetoothDriver() const { return mBluetoothDriver; }
    const std::string& GetWifiDriverVersion() const { return wifiDriverVersion; }
    int GetDriverCheckState() const { return driverCheckState; }

    // 0 for a manufacturer type other than 0; for type 0, 1 below driver 21.80 and 2 from it on. The
    // versions are compared field by field as numbers, so 3.0 is below and 100.0 above 21.80.
    static int DriverCheckState(int manuType, const std::string& driverVersion);
    // At most the first 64 characters, with characters 1-4 and 61-64 replaced by "*".
    static std::string MaskDeviceSN(const std::string& serial);

    // The Wi-Fi layer's channel-list query (2.4 GHz list, 5 GHz list, country code), which the wait
    // repeats; replaceable (before the wait starts) so the wait can be driven without a radio.
    using ChannelListQuery = std::function<void(std::string&, std::string&, int&)>;
    void SetChannelListQuery(ChannelListQuery query);

  private:
    friend struct CheckPCStateTestAccess;
    CheckPCState();
    void GetWifiBtDriverVersion();
    void GetDeviceInfo();
    void WaitForCountryCode();

    std::string mDeviceSN;
    std::string mBluetoothDriver;
    std::string wifiDriverVersion;
    int driverCheckState = 0;
    std::atomic<bool> driverReady{false};
    std::atomic<bool> suspend{false};
    std::atomic<IDriverReadyNotify*> notify{nullptr};
    ChannelListQuery channelListQuery;
};
