// The hosted network of the new PC: created from a SoftAPInfo request (clearing a foreign network
// out of the way, choosing the band and channels, starting the legacy-AP publisher) and removed.
#pragma once

#include <cstdint>
#include <string>

#include "Wavecrest_export.h"

#pragma pack(push, 1)
// Six bytes copied as one block into the Wi-Fi connecter's link record; zero in every record built.
struct SoftAPAddressBytes {
    uint32_t high = 0;
    uint16_t low = 0;
};
#pragma pack(pop)
static_assert(sizeof(SoftAPAddressBytes) == 6);

// The hosted-network record, one type for the whole system: the pairing code fills and keeps it (on
// the new PC the network it hosts, on the old PC the one it joins) and the connection code hands it
// to CreateSoftAP. This layer reads the name, the passphrase and the 5 GHz wish; the rest travels
// along unchanged.
struct SoftAPInfo {
    std::string ssid;       // ANSI code page
    std::string passphrase; // ANSI code page
    SoftAPAddressBytes addressBytes;
    uint8_t flagByte = 0;
    bool use5G = false; // the peer can use 5 GHz: the wish for a 5 GHz network
    std::string addressText;
};

class WAVECREST_EXPORT SoftAPManager {
  public:
    static SoftAPManager* GetInstance();
    // 0 when the network is up (new or already ours); negative failure codes otherwise.
    int CreateSoftAP(SoftAPInfo& info);
    bool CheckMySoftAPExist();
    void DestroySoftAP();
    void FreeWifiLibrary();
    SoftAPManager(const SoftAPManager&) = default;
    SoftAPManager& operator=(const SoftAPManager&) = default;

  protected:
    SoftAPManager() = default;
    ~SoftAPManager() = default;

  private:
    bool CheckOtherSoftAPExist();
    int GetReturnNum(bool found, bool disabled, bool restartedBefore, unsigned long problemCode);
    std::string ssid_;
};

namespace Converter {
int AnsicToUnicode(const char* text, std::wstring& out);
int AnsicToUnicode(const std::string& text, std::wstring& out);
std::wstring AnsicToUnicode(const std::string& text);
} // namespace Converter
