#include "WifiSoftApHost.h"

#include "SoftAPManager.h"

namespace wifi_soft_ap {

int Create(const Request& request) {
    SoftAPManager* manager = SoftAPManager::GetInstance();
    if (manager == nullptr)
        return -1;
    SoftAPInfo info;
    info.ssid = request.ssid;
    info.passphrase = request.passphrase;
    info.reserved1 = request.number;
    info.reserved2 = request.shortNumber;
    info.reserved3 = request.flag;
    info.support5G = request.use5G ? 1 : 0;
    info.reserved4 = request.addressText;
    return manager->CreateSoftAP(info);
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
