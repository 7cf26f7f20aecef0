#include "WifiSoftApHost.h"

namespace wifi_soft_ap {

int Create(SoftAPInfo& request) {
    SoftAPManager* manager = SoftAPManager::GetInstance();
    if (manager == nullptr)
        return -1;
    return manager->CreateSoftAP(request);
}

void Destroy() {
    if (SoftAPManager* manager = SoftAPManager::GetInstance())
        manager->DestroySoftAP();
}

bool Exists() {
    SoftAPManager* manager = SoftAPManager::GetInstance();
    return manager != nullptr && manager->CheckMySoftAPExist();
}

void FreeLibrary() {
    if (SoftAPManager* manager = SoftAPManager::GetInstance())
        manager->FreeWifiLibrary();
}

} // namespace wifi_soft_ap
