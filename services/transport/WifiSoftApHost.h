// The hosted network as the Wi-Fi connecter asks for it, kept apart from the Wi-Fi layer's own request
// record (which shares its name with the pair record's hosted-network record).
#pragma once

#include <cstdint>
#include <string>

namespace wifi_soft_ap {

struct Request {
    std::string ssid;
    std::string passphrase;
    int32_t number = 0;
    uint16_t shortNumber = 0;
    uint8_t flag = 0;
    bool use5G = false;
    std::string addressText;
};

// The Wi-Fi layer's code (0 up); -1 when the layer has no manager.
int Create(const Request& request);
void Destroy();
bool Exists();
// Destroys the vendor Wi-Fi driver interface, when the Wi-Fi layer has a manager.
void FreeLibrary();

} // namespace wifi_soft_ap
