// The vendor facade: one backend chosen by the card's vendor when the facade is first used.
#include "WifiAPI.h"

#include <string>

#include "WavecrestLog.h"
#include "WifiIntelAPI.h"
#include "WifiQualcommAPI.h"
#include "WifiRealtekAPI.h"

namespace VivuzudUve {

using wavecrest_log::Log;

namespace detail {
int DriverCatalogueWifiVendor();
}

WifiChipVendor WifiManuTypeOfThisPC() {
    // The catalogue and the facade number the vendors alike: Intel 0, Realtek 1, Qualcomm 2, unknown 3.
    int vendor = detail::DriverCatalogueWifiVendor();
    return vendor >= WifiCardIntel && vendor <= WifiCardQualcomm ? static_cast<WifiChipVendor>(vendor)
                                                                 : WifiCardUnknown;
}

WifiAPI::WifiAPI() {
    WifiChipVendor type = WifiManuTypeOfThisPC();
    Log(LOG_LEVEL_PROGRESS, L" type = " + std::to_wstring(type), L"VivuzudUve::WifiAPI::WifiAPI");
    if (type == WifiCardIntel)
        mWifiInterface = new WifiIntelAPI;
    else if (type == WifiCardRealtek)
        mWifiInterface = new WifiRealtekAPI;
    else if (type == WifiCardQualcomm)
        mWifiInterface = new WifiQualcommAPI;
    if (!mWifiInterface)
        Log(LOG_LEVEL_ERROR, L"WifiInterface allocation failed", L"VivuzudUve::WifiAPI::WifiAPI");
}

WifiAPI::~WifiAPI() {
    delete mWifiInterface;
}

WifiAPI* WifiAPI::GetInstance() {
    static WifiAPI instance;
    return &instance;
}

int WifiAPI::GetSupportedChannels(_GO_SUPPORTTED_CHANNELS* channels) {
    if (!mWifiInterface) {
        Log(LOG_LEVEL_ERROR, L"GetSupportedChannels mWifiInterface is null",
            L"VivuzudUve::WifiAPI::GetSupportedChannels");
        return -1;
    }
    return mWifiInterface->GetSupportedChannels(channels);
}

int WifiAPI::SetPreferredChannelSettings(_INTEL_GO_PREFERRED_CHANNEL* preferred) {
    if (!mWifiInterface) {
        Log(LOG_LEVEL_ERROR, L"SetPreferredChannelSettings mWifiInterface is null",
            L"VivuzudUve::WifiAPI::SetPreferredChannelSettings");
        return -1;
    }
    return mWifiInterface->SetPreferredChannelSettings(preferred);
}

int WifiAPI::GetPreferredChannelSetting(_GO_OPERATION_CHANNEL_SETTING* setting) {
    if (!mWifiInterface) {
        Log(LOG_LEVEL_ERROR, L"GetPreferredChannelSetting mWifiInterface is null",
            L"VivuzudUve::WifiAPI::GetPreferredChannelSetting");
        return -77;
    }
    return mWifiInterface->GetPreferredChannelSetting(setting);
}

int WifiAPI::ResetPreferredChannelSettings() {
    if (!mWifiInterface) {
        Log(LOG_LEVEL_ERROR, L"ResetPreferredChannelSettings mWifiInterface is null",
            L"VivuzudUve::WifiAPI::ResetPreferredChannelSettings");
        return -1;
    }
    return mWifiInterface->ResetPreferredChannelSettings();
}

void WifiAPI::Destroy() {
    Log(LOG_LEVEL_ERROR, L"Enter WifiAPI::Destroy().", L"VivuzudUve::WifiAPI::Destroy");
    delete mWifiInterface;
    mWifiInterface = nullptr;
}

IWifiInterface* ReplaceWifiBackendForTest(IWifiInterface* backend) {
    WifiAPI* api = WifiAPI::GetInstance();
    IWifiInterface* old = api->mWifiInterface;
    api->mWifiInterface = backend;
    return old;
}

} // namespace VivuzudUve
