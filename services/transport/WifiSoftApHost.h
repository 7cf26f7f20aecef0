// The hosted network as the connecters ask the Wi-Fi layer's soft-AP manager for it.
#pragma once

#include "SoftAPManager.h"

namespace wifi_soft_ap {

// The Wi-Fi layer's code (0 up); -1 when the layer has no manager.
int Create(SoftAPInfo& request);
void Destroy();
bool Exists();
// Destroys the vendor Wi-Fi driver interface, when the Wi-Fi layer has a manager.
void FreeLibrary();

} // namespace wifi_soft_ap
