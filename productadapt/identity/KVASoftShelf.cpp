#include "KVASoftShelf.h"

#include <cstdlib>
#include <vector>

#include "Chassislink.h"
#include "DEFile.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "MachineType.h"
#include "PolicyDataLoader.h"
#include "ProductCheckSupport.h"
#include "VersionInfo.h"
#include "windows.h"

namespace {
constexpr const wchar_t* kAccountKey = L"\\SOFTWARE\\Orvane\\Account";
constexpr const wchar_t* kAccountValue = L"IsSupportAccount";
} // namespace

KVASoftShelf* KVASoftShelf::GetInstance() {
    static KVASoftShelf instance;
    return &instance;
}

KVASoftShelf::KVASoftShelf() {
    LoadSoftShelfConfig();
    deviceType_ = ProductCheckSupport::GetDeviceTypeEx();
    if (SmBiosHelper* smbios = SmBiosHelper::GetInstance()) {
        productName_ = DE::WideToUtf8(smbios->GetSysProductName());
        itFlag_ = IsITVersion();
        auricFlag_ = smbios->IsAuricDevice();
        secSku_ = DE::WideToUtf8(smbios->GetSecSKU());
    }
}

uint64_t SoftShelfVersionToNumber(const std::string& version) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t dot = version.find('.'); dot != std::string::npos; dot = version.find('.', start)) {
        parts.push_back(version.substr(start, dot - start));
        start = dot + 1;
    }
    if (start < version.size())
        parts.push_back(version.substr(start));
    if (parts.size() != 4)
        return 0;
    uint64_t number = 0;
    int shift = 48;
    for (const std::string& part : parts) {
        // A part outside 16 bits spills into its neighbours, as the sign-widened OR gives it.
        number |= static_cast<uint64_t>(static_cast<int64_t>(std::atoi(part.c_str()))) << shift;
        shift -= 16;
    }
    return number;
}

void KVASoftShelf::LoadSoftShelfConfig() {
    HMODULE module = GetModuleHandleW(L"Quillet.dll");
    JudgeIsBetaVersion();
    std::string folder = DE::GetModuleNameA(module);
    size_t slash = folder.rfind('\\');
    if (slash != std::string::npos)
        folder.erase(slash + 1);
    CPolicyDataLoader local;
    std::string localVersion = "0.0.0.0";
    if (local.LoadFile(folder + "config\\local_config\\"))
        localVersion = local.GetVersion();
    CPolicyDataLoader server;
    std::string serverVersion = "0.0.0.0";
    if (server.LoadFile(folder + "config\\server_config\\"))
        serverVersion = server.GetVersion();
    CPolicyDataLoader& chosen =
        SoftShelfVersionToNumber(localVersion) < SoftShelfVersionToNumber(serverVersion) ? server : local;
    chosen.GetData(this);
    countryCodeFlag_ = chosen.IsCountryCodeMatch();
    countryCode_ = chosen.GetCountryCode();
}

const std::set<std::string>* KVASoftShelf::FindPlugin(const std::string& plugin) const {
    auto it = plugins_.find(plugin);
    return it == plugins_.end() ? nullptr : &it->second;
}

bool KVASoftShelf::IsSupportPlugin(const std::string& plugin) const {
    if (!FindPlugin(plugin))
        return false;
    return IsSupportIT(plugin) && IsSupportDevice(plugin) && IsSupportDeviceModel(plugin) &&
           IsSupportSku(plugin);
}

bool KVASoftShelf::IsSupportProperty(const std::string& plugin, const std::string& property) const {
    return IsSupportPlugin(plugin) && FindPlugin(plugin)->count(property) != 0;
}

bool KVASoftShelf::IsSupportIT(const std::string& plugin) const {
    const std::set<std::string>* props = FindPlugin(plugin);
    return props && !(itFlag_ && props->count("ITNo"));
}

bool KVASoftShelf::IsSupportDevice(const std::string& plugin) const {
    const std::set<std::string>* props = FindPlugin(plugin);
    if (!props || props->count(deviceType_ + "No"))
        return false;
    return !(auricFlag_ && props->count(deviceType_ + "AuricNo"));
}

bool KVASoftShelf::IsSupportDeviceModel(const std::string& plugin) const {
    const std::set<std::string>* props = FindPlugin(plugin);
    return props && !props->count(productName_ + "No");
}

bool KVASoftShelf::IsSupportSku(const std::string& plugin) const {
    const std::set<std::string>* props = FindPlugin(plugin);
    return props && !props->count(secSku_ + "No");
}

bool KVASoftShelf::GetSupportProperty(const std::string& plugin, std::string& out) {
    const std::set<std::string>* props = FindPlugin(plugin);
    if (!props)
        return false;
    out.clear();
    for (const std::string& p : *props) {
        if (!out.empty())
            out += ' ';
        out += p;
    }
    return true;
}

bool KVASoftShelf::CheckCountryCodeIsCN() {
    KVASoftShelf* shelf = GetInstance();
    if (shelf->countryCodeFlag_ && shelf->countryCode_ == "CN")
        return true;
    return shelf->IsSupportProperty("AfterSalePlugin", "china");
}

void KVASoftShelf::JudgeIsBetaVersion() {
    betaVersion_ = false;
    std::vector<std::string> parts;
    DE::SplitString(ProductAdapt::VersionInfo::GetInstance().GetOrVaneVersion(), ".", parts);
    if (parts.size() == 4 && parts[2] == "0")
        betaVersion_ = true;
}

bool KVASoftShelf::IsWhiteLogoMachineType() const {
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    if (!smbios)
        return true;
    if (ProductAdapt::MachineType::GetInstance().IsNotSupportProduct())
        return false;
    std::wstring manufacturer = smbios->GetSysManufactor();
    if (manufacturer.empty())
        return true;
    if (betaVersion_)
        return false;
    // The C library's toupper of the default locale changes the ASCII letters only.
    for (wchar_t& c : manufacturer)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    if (manufacturer.find(L"QUARION") != std::wstring::npos)
        return false;
    return !ProductAdapt::MachineType::GetInstance().IsWiselineManufactor();
}

bool KVASoftShelf::IsShopeModle() const {
    return ProductAdapt::MachineType::GetInstance().IsRetailComputer();
}

bool KVASoftShelf::IsSupportAccountFeatrue() const {
    std::wstring value;
    return DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kAccountKey, kAccountValue, value, KEY_ALL_ACCESS) &&
           value == L"1";
}

bool KVASoftShelf::IsSupportAICustomerService() const {
    if (IsITVersion())
        return false;
    return !IsWhiteLogoMachineType();
}

extern "C" bool JudgeITVersion() {
    KVASoftShelf::GetInstance();
    return KVASoftShelf::IsITVersion();
}

extern "C" bool JudgeIsWhiteLogoMachineType() {
    return KVASoftShelf::GetInstance()->IsWhiteLogoMachineType();
}

extern "C" bool GetSupportPlugin(const char* plugin) {
    if (!plugin)
        return false;
    return KVASoftShelf::GetInstance()->IsSupportPlugin(plugin);
}

extern "C" bool IsSupportProperty(const char* plugin, const char* property) {
    if (!plugin || !property)
        return false;
    return KVASoftShelf::GetInstance()->IsSupportProperty(plugin, property);
}
