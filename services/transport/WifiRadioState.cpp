#include "WifiRadioState.h"

#include "WifiManage.h"

namespace services_radio {

int CurrentWifiRadioState() {
    VovedudIdeZezo::WifiManage* manage = VovedudIdeZezo::WifiManage::GetInstance();
    return manage != nullptr ? static_cast<int>(manage->GetWifiState()) : 0;
}

} // namespace services_radio
