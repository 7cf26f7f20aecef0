// The Qualcomm backend: the driver's private commands, each a named command with small integer
// parameters in a 128-byte request, answered in a 100-byte reply through one device control call. The
// client reports its diagnostics as lines on standard output, as the driver's own tools do.
#pragma once

#include <cstdint>
#include <string>

#include "WifiAPI.h"
#include "minwindef.h"
#include "Wavecrest_export.h"

// Command numbers of the private-command table.
enum HspCommand : int {
    HSP_SET_SCAN_FILTER = 0,
    HSP_RESET_SCAN_FILTER = 1,
    HSP_SET_GO_PREFERRED_CHANNEL = 2,
    HSP_RESET_GO_PREFERRED_CHANNEL = 3,
    HSP_GET_GO_OPERATION_CHANNEL = 4,
    HSP_IS_QC_WLAN = 5,
    HSP_GET_SCC_CHANNEL = 6
};

#pragma pack(push, 1)
struct HSP_PRIV_REQUEST {
    char name[16];
    uint8_t reserved[12];
    uint8_t paramCount;
    uint8_t hasText;
    uint8_t reserved2[2];
    uint32_t params[8];
    char text[32];
    uint8_t tail[32];
};
struct HSP_PRIV_REPLY {
    uint8_t validCount;
    uint8_t reserved[3];
    uint32_t values[3];
    uint8_t tail[84];
};
// Scan filter input: channel, six bytes passed through, the name flag, the network name.
struct HSP_SCAN_FILTER {
    uint8_t channel;
    uint8_t passThrough[6];
    uint8_t hasSsid;
    char ssid[32];
};
#pragma pack(pop)
static_assert(sizeof(HSP_PRIV_REQUEST) == 128);
static_assert(sizeof(HSP_PRIV_REPLY) == 100);
static_assert(sizeof(HSP_SCAN_FILTER) == 40);

// The sender: 0 success, 2 failure; input and output must both be given.
WAVECREST_EXPORT int HspProcessAPICommandWithParam(int command, const void* input, void* output);
// Without the lock and the table: 0, the Windows error, or 87 for a missing buffer or no device.
WAVECREST_EXPORT DWORD cmd_send(HSP_PRIV_REQUEST* request, HSP_PRIV_REPLY* reply);

// The client functions: the sender's result, or 1 when their own check fails.
WAVECREST_EXPORT int HSP_UM_WlanSetScanFilter(const HSP_SCAN_FILTER* filter);
WAVECREST_EXPORT int HSP_UM_WlanResetScanFilter();
// input: band (1 2.4 GHz, 2 5 GHz), bandwidth, channel.
WAVECREST_EXPORT int HSP_UM_WlanSetGOPreferredChannelSetting(const uint8_t* setting);
WAVECREST_EXPORT int HSP_UM_WlanResetGOPreferredChannelSetting();
// output: configured channel, started flag, operating channel.
WAVECREST_EXPORT int HSP_UM_WlanGetGoStartedOperationChannel(uint8_t* channel);
WAVECREST_EXPORT int HSP_UM_WlanIsQCNewWorkCard();
// output: station-connected flag, station channel.
WAVECREST_EXPORT int HSP_UM_WlanGetSccChannel(uint8_t* channel);
// output: 32 bytes, the 2.4 GHz group-owner channels in the first 16, the 5 GHz ones in the next 16.
WAVECREST_EXPORT int HSP_UM_WlanGetSupportedChannels(uint8_t* channels);

// Small helpers of the client.
WAVECREST_EXPORT bool HspIsValidScanChannel(int channel);
WAVECREST_EXPORT bool HspIsGoChannel(int band, int channel);
// Copies at most 32 bytes: 0, 34 when longer, 22 for a missing buffer.
WAVECREST_EXPORT int HspCopy32(char* destination, const char* source, size_t length);
WAVECREST_EXPORT std::string HspTrim(const std::string& text);
WAVECREST_EXPORT std::string HspGuidText(const GUID& guid);
WAVECREST_EXPORT bool HspGuidEquals(const GUID& guid, const std::string& text);

namespace VivuzudUve {

class WAVECREST_EXPORT WifiQualcommAPI : public IWifiInterface {
  public:
    int GetSupportedChannels(_GO_SUPPORTTED_CHANNELS* channels) override;
    int SetPreferredChannelSettings(_INTEL_GO_PREFERRED_CHANNEL* preferred) override;
    int GetPreferredChannelSetting(_GO_OPERATION_CHANNEL_SETTING* setting) override;
    int ResetPreferredChannelSettings() override;
};

} // namespace VivuzudUve
