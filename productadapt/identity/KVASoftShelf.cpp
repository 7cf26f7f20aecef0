#include "KVASoftShelf.h"

#include <vector>

#include "Chassislink.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "MachineType.h"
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
    JudgeIsBetaVersion();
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
