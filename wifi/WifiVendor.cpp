// The card's vendor as the driver catalogue knows it, in the hardware library's vendor type.
#include "DriverList.h"

namespace VivuzudUve::detail {

int DriverCatalogueWifiVendor() {
    return static_cast<int>(ProductAdapt::DriverList::GetInstance().GetWifiManuType());
}

} // namespace VivuzudUve::detail
