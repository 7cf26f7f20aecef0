// Chassislink, the maker's hardware abstraction library: SMBIOS strings, serial, DPI and device facts
// answered from the machine's facts ("smbios", "hardware", "wifi", "bluetooth"). State: the
// process-wide device identifier held by CDeviceId.
#include "Chassislink.h"

#include <nlohmann/json.hpp>

#include "fileapi.h"
#include "handleapi.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/locking.h"

namespace {

platform::Machine& M() {
    return platform::Machine::Current();
}

std::wstring Text(const std::string& pointer) {
    return M().WideFact(pointer);
}

int Number(const std::string& pointer, int fallback) {
    return M().Fact<int>(pointer, fallback);
}

std::vector<std::wstring> TextList(const std::string& pointer) {
    std::vector<std::wstring> out;
    for (const auto& s : M().Fact<std::vector<std::string>>(pointer, {}))
        out.push_back(platform::Utf8ToWide(s));
    return out;
}

bool HasFact(const std::string& pointer) {
    nlohmann::json facts = M().Facts();
    auto ptr = nlohmann::json::json_pointer(pointer);
    return facts.contains(ptr) && !facts.at(ptr).is_null();
}

WifiCardManuType VendorType(const std::wstring& vendor) {
    if (platform::EqualsNoCase(vendor, L"Intel"))
        return WifiCardManuType::Intel;
    if (platform::EqualsNoCase(vendor, L"Realtek"))
        return WifiCardManuType::Realtek;
    if (platform::EqualsNoCase(vendor, L"Qualcomm"))
        return WifiCardManuType::Qualcomm;
    return WifiCardManuType::Unknown;
}

// The PCI id a Wi-Fi card of each vendor shows when the machine names no PCI ids of its own.
std::wstring DefaultWifiPciId(WifiCardManuType type) {
    switch (type) {
    case WifiCardManuType::Intel:
        return L"PCI\\VEN_8086&DEV_2723&SUBSYS_00848086&REV_1A";
    case WifiCardManuType::Realtek:
        return L"PCI\\VEN_10EC&DEV_C822&SUBSYS_C82310EC&REV_00";
    case WifiCardManuType::Qualcomm:
        return L"PCI\\VEN_17CB&DEV_1103&SUBSYS_010817CB&REV_01";
    default:
        return L"";
    }
}

} // namespace

SmBiosHelper* SmBiosHelper::GetInstance() {
    static SmBiosHelper helper;
    return M().Fact<bool>("/smbios/available", true) ? &helper : nullptr;
}

std::wstring SmBiosHelper::GetSysSKU() const {
    return Text("/smbios/sku");
}
std::wstring SmBiosHelper::GetSysProductName() const {
    return Text("/smbios/productName");
}
std::wstring SmBiosHelper::GetOemProductName() const {
    return Text("/smbios/oemProductName");
}
std::wstring SmBiosHelper::GetSysManufactor() const {
    return Text("/smbios/manufacturer");
}
std::wstring SmBiosHelper::GetSysFamily() const {
    return Text("/smbios/family");
}
std::wstring SmBiosHelper::GetBIOSSysVersion() const {
    return Text("/smbios/biosVersion");
}
std::wstring SmBiosHelper::GetOemString1() const {
    std::vector<std::wstring> strings = TextList("/smbios/oemStrings");
    return strings.empty() ? std::wstring() : strings.front();
}
std::wstring SmBiosHelper::GetSecSKU() const {
    return Text("/smbios/secondarySku");
}
std::string SmBiosHelper::GetSecSkuA() const {
    return platform::WideToAnsi(GetSecSKU());
}
uint8_t SmBiosHelper::GetSecType() const {
    return static_cast<uint8_t>(Number("/smbios/secType", 0));
}
BrandType SmBiosHelper::GetBrandType() const {
    return static_cast<BrandType>(Number("/smbios/brandType", BRAND_TYPE_QUARION));
}
bool SmBiosHelper::IsAuricDevice() const {
    return M().Fact<bool>("/smbios/auric", false);
}
bool SmBiosHelper::GetComsumerType(DeviceConsumerType& type) const {
    if (!HasFact("/smbios/consumerType"))
        return false;
    type = static_cast<DeviceConsumerType>(Number("/smbios/consumerType", CONSUMER_TYPE_UNKNOWN));
    return true;
}
bool SmBiosHelper::IsConsumerTypeToB() const {
    return M().Fact<bool>("/smbios/consumerToB", false);
}

bool SmBiosHelper::IsUnsupportWifiAndBT() const {
    return !HasFact("/wifi") && !HasFact("/bluetooth");
}

bool SystemEnvironmentInfo::IsWin64OS() {
    return M().Fact<bool>("/os/is64Bit", true);
}

bool SystemEnvironmentInfo::IsFileUnicode(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    unsigned char mark[2] = {};
    DWORD read = 0;
    BOOL ok = ReadFile(file, mark, sizeof(mark), &read, nullptr);
    CloseHandle(file);
    return ok && read == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
}

Baseboard::Baseboard() = default;
Baseboard::~Baseboard() = default;
std::wstring Baseboard::GetBIOSSerialNumber() const {
    return Text("/smbios/serialNumber");
}

CDeviceId& CDeviceId::Instance() {
    static CDeviceId holder;
    return holder;
}
std::string CDeviceId::GetDeviceId() const {
    locking::MutexLock lock(mutex_);
    return id_;
}
void CDeviceId::SetDeviceId(const std::string& id) {
    locking::MutexLock lock(mutex_);
    id_ = id;
}

SystemInfo::SystemInfo() = default;
SystemInfo::~SystemInfo() = default;

SNErrorCode SystemInfo::GetDeviceSerialNumberEx(char* buffer, int size) const {
    if (!buffer || size <= 0)
        return SN_INVALID_PARAMETER;
    std::string serial = platform::WideToAnsi(Text("/smbios/serialNumber"));
    if (serial.empty())
        return SN_NOT_AVAILABLE;
    if (serial.size() >= static_cast<size_t>(size))
        return SN_BUFFER_TOO_SMALL;
    serial.copy(buffer, serial.size());
    buffer[serial.size()] = '\0';
    return SN_SUCCESS;
}

int SystemInfo::GetSystemDPI() const {
    return Number("/hardware/dpi", 96);
}

std::string SystemInfo::GetCurrentUserLanguage() const {
    std::wstring language = Text("/locale/userLanguage");
    if (language.empty())
        language = Text("/locale/localeName");
    return platform::WideToAnsi(language.empty() ? L"en-US" : language);
}

NetworkAdapter::NetworkAdapter() = default;
NetworkAdapter::~NetworkAdapter() = default;
WifiCardManuType NetworkAdapter::GetWifiManuType() const {
    return VendorType(Text("/wifi/vendor"));
}

NetworkCard::NetworkCard() = default;
NetworkCard::~NetworkCard() = default;

NetworkCard* NetworkCard::Create(int cardType) {
    if (cardType != kWifiCard || !HasFact("/wifi"))
        return nullptr;
    auto* card = new NetworkCard();
    card->cardType_ = cardType;
    return card;
}

std::vector<std::wstring> NetworkCard::GetAllPciHardId() const {
    if (HasFact("/hardware/pciHardwareIds"))
        return TextList("/hardware/pciHardwareIds");
    std::wstring wifi = HasFact("/wifi") ? DefaultWifiPciId(VendorType(Text("/wifi/vendor"))) : L"";
    return wifi.empty() ? std::vector<std::wstring>() : std::vector<std::wstring>{wifi};
}

std::wstring NetworkCard::GetDisplayName() const {
    return cardType_ == kWifiCard ? Text("/wifi/displayName") : L"";
}

std::wstring NetworkCard::GetDriverVersion() const {
    return cardType_ == kWifiCard ? Text("/wifi/driverVersion") : L"";
}

Biometric::Biometric() = default;
Biometric::~Biometric() = default;
std::wstring Biometric::GetHardwareId() const {
    return Text("/hardware/fingerprintId");
}

AudioCard::AudioCard() = default;
AudioCard::~AudioCard() = default;
std::wstring AudioCard::GetAudioCardName() const {
    return Text("/hardware/audio/name");
}
std::wstring AudioCard::GetDriverVersion() const {
    return Text("/hardware/audio/driverVersion");
}

Bluetooth::Bluetooth() = default;
Bluetooth::~Bluetooth() = default;
std::wstring Bluetooth::GetDriverVersion() const {
    return Text("/bluetooth/driverVersion");
}
