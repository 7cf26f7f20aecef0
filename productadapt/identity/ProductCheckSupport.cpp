#include "ProductCheckSupport.h"

#include <concepts>
#include <sstream>
#include <vector>

#include "Chassislink.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "IdentityConstants.h"
#include "KVASoftShelf.h"
#include "MachineType.h"
#include "ProductFeature.h"
#include "QrProcessHelper.h"
#include "QuilletDebug.h"
#include "windows.h"

using ProductAdapt::ProductFeature;
using ProductAdapt::detail::DebugLine;

namespace {

using FeatureGetter = int (ProductFeature::*)(bool&) const;

bool AskFeature(FeatureGetter getter, const wchar_t* firstLabel, const wchar_t* secondLabel,
                const wchar_t* function) {
    bool value = false;
    int result = (ProductFeature::GetInstance().*getter)(value);
    if (result != 0) {
        std::wostringstream line;
        line << firstLabel << result << secondLabel << (value ? 1 : 0);
        DebugLine(line.str(), function);
    }
    return value;
}

bool AskFeatureKey(const std::string& key) {
    bool value = false;
    ProductFeature::GetInstance().GetSupportFeature(key, value);
    return value;
}

// A driver-version part as a number: digits only, an empty part is 0, anything else (or a value that
// would pass the 32-bit range) is -1.
constexpr int kLargestBeforeDigit = 21474836;

int VersionPartNumber(const std::wstring& part) {
    int value = 0;
    for (wchar_t c : part) {
        if (c < L'0' || c > L'9' || value > kLargestBeforeDigit)
            return -1;
        value = value * 10 + (c - L'0');
    }
    return value;
}

// Whether the soft-shelf policy offers the plug-in; a soft shelf that cannot be had offers none.
bool PluginOffered(const KVASoftShelf* shelf, const std::string& plugin) {
    return shelf && shelf->IsSupportPlugin(plugin);
}

} // namespace

bool ProductCheckSupport::IsFuncSupportMachine(const QrXmlElement& element) {
    std::string support = element.Attribute("support");
    if (support.empty())
        return true;
    std::string productName;
    if (ProductAdapt::MachineType::GetInstance().GetProductName(productName) != 0 || productName.empty())
        return false;
    return support.find(productName + ";") != std::string::npos;
}

#define SUPPORT_CHECK(name, getter, first, second)                                                           \
    bool ProductCheckSupport::name() {                                                                       \
        return AskFeature(&ProductFeature::getter, first, second, L"ProductCheckSupport::" #name);           \
    }

SUPPORT_CHECK(IsSupportFingerPrint, GetFingerprintStatus, L"result=", L"IsSupportFingerPrint=")
SUPPORT_CHECK(IsSupportTrifingerSnipper, GetTriFingerSnipperStatus, L"result=", L"IsSupportTrifingerSnipper=")
SUPPORT_CHECK(IsSupportWifiGpio, GetWifiGpioStatus, L"result=", L"IsSupportWifiGpio=")
SUPPORT_CHECK(IsSupportWifiBiosRepair, GetWifiBiosRepairStatus, L"result=", L"IsSupportWifiBiosRepair=")
SUPPORT_CHECK(IsSupportBtGpio, GetBtGpioStatus, L"result=", L"IsSupportBtGpio=")
SUPPORT_CHECK(IsSupportCPUPower, GetCpuPowerStatus, L"result=", L"IsSupportCPUPower=")
SUPPORT_CHECK(IsSupportKeyboardLight, GetKeyboardLightStatus, L"result=", L"IsSupportKeyboardLight=")
SUPPORT_CHECK(IsSupportEnergyStar, GetEnergyStarStatus, L"result=", L"IsSupportEnergyStar=")
SUPPORT_CHECK(IsSupportSQGData, GetSQGDataStatus, L"result = ", L"; IsSupportLocalManual =")
SUPPORT_CHECK(IsSupportSQGNewHtml, GetSQGNewHtmlStatus, L"result = ", L"; IsSupportSQGNewHtml =")
SUPPORT_CHECK(IsSupportVrAssisant, GetSupportVrAssisantStatus, L"result=", L",GetSupportVrAssisantStatus=")
SUPPORT_CHECK(IsSupportLiveBroadcast, GetSupportLiveBroadcast, L"result=", L",GetSupportLiveBroadcast=")
SUPPORT_CHECK(IsSupportOfficeCheck, GetSupportOfficeCheck, L"result=", L",GetSupportOfficeCheck=")
SUPPORT_CHECK(IsSupportIntegratedGraphics, GetSupportIntegratedGraphics, L"result=",
              L",GetSupportIntegratedGraphics=")
SUPPORT_CHECK(IsSupportNpsPop, GetSupportNpsPopStatus, L"result=", L",GetSupportNpsPopStatus=")
SUPPORT_CHECK(IsSupportSmartAudio, GetSmartAudioStatus, L"result=", L"IsSupportSmartAudio=")
SUPPORT_CHECK(IsSupportSmartQuickRecord, GetSmartQuickRecordStatus, L"result=", L"IsSupportSmartQuickRecord=")
SUPPORT_CHECK(IsSupportAccountLoginPopup, GetAccountLoginPopup, L"result=", L"IsSupportAccountLoginPopup=")
SUPPORT_CHECK(IsSupportWndAniD3DDevSingleton, GetWndAniD3DDevSingleton, L"result=",
              L"IsSupportWndAniD3DDevSingletono=")
SUPPORT_CHECK(IsSupportDistributedCommunication, GetSupportDistributedCommunication, L"result=",
              L"IsSupportDistributedCommunication=")
SUPPORT_CHECK(IsSupportMsToHibernate, GetMsToHibernate, L"result=", L"IsSupportMsToHibernate=")

#undef SUPPORT_CHECK

bool ProductCheckSupport::IsSupportTimeBack() {
    bool feature = AskFeature(&ProductFeature::GetSupportTimeBackStatus, L"result=",
                              L",GetSupportTimeBackStatus=", L"ProductCheckSupport::IsSupportTimeBack");
    return feature && PluginOffered(KVASoftShelf::GetInstance(), "TandemPYP");
}

std::string ProductCheckSupport::GetDeviceTypeEx() {
    std::string productName;
    int result = ProductAdapt::MachineType::GetInstance().GetProductName(productName);
    if (result != 0 || productName.empty()) {
        DebugLine(L"fail to get product name. result:" + std::to_wstring(result),
                  L"ProductCheckSupport::GetDeviceTypeEx");
        return std::string();
    }
    return productName;
}

std::wstring ProductCheckSupport::GetProductNameForQrshare() {
    ProductAdapt::PromoteParamInfo info;
    int result = ProductAdapt::MachineType::GetInstance().GetPromoteParamInfo("default", info);
    const std::string& typeName = info.typeName;
    if (result != 0) {
        DebugLine(L"fail to get product promote param info. result:" + std::to_wstring(result),
                  L"ProductCheckSupport::GetProductNameForQrshare");
        return std::wstring();
    }
    // Invalid UTF-8 decodes with replacement characters.
    return DE::Utf8ToWide(typeName);
}

int ProductCheckSupport::IsSupportQuarionSound() {
    const wchar_t* function = L"ProductCheckSupport::IsSupportQuarionSound";
    std::string productName;
    ProductAdapt::MachineType::GetInstance().GetProductName(productName);
    const auto& table = ProductCheckSupportConstants::kProductAudioDriverTable;
    auto row = table.find(productName);
    if (row != table.end()) {
        AudioCard card;
        std::wstring cardName = card.GetAudioCardName();
        if (cardName != L"Senary Audio")
            DebugLine(L"Audio Card Name Get Error, name = " + cardName, function);
        std::vector<std::wstring> installed;
        std::vector<std::wstring> required;
        DE::SplitString(card.GetDriverVersion(), L".", installed);
        DE::SplitString(row->second, L".", required);
        for (size_t i = 0; i < installed.size() && i < required.size(); ++i) {
            DebugLine(L"src =" + installed[i] + L", cmp = " + required[i], function);
            int have = VersionPartNumber(installed[i]);
            int need = VersionPartNumber(required[i]);
            if (have < need)
                return 0;
            if (have > need)
                break;
        }
    }
    if (AskFeatureKey("QUARIONSOUND")) {
        DebugLine(L"Support QUARION SOUND", function);
        return 1;
    }
    if (AskFeatureKey("AudioDevice")) {
        DebugLine(L"Support AudioDevice", function);
        return 2;
    }
    DebugLine(L"Not Support QUARION SOUND", function);
    return 0;
}

bool ProductCheckSupport::IsForceUpgradeSwitchOpen() {
    DWORD value = 0;
    if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE, L"\\SOFTWARE\\Keelhouse\\setting", L"forceupdate", value,
                               KEY_ALL_ACCESS))
        return value != 0;
    std::wstring userKey =
        QRPROCESS::HELPER::GetActiveSessionUserSid() + L"\\SOFTWARE\\Quarion\\Orvane\\setting";
    if (DE::Registry::GetValue(HKEY_USERS, userKey, L"forceupdate", value, KEY_ALL_ACCESS))
        return value != 0;
    bool miit = false;
    ProductFeature::GetInstance().GetSupportMiitAuthentication(miit);
    return !miit;
}
