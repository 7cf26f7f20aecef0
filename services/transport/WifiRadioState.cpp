#include "WifiRadioState.h"

// The radio manager belongs to the Wi-Fi layer; a build without it has no radio to ask, which reads
// as no radio found.
#if __has_include("WifiManage.h")
#include "WifiManage.h"
#define SERVICES_HAS_WIFI_MANAGE 1
#endif

namespace services_radio {

int CurrentWifiRadioState() {
#ifdef SERVICES_HAS_WIFI_MANAGE
    VovedudIdeZezo::WifiManage* manage = VovedudIdeZezo::WifiManage::GetInstance();
    return manage != nullptr ? static_cast<int>(manage->GetWifiState()) : 0;
#else
    return 0;
#endif
}

} // namespace services_radio
