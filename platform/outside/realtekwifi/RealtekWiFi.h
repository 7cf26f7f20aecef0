// Realtek's Wi-Fi library: exports by ordinal only (76 initialise, 77 uninitialise, 68 supported
// channels, 69 set preferred channels, 70 reset them, 71 the group owner's channel), answering from
// the machine's adapter facts (platform/wifi_vendor.h). The records are those of the vendor
// interface, passed as raw bytes.
#pragma once

#include "RealtekWiFi_export.h"

extern "C" {
// Test hooks: the next n channel queries answer empty (country 0, no channels), as the library does
// before the driver is ready; and how often the library was initialised and uninitialised.
REALTEKWIFI_EXPORT void RealtekWiFiTest_AnswerEmpty(int n);
REALTEKWIFI_EXPORT int RealtekWiFiTest_Initialised();
REALTEKWIFI_EXPORT int RealtekWiFiTest_Uninitialised();
}
