// The maker's hardware abstraction library: SMBIOS strings, the device serial, the display DPI, the
// fingerprint reader, the audio card, the network cards and the Bluetooth adapter of this PC.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Chassislink_export.h"
#include "platform/locking.h"

// The Wi-Fi chip vendor.
enum class WifiCardManuType : int {
    Intel = 0,
    Realtek = 1,
    Qualcomm = 2,
    Unknown = 3,
};

// The brand family of the device; 2 marks a partner-retail machine.
enum BrandType : int {
    BRAND_TYPE_QUARION = 0,
    BRAND_TYPE_AURIC = 1,
    BRAND_TYPE_WISELINE = 2,
};

// The consumer segment the firmware records; callers tell apart 3, 4 and 5.
enum DeviceConsumerType : int {
    CONSUMER_TYPE_UNKNOWN = 0,
};

enum SNErrorCode : int {
    SN_SUCCESS = 0,
    SN_INVALID_PARAMETER = 1,
    SN_BUFFER_TOO_SMALL = 2,
    SN_NOT_AVAILABLE = 5,
};

// The process-wide SMBIOS reader. Each getter reads the firmware tables afresh; an entry the tables
// do not hold reads as the empty string.
class CHASSISLINK_EXPORT SmBiosHelper {
  public:
    // Null when the firmware offers no SMBIOS tables.
    static SmBiosHelper* GetInstance();

    std::wstring GetSysSKU() const;
    std::wstring GetSysProductName() const;
    std::wstring GetOemProductName() const;
    std::wstring GetSysManufactor() const;
    std::wstring GetSysFamily() const;
    std::wstring GetBIOSSysVersion() const;
    // OEM string 1 of the type-11 structure.
    std::wstring GetOemString1() const;
    std::wstring GetSecSKU() const;
    std::string GetSecSkuA() const;
    uint8_t GetSecType() const;
    BrandType GetBrandType() const;
    bool IsAuricDevice() const;
    bool GetComsumerType(DeviceConsumerType& type) const;
    bool IsConsumerTypeToB() const;
    // True when the machine has neither a Wi-Fi adapter nor a Bluetooth adapter.
    bool IsUnsupportWifiAndBT() const;

  private:
    SmBiosHelper() = default;
};

class CHASSISLINK_EXPORT SystemEnvironmentInfo {
  public:
    static bool IsWin64OS();
    // True when the file (an ANSI path) starts with the UTF-16 little-endian byte-order mark.
    static bool IsFileUnicode(const std::string& path);
};

class CHASSISLINK_EXPORT Baseboard {
  public:
    Baseboard();
    ~Baseboard();
    std::wstring GetBIOSSerialNumber() const;
};

// The process-wide holder of the device identifier.
class CHASSISLINK_EXPORT CDeviceId {
  public:
    static CDeviceId& Instance();
    std::string GetDeviceId() const;
    void SetDeviceId(const std::string& id);

  private:
    CDeviceId() = default;
    mutable locking::Mutex mutex_;
    std::string id_ GUARDED_BY(mutex_);
};

class CHASSISLINK_EXPORT SystemInfo {
  public:
    SystemInfo();
    ~SystemInfo();
    // Writes the NUL-terminated ANSI serial into the buffer.
    SNErrorCode GetDeviceSerialNumberEx(char* buffer, int size) const;
    int GetSystemDPI() const;
    // The current user's display language as a narrow ANSI text ("zh-CN", "en-US"): the machine's
    // "/locale/userLanguage" fact, else the user's locale name.
    std::string GetCurrentUserLanguage() const;
};

class CHASSISLINK_EXPORT NetworkAdapter {
  public:
    NetworkAdapter();
    ~NetworkAdapter();
    WifiCardManuType GetWifiManuType() const;
};

class CHASSISLINK_EXPORT NetworkCard {
  public:
    static constexpr int kWifiCard = 0;

    // A view of every PCI device, for the hardware ids.
    NetworkCard();
    ~NetworkCard();
    // The card of the given type, or null when the machine has none; the caller deletes it.
    static NetworkCard* Create(int cardType);

    std::vector<std::wstring> GetAllPciHardId() const;
    std::wstring GetDisplayName() const;
    std::wstring GetDriverVersion() const;

  private:
    int cardType_ = -1;
};

class CHASSISLINK_EXPORT Biometric {
  public:
    Biometric();
    ~Biometric();
    // Empty when the machine has no fingerprint reader.
    std::wstring GetHardwareId() const;
};

class CHASSISLINK_EXPORT AudioCard {
  public:
    AudioCard();
    ~AudioCard();
    std::wstring GetAudioCardName() const;
    // Dot-separated decimal numbers.
    std::wstring GetDriverVersion() const;
};

class CHASSISLINK_EXPORT Bluetooth {
  public:
    Bluetooth();
    ~Bluetooth();
    std::wstring GetDriverVersion() const;
};
