// The Wi-Fi radio's state as the Wi-Fi layer's radio manager reports it: 0 unknown or no radio,
// 1 on, 2 off, 3 disabled.
#pragma once

namespace services_radio {

int CurrentWifiRadioState();

} // namespace services_radio
