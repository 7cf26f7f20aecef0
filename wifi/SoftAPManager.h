// The hosted network of the new PC: created from a SoftAPInfo request (clearing a foreign network
// out of the way, choosing the band and channels, starting the legacy-AP publisher) and removed.
#pragma once

#include <cstdint>
#include <string>

#include "Wavecrest_export.h"

struct SoftAPInfo {
    std::string ssid;       // ANSI code page
    std::string passphrase; // ANSI code page
    int32_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint8_t reserved3 = 0;
    uint8_t support5G = 0; // the peer can use 5 GHz: the wish for a 5 GHz network
    std::string reserved4;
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
