// The Realtek backend: the channel calls through Realtek's Wi-Fi library, imported by ordinal. The
// library is initialised for the backend's lifetime.
#pragma once

#include "WifiAPI.h"
#include "Wavecrest_export.h"

namespace VivuzudUve {

class WAVECREST_EXPORT WifiRealtekAPI : public IWifiInterface {
  public:
    WifiRealtekAPI();
    ~WifiRealtekAPI() override;
    int GetSupportedChannels(_GO_SUPPORTTED_CHANNELS* channels) override;
    int SetPreferredChannelSettings(_INTEL_GO_PREFERRED_CHANNEL* preferred) override;
    int GetPreferredChannelSetting(_GO_OPERATION_CHANNEL_SETTING* setting) override;
    int ResetPreferredChannelSettings() override;
};

} // namespace VivuzudUve
