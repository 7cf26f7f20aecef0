// What the Wi-Fi card's driver knows of channels, for the vendor libraries' stand-ins: the card's
// regulatory country and supported channels (machine.json "wifi"/"country", default "US", and
// "wifi"/"channels", default the usual 2.4 and 5 GHz set), and the preferred channels the vendor
// library was last told (kept in the machine's "wifi/preferred.json", so every process of the
// machine sees it). The Wi-Fi Direct publisher hosts on the first preferred channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "minwindef.h"

namespace platform::wifi_vendor {

// The country as its two letters ("US"); empty when the card reports none.
PLATFORM_EXPORT std::string Country();
PLATFORM_EXPORT std::vector<int> SupportedChannels();

struct Preferred {
    int band = 2;              // 2 or 5
    std::vector<int> channels; // most preferred first
};
PLATFORM_EXPORT void SetPreferred(const Preferred& preferred);
PLATFORM_EXPORT void ResetPreferred();
PLATFORM_EXPORT std::optional<Preferred> LastPreferred();

// The private commands this process sent to the Qualcomm driver's device, oldest first: the device's
// name ("QcomWifi"), the control code and the 128 request bytes.
struct DriverCommand {
    std::wstring device;
    DWORD controlCode = 0;
    std::string request;
};
PLATFORM_EXPORT std::vector<DriverCommand> DriverCommands();
PLATFORM_EXPORT void ClearDriverCommands();

} // namespace platform::wifi_vendor
