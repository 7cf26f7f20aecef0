#include "MachineType.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

#include "BiosWmi.h"
#include "Chassislink.h"
#include "CryptBase.h"
#include "DDProtocol.h"
#include "DEFile.h"
#include "DEHelpers.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "FileInfo.h"
#include "IdentityConstants.h"
#include "MachineOSInfo.h"
#include "QrProcessHelper.h"
#include "QrXMLDocument.h"
#include "QuilletDebug.h"
#include "VersionInfo.h"
#include "windows.h"

namespace ProductAdapt {
namespace {

using detail::DebugLine;
using detail::DebugLineA;
namespace C = MachineTypeConstants;

constexpr int kSerialBufferSize = 70;

std::string Upper(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::wstring OemString1() {
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    return smbios ? smbios->GetOemString1() : std::wstring();
}

// A decimal field of a promote parameter, or fallback when it is no number of the 32-bit range.
int DecimalField(const std::string& text, int fallback) {
    long long value = 0;
    if (!DE::StollS(text, value, 10) || value < INT_MIN || value > INT_MAX)
        return fallback;
    return static_cast<int>(value);
}

// The subtype's hexadecimal text, read from its end: each character is worth 0 to 15 (any other
// character -1) times its place; reading stops before a place the value range cannot hold and after
// eight characters.
int HexField(const std::string& text) {
    long long value = 0;
    long long place = 1;
    size_t read = 0;
    for (size_t i = text.size(); i > 0 && read < 8; --i, ++read) {
        char c = text[i - 1];
        int worth = -1;
        if (c >= '0' && c <= '9')
            worth = c - '0';
        else if (c >= 'A' && c <= 'F')
            worth = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            worth = c - 'a' + 10;
        if (worth > INT_MAX / place)
            break;
        value += worth * place;
        place *= 16;
    }
    return static_cast<int>(value);
}

const std::pair<const char*, ProductIndex> kProductIndexTable[] = {
    {"alder", PRODUCT_ALDER},     {"birch", PRODUCT_BIRCH},       {"cedar", PRODUCT_CEDAR},
    {"elder", PRODUCT_ELDER},     {"dogwood", PRODUCT_DOGWOOD},   {"fir", PRODUCT_FIR},
    {"ginkgo", PRODUCT_GINKGO},   {"hazel", PRODUCT_HAZEL},       {"ilex", PRODUCT_ILEX},
    {"juniper", PRODUCT_JUNIPER}, {"dogwooda", PRODUCT_DOGWOODA}, {"dogwoodr", PRODUCT_DOGWOODR},
    {"firr", PRODUCT_FIRR},       {"hazelr", PRODUCT_HAZELR},     {"nutmeg", PRODUCT_NUTMEG},
    {"olive", PRODUCT_OLIVE},     {"poplar", PRODUCT_POPLAR},
};

std::once_flag g_retailOnce;
bool g_retail = false;

} // namespace

const MachineType& MachineType::GetInstance() {
    static MachineType instance;
    return instance;
}

MachineType::MachineType() {
    status_ = -2;
    Reset();
}

void MachineType::Reset() {
    signList_.clear();
    promoteParams_.clear();
    status_ = LoadConfig();
    int wiseline = LoadWiselineXml();
    if (status_ != 0) {
        isAuric_ = false;
        smbiosProductName_.clear();
        productName_.clear();
        signList_.clear();
        promoteParams_.clear();
    }
    if (wiseline != 0)
        wiselineManufactors_.clear();
}

int MachineType::LoadConfig() {
    if (!VersionInfo::GetInstance().IsProductAdaptCfgValid())
        return -1;
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    if (!smbios)
        return -7;
    smbiosProductName_ = DE::WStringToUtf8(smbios->GetSysProductName());
    if (smbiosProductName_.empty())
        return -7;
    smbiosProductName_ = Upper(smbiosProductName_);
    isAuric_ = smbios->IsAuricDevice();
    return InitMachineTypelist();
}

int MachineType::InitMachineTypelist() {
    std::wstring path;
    if (!FileInfo::GetSelfFullFilePath(path, C::kMachineTypeListFile))
        return -3;
    if (!DE::FileExists(path))
        return -4;
    std::string text = DDProtocol::DecryXmlFile(path);
    if (text.empty())
        return -5;
    QrXMLDocument document;
    if (document.Parse(text) != 0)
        return -5;
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull())
        return -6;
    int result = -2;
    // The first entry is the first "machineType"; every later sibling counts as an entry, whatever
    // its name.
    for (QrXmlElement entry = root.FirstNode("machineType"); !entry.IsElementNull();
         entry = entry.NextSiblingElement("")) {
        result = InitMachineTypeInfo(entry, smbiosProductName_);
        if (result == 0)
            return 0;
    }
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    std::wstring oemProductName = smbios ? smbios->GetOemProductName() : std::wstring();
    if (!oemProductName.empty()) {
        productName_ = DE::WideToUtf8(oemProductName);
        return 0;
    }
    return result;
}

int MachineType::InitMachineTypeInfo(QrXmlElement& entry, const std::string& smbiosProductName) {
    QrXmlElement signList = entry.FirstNode("signList");
    std::string signs = signList.IsElementNull() ? std::string() : signList.Value();
    if (signs.empty())
        return -6;
    signList_.clear();
    DE::SplitString(Upper(signs), ";", signList_);
    bool listed = false;
    for (const auto& sign : signList_)
        listed = listed || sign == smbiosProductName;
    if (!listed) {
        signList_.clear();
        return -8;
    }
    QrXmlElement type = entry.FirstNode("type");
    if (!type.IsElementNull())
        productName_ = type.Value();
    QrXmlElement param = entry.FirstNode("param");
    if (!param.IsElementNull())
        InitPromoteParamInfo(param, isAuric_ ? "auric" : "quarion");
    return 0;
}

void MachineType::InitPromoteParamInfo(QrXmlElement& param, const std::string& brand) {
    QrXmlElement brandElement = param.FirstNode(brand);
    if (brandElement.IsElementNull())
        return;
    for (QrXmlElement item = brandElement.FirstNode(""); !item.IsElementNull();
         item = item.NextSiblingElement("")) {
        std::string key = item.Name();
        if (key.empty())
            continue;
        PromoteParamInfo info;
        GetPromoteParamItem(item, info);
        promoteParams_[key] = info;
    }
}

void MachineType::GetPromoteParamItem(QrXmlElement& item, PromoteParamInfo& info) {
    auto child = [&](const char* name, auto&& use) {
        QrXmlElement element = item.FirstNode(name);
        if (!element.IsElementNull())
            use(element.Value());
    };
    child("type", [&](const std::string& text) { info.type = DecimalField(text, 5); });
    child("subtype", [&](const std::string& text) { info.subtype = HexField(text); });
    child("nfc", [&](const std::string& text) { info.nfc = DecimalField(text, 0); });
    child("nearby_pair_rssi",
          [&](const std::string& text) { info.nearbyPairRssi = DecimalField(text, -50); });
    child("typename", [&](const std::string& text) { info.typeName = text; });
    child("subtypename", [&](const std::string& text) { info.subtypeName = text; });
}

int MachineType::LoadWiselineXml() {
    std::string path;
    if (!FileInfo::GetSelfFullFilePath(path, C::kWiselineTypeListFile))
        return -3;
    if (!DE::FileExists(path))
        return -4;
    QrXMLDocument document;
    if (document.LoadFile(path) != 0)
        return -5;
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull())
        return -2;
    QrXmlElement params = root.FirstNode("Params");
    if (params.IsElementNull())
        return -2;
    wiselineManufactors_.clear();
    for (QrXmlElement item = params.FirstNode("Param"); !item.IsElementNull();
         item = item.NextSiblingElement("")) {
        if (DE::Trim(item.Attribute("KeyName")) == "Manufactor")
            wiselineManufactors_.insert(item.Attribute("Value"));
    }
    return 0;
}

int MachineType::GetProductName(std::string& productName) const {
    productName.clear();
    if (status_ != 0)
        return status_;
    if (!productName_.empty()) {
        productName = productName_;
        return 0;
    }
    // No model entry named the product: the OEM image version's series prefix may.
    std::string version = MachineOSInfo::GetVersion();
    if (version.empty())
        return -8;
    version = Upper(DE::Trim(version));
    for (const auto& [prefix, series] : C::kSeriesFallback) {
        if (version.find(prefix) != std::string::npos) {
            productName = series;
            return 0;
        }
    }
    return -8;
}

int MachineType::GetModelName(std::string& modelName) const {
    modelName.clear();
    if (status_ != 0)
        return status_;
    modelName = smbiosProductName_;
    return 0;
}

int MachineType::GetProductType(bool& isAuric) const {
    isAuric = isAuric_;
    return status_;
}

ProductIndex MachineType::GetProductIndex() const {
    std::string name;
    if (GetProductName(name) != 0 || name.empty())
        return PRODUCT_OTHER;
    name = Lower(name);
    for (const auto& [text, index] : kProductIndexTable)
        if (name == text)
            return index;
    return PRODUCT_OTHER;
}

int MachineType::GetPromoteParamInfo(const std::string& key, PromoteParamInfo& info) const {
    if (status_ != 0) {
        info = PromoteParamInfo();
        return status_;
    }
    auto it = promoteParams_.find(key);
    if (it == promoteParams_.end())
        it = promoteParams_.find("default");
    if (it == promoteParams_.end())
        return -9;
    info = it->second;
    return 0;
}

std::string MachineType::GetEncryptSN() const {
    char serial[kSerialBufferSize] = {};
    // Only a serial that was read is hashed: the digest of an empty text would pass for a device's.
    if (SystemInfo().GetDeviceSerialNumberEx(serial, kSerialBufferSize) != SN_SUCCESS) {
        std::memset(serial, 0, sizeof(serial));
        return std::string();
    }
    serial[kSerialBufferSize - 1] = '\0';
    return GetEncryptSN(serial, kSerialBufferSize);
}

std::string MachineType::GetEncryptSN(char* buffer, unsigned int length) const {
    if (!buffer)
        return std::string();
    // The empty text is hashed as well.
    DE::CryptSHA256 hash;
    std::string digest(hash.DigestLen(), '\0');
    hash.Init();
    size_t textLength = std::strlen(buffer);
    if (textLength > 0)
        hash.Update(buffer, static_cast<long long>(textLength));
    hash.Final(reinterpret_cast<unsigned char*>(digest.data()));
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    std::memset(buffer, 0, length);
    return hex;
}

bool MachineType::IsNotSupportProduct() const {
    std::string name;
    int result = GetProductName(name);
    if (result != 0) {
        DebugLine(L"fail to get product name. result:" + std::to_wstring(result),
                  L"ProductAdapt::MachineType::IsNotSupportProduct");
        return true;
    }
    if (name.empty()) {
        DebugLine(L"product name is empty. not support.", L"ProductAdapt::MachineType::IsNotSupportProduct");
        return true;
    }
    return false;
}

bool MachineType::IsNotSupportOsdProduct() const {
    std::string name;
    int result = GetProductName(name);
    if (result != 0) {
        DebugLine(L"fail to get product name. result:" + std::to_wstring(result),
                  L"ProductAdapt::MachineType::IsNotSupportOsdProduct");
        return true;
    }
    if (name.empty()) {
        DebugLine(L"product name is empty. not support.",
                  L"ProductAdapt::MachineType::IsNotSupportOsdProduct");
        return true;
    }
    std::string lower = Lower(name);
    if (lower == "alder" || lower == "cedar") {
        DebugLineA("not support product. productName:" + name,
                   L"ProductAdapt::MachineType::IsNotSupportOsdProduct");
        return true;
    }
    return false;
}

bool MachineType::IsWiselineComputer() const {
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    if (!smbios) {
        DebugLine(L"Wiseline Get SmBios failed", L"ProductAdapt::MachineType::IsWiselineComputer");
        return false;
    }
    return smbios->GetBrandType() == BRAND_TYPE_WISELINE;
}

bool MachineType::IsWiselineManufactor() const {
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    if (!smbios) {
        DebugLine(L"Wiseline Get SmBios failed", L"ProductAdapt::MachineType::IsWiselineManufactor");
        return false;
    }
    std::wstring manufacturer = smbios->GetSysManufactor();
    if (manufacturer.empty()) {
        DebugLine(L"Wiseline Get SysManufactor empty", L"ProductAdapt::MachineType::IsWiselineManufactor");
        return false;
    }
    return wiselineManufactors_.count(DE::WideToAnsi(manufacturer)) != 0;
}

bool MachineType::IsArm64() const {
    std::wstring vendor;
    DE::Registry::GetValue(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                           L"VendorIdentifier", vendor, 0xF003F);
    std::string lower = Lower(DE::WideToUtf8(vendor));
    return lower.find("qualcomm") != std::string::npos;
}

bool MachineType::IsRetailComputer() const {
    std::call_once(g_retailOnce, [this] {
        if (DE::FileExists(C::kRetailProgram)) {
            for (const auto& signer : C::kRetailSigners)
                if (QRPROCESS::HELPER::VerifyFileSigner(C::kRetailProgram.c_str(), signer.c_str()) == 1) {
                    g_retail = true;
                    return;
                }
        }
        bool locked = false;
        if (QrSDK::BiosWmi::GetOsLockStatus(locked) == 0 && locked) {
            g_retail = true;
            return;
        }
        std::wstring value;
        if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE, L"\\SOFTWARE\\OEM\\", L"REGSHOW", value, 0xF003F)) {
            g_retail = true;
            return;
        }
        value.clear();
        if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE, L"\\SOFTWARE\\Quarion\\", L"REGOEM", value, 0xF003F)) {
            g_retail = DE::WideToAnsi(value) != GetEncryptSN();
            return;
        }
        g_retail = false;
    });
    return g_retail;
}

unsigned short MachineType::GetSupportBiosLogoValue() const {
    std::wstring oem = OemString1();
    if (oem.empty())
        DebugLine(L"bios_logo IsSupportBiosLogo SMBiosType11_String1 nullptr.",
                  L"ProductAdapt::MachineType::GetSupportBiosLogoValue");
    return oem.size() >= 10 ? static_cast<unsigned short>(oem[9]) : 0;
}

bool MachineType::IsSupportBiosLogo() const {
    unsigned short value = GetSupportBiosLogoValue();
    return value == L'2' || value == L'3';
}

std::wstring MachineType::GetBIOSCountryCode() const {
    std::wstring oemString = OemString1();
    std::wstring code;
    if (oemString.size() >= 9 && oemString.compare(0, 4, L"$QUA") == 0)
        code = oemString.substr(7, 2);
    if (code.empty())
        code = L"CN";
    // Two countries the firmware names by codes the services do not use.
    if (code == L"UK")
        code = L"GB";
    else if (code == L"KP")
        code = L"KR";
    return code;
}

} // namespace ProductAdapt
