#include "ProductFeature.h"

#include <atomic>

#include "Chassislink.h"
#include "DEFile.h"
#include "DEStringHelpers.h"
#include "FileInfo.h"
#include "IdentityConstants.h"
#include "MachineType.h"
#include "QrXMLDocument.h"
#include "VersionInfo.h"

namespace ProductAdapt {
namespace {

using ProductFeatureConstants::kFeatureKeys;
using ProductFeatureConstants::kFeatureNodeKeyCount;
using ProductFeatureConstants::kProductFeatureFile;
using ProductFeatureConstants::kSeriesWithoutPowerSafeMgr;

constexpr const char* kMiitKey = "MIITNetworkAccessAuthentication";
constexpr uint8_t kSecTypesWithoutReaderCheck[] = {10, 32};

// Whether the machine has a fingerprint reader, asked of the hardware once per process.
bool HasFingerprintReader() {
    static const bool hasReader = !Biometric().GetHardwareId().empty();
    return hasReader;
}

// A list entry is a name followed by ";"; the search is a plain substring search. A machine without
// the name (a security SKU the firmware does not report) is in no list, although ";" alone occurs in
// every one.
bool Listed(const std::string& list, const std::string& matchText) {
    if (matchText.empty() || matchText == ";")
        return false;
    return DE::ToLower(list).find(matchText) != std::string::npos;
}

} // namespace

const ProductFeature& ProductFeature::GetInstance() {
    static ProductFeature instance;
    return instance;
}

ProductFeature::ProductFeature() {
    Load();
}

void ProductFeature::Reset() {
    Load();
}

void ProductFeature::Load() {
    features_.clear();
    status_ = LoadConfig();
    if (status_ != 0)
        ResetFeatureStatus();
}

int ProductFeature::LoadConfig() {
    if (!VersionInfo::GetInstance().IsProductAdaptCfgValid())
        return -1;
    std::string path;
    if (!FileInfo::GetSelfFullFilePath(path, kProductFeatureFile))
        return -3;
    if (!DE::FileExists(path))
        return -4;
    std::string productName;
    if (MachineType::GetInstance().GetProductName(productName) != 0 || productName.empty())
        return -7;
    std::string productKey = DE::ToLower(productName + ";");
    InitSecSku();
    return InitProductFeatureNode(path, productKey);
}

void ProductFeature::InitSecSku() {
    if (SmBiosHelper* smbios = SmBiosHelper::GetInstance())
        secSkuKey_ = DE::ToLower(smbios->GetSecSkuA() + ";");
}

int ProductFeature::InitProductFeatureNode(const std::string& path, const std::string& productKey) {
    QrXMLDocument document;
    if (document.LoadFile(path) != 0)
        return -5;
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull())
        return -6;
    for (size_t i = 0; i < kFeatureNodeKeyCount; ++i)
        InitProductFeatureInfo(root, kFeatureKeys[i], productKey);
    InitProductFeature(root, productKey);
    return 0;
}

void ProductFeature::InitProductFeature(QrXmlElement& root, const std::string& productKey) {
    for (size_t i = kFeatureNodeKeyCount; i < kFeatureKeys.size(); ++i) {
        const std::string& key = kFeatureKeys[i];
        InitProductFeatureInfo(root, key, key == kMiitKey ? secSkuKey_ : productKey);
    }
}

void ProductFeature::InitProductFeatureInfo(QrXmlElement& root, const std::string& key,
                                            const std::string& matchText) {
    QrXmlElement feature = root.FirstNode(key);
    if (feature.IsElementNull())
        return;
    QrXmlElement support = feature.FirstNode("support");
    if (!support.IsElementNull()) {
        features_[key] = Listed(support.Value(), matchText);
        return;
    }
    QrXmlElement unsupport = feature.FirstNode("unsupport");
    if (!unsupport.IsElementNull())
        features_[key] = !Listed(unsupport.Value(), matchText);
}

void ProductFeature::ResetFeatureStatus() {
    features_.clear();
    features_["integratedGraphics"] = true;
    features_["exscreen"] = true;
}

int ProductFeature::GetMapValue(const std::string& key, bool& value) const {
    if (status_ != 0) {
        value = false;
        return 0;
    }
    auto it = features_.find(key);
    value = it != features_.end() && it->second;
    return status_;
}

int ProductFeature::GetSupportFeature(const std::string& key, bool& value) const {
    return GetMapValue(key, value);
}

int ProductFeature::GetFingerprintStatus(bool& value) const {
    if (SmBiosHelper* smbios = SmBiosHelper::GetInstance()) {
        uint8_t secType = smbios->GetSecType();
        bool readerCheck =
            secType != kSecTypesWithoutReaderCheck[0] && secType != kSecTypesWithoutReaderCheck[1];
        if (readerCheck && !HasFingerprintReader()) {
            value = false;
            return status_;
        }
    }
    return GetMapValue("fingerprint", value);
}

int ProductFeature::GetPowerSafeMgrStatus(bool& value) const {
    std::string productName;
    if (MachineType::GetInstance().GetProductName(productName) != 0) {
        value = true;
        return -7;
    }
    value = true;
    for (const std::string& series : kSeriesWithoutPowerSafeMgr)
        if (productName == series)
            value = false;
    return 0;
}

#define PRODUCT_FEATURE_GETTER(getter, key)                                                                  \
    int ProductFeature::getter(bool& value) const {                                                          \
        return GetMapValue(key, value);                                                                      \
    }

PRODUCT_FEATURE_GETTER(GetBtGpioStatus, "btgpio")
PRODUCT_FEATURE_GETTER(GetWifiGpioStatus, "wifigpio")
PRODUCT_FEATURE_GETTER(GetCpuPowerStatus, "cpupower")
PRODUCT_FEATURE_GETTER(GetTriFingerSnipperStatus, "trifingersnipper")
PRODUCT_FEATURE_GETTER(GetWifiBiosRepairStatus, "wifibiosrepair")
PRODUCT_FEATURE_GETTER(GetEnergyStarStatus, "energystar")
PRODUCT_FEATURE_GETTER(GetEppSettingStatus, "setepp")
PRODUCT_FEATURE_GETTER(GetSQGDataStatus, "sqgdata")
PRODUCT_FEATURE_GETTER(GetSQGNewHtmlStatus, "sqgnewhtml")
PRODUCT_FEATURE_GETTER(GetSupportTimeBackStatus, "timeback")
PRODUCT_FEATURE_GETTER(GetSupportVrAssisantStatus, "VrAssisant")
PRODUCT_FEATURE_GETTER(GetSupportNpsPopStatus, "npspopwnd")
PRODUCT_FEATURE_GETTER(GetSupportLiveBroadcast, "livebroadcastmode")
PRODUCT_FEATURE_GETTER(GetSupportOfficeCheck, "officeActiveStatusCheck")
PRODUCT_FEATURE_GETTER(GetSupportIntegratedGraphics, "integratedGraphics")
PRODUCT_FEATURE_GETTER(GetKeyboardLightStatus, "keyboardLight")
PRODUCT_FEATURE_GETTER(GetSupportResolutionLock, "resolutionlock")
PRODUCT_FEATURE_GETTER(GetSupportResolutionDialg, "resolutiondialog")
PRODUCT_FEATURE_GETTER(GetSmartAudioStatus, "smartaudio")
PRODUCT_FEATURE_GETTER(GetSupportExScreen, "exscreen")
PRODUCT_FEATURE_GETTER(GetSupportDFSSearchDataReport, "dfssearchdatareport")
PRODUCT_FEATURE_GETTER(GetSupportDFSSearchFeature, "dfssearchfeature")
PRODUCT_FEATURE_GETTER(GetWndAniD3DDevSingleton, "wndAniD3DDevSingleton")
PRODUCT_FEATURE_GETTER(GetSupportActivationRateReport, "activationRateReport")
PRODUCT_FEATURE_GETTER(GetSupportBluetoothLinkCheck, "bluetoothlinkcheck")
PRODUCT_FEATURE_GETTER(GetSupportUltraSoundGesture, "ultrasoundgesture")
PRODUCT_FEATURE_GETTER(GetSmartQuickRecordStatus, "smartquickrecord")
PRODUCT_FEATURE_GETTER(GetAccountLoginPopup, "accountloginpopup")
PRODUCT_FEATURE_GETTER(GetSupportPocketdeck, "pocketdeck")
PRODUCT_FEATURE_GETTER(GetSupportDistributedCommunication, "distributedcommunication")
PRODUCT_FEATURE_GETTER(GetSupportRemotePowerOn, "remotePowerOn")
PRODUCT_FEATURE_GETTER(GetSupportMiitAuthentication, "MIITNetworkAccessAuthentication")
PRODUCT_FEATURE_GETTER(GetMsToHibernate, "MsToHibernate")

#undef PRODUCT_FEATURE_GETTER

} // namespace ProductAdapt
