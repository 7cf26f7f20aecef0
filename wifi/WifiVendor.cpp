// The card's vendor as the driver catalogue knows it. Kept apart from the facade's header: the hardware
// library names its own vendor type with the same name.
#include "DriverList.h"

namespace VivuzudUve::detail {

int DriverCatalogueWifiVendor() {
    return static_cast<int>(ProductAdapt::DriverList::GetInstance().GetWifiManuType());
}

} // namespace VivuzudUve::detail
