// The vendor Wi-Fi interface: each chip vendor has its own driver interface for the band and channels
// of the hosted network. WifiAPI picks one backend by the card's vendor, once per process, and
// forwards the channel calls to it; the records cross to the vendor libraries byte for byte.
#pragma once

#include <cstdint>

#include "Wavecrest_export.h"

#pragma pack(push, 1)
struct _GO_SUPPORTTED_CHANNELS {
    int16_t countryCode; // first letter in the high byte: "CN" is 0x434E
    uint8_t count;
    uint8_t channels[255];
};
struct _INTEL_GO_PREFERRED_CHANNEL_PART {
    uint32_t present;
    uint32_t band; // 0 2.4 GHz, 1 5 GHz
    uint8_t count;
    uint8_t channels[255];
};
struct _INTEL_GO_PREFERRED_CHANNEL {
    uint32_t head;
    _INTEL_GO_PREFERRED_CHANNEL_PART band24;
    _INTEL_GO_PREFERRED_CHANNEL_PART band5;
};
struct _GO_OPERATION_CHANNEL_SETTING {
    uint8_t bytes[16]; // byte 8: the group owner's configured channel
};
#pragma pack(pop)
static_assert(sizeof(_GO_SUPPORTTED_CHANNELS) == 258);
static_assert(sizeof(_INTEL_GO_PREFERRED_CHANNEL_PART) == 264);
static_assert(sizeof(_INTEL_GO_PREFERRED_CHANNEL) == 532);
static_assert(sizeof(_GO_OPERATION_CHANNEL_SETTING) == 16);

// The Wi-Fi card's vendor; named apart from the hardware library's WifiCardManuType, which a source
// may see beside it.
enum WifiChipVendor : int32_t {
    WifiCardIntel = 0,
    WifiCardRealtek = 1,
    WifiCardQualcomm = 2,
    WifiCardUnknown = 3
};

namespace VivuzudUve {

class WAVECREST_EXPORT IWifiInterface {
  public:
    virtual int GetSupportedChannels(_GO_SUPPORTTED_CHANNELS* channels) = 0;
    virtual int SetPreferredChannelSettings(_INTEL_GO_PREFERRED_CHANNEL* preferred) = 0;
    virtual int GetPreferredChannelSetting(_GO_OPERATION_CHANNEL_SETTING* setting) = 0;
    virtual int ResetPreferredChannelSettings() = 0;
    virtual ~IWifiInterface() = default;
};

class WifiAPI;
WAVECREST_EXPORT IWifiInterface* ReplaceWifiBackendForTest(IWifiInterface* backend);

class WAVECREST_EXPORT WifiAPI {
  public:
    static WifiAPI* GetInstance();
    int GetSupportedChannels(_GO_SUPPORTTED_CHANNELS* channels);
    int SetPreferredChannelSettings(_INTEL_GO_PREFERRED_CHANNEL* preferred);
    int GetPreferredChannelSetting(_GO_OPERATION_CHANNEL_SETTING* setting);
    int ResetPreferredChannelSettings();
    void Destroy();
    WifiAPI& operator=(const WifiAPI&) = default;
    ~WifiAPI();

    // Inside the library: a facade over a given backend (owned), for the tests of its callers.
    explicit WifiAPI(IWifiInterface* backend) : mWifiInterface(backend) {}

  private:
    friend IWifiInterface* ReplaceWifiBackendForTest(IWifiInterface* backend);
    WifiAPI();
    IWifiInterface* mWifiInterface = nullptr;
};

// Inside the library: the card's vendor, as the driver catalogue answers it.
WifiChipVendor WifiManuTypeOfThisPC();
// Inside the library, for tests: replaces the singleton's backend (owned); returns the old one.
WAVECREST_EXPORT IWifiInterface* ReplaceWifiBackendForTest(IWifiInterface* backend);

} // namespace VivuzudUve
