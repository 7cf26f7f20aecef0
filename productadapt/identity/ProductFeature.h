// ProductAdapt::ProductFeature: which of the named product features the identified model supports,
// from config/product_adapter/ProductFeature.xml beside the running program: per feature key a list of
// the product names that support it (or that do not). The network-access authentication feature is
// decided by the machine's security SKU instead.
#pragma once

#include <map>
#include <string>

#include "Quillet_export.h"
#include "QrXmlElement.h"

class SystemEnvironment;
extern "C" QUILLET_EXPORT bool IsSupportMiitAuthentication();

namespace ProductAdapt {

class QUILLET_EXPORT ProductFeature {
  public:
    static const ProductFeature& GetInstance();
    // Loads the file again; not while other threads read the object.
    void Reset();

    // Every getter answers false with the result 0 while the file is not loaded.
    int GetSupportFeature(const std::string& key, bool& value) const;
    // The file decides only on a machine with a fingerprint reader (or one of the two security
    // types the reader check does not apply to).
    int GetFingerprintStatus(bool& value) const;
    int GetBtGpioStatus(bool& value) const;
    int GetWifiGpioStatus(bool& value) const;
    int GetCpuPowerStatus(bool& value) const;
    int GetTriFingerSnipperStatus(bool& value) const;
    int GetWifiBiosRepairStatus(bool& value) const;
    int GetEnergyStarStatus(bool& value) const;
    int GetEppSettingStatus(bool& value) const;
    int GetSQGDataStatus(bool& value) const;
    int GetSQGNewHtmlStatus(bool& value) const;
    int GetSupportTimeBackStatus(bool& value) const;
    int GetSupportVrAssisantStatus(bool& value) const;
    int GetSupportNpsPopStatus(bool& value) const;
    int GetSupportLiveBroadcast(bool& value) const;
    int GetSupportOfficeCheck(bool& value) const;
    int GetSupportIntegratedGraphics(bool& value) const;
    int GetKeyboardLightStatus(bool& value) const;
    int GetSupportResolutionLock(bool& value) const;
    int GetSupportResolutionDialg(bool& value) const;
    int GetSmartAudioStatus(bool& value) const;
    int GetSupportExScreen(bool& value) const;
    int GetSupportDFSSearchDataReport(bool& value) const;
    int GetSupportDFSSearchFeature(bool& value) const;
    int GetWndAniD3DDevSingleton(bool& value) const;
    int GetSupportActivationRateReport(bool& value) const;
    int GetSupportBluetoothLinkCheck(bool& value) const;
    int GetSupportUltraSoundGesture(bool& value) const;
    int GetSmartQuickRecordStatus(bool& value) const;
    int GetAccountLoginPopup(bool& value) const;
    int GetSupportPocketdeck(bool& value) const;
    int GetSupportDistributedCommunication(bool& value) const;
    int GetSupportRemotePowerOn(bool& value) const;
    int GetSupportMiitAuthentication(bool& value) const;
    int GetMsToHibernate(bool& value) const;
    // Decided by the product name alone: false for the four oldest series.
    int GetPowerSafeMgrStatus(bool& value) const;

    ProductFeature(const ProductFeature&) = delete;
    ProductFeature& operator=(const ProductFeature&) = delete;

  private:
    friend class ::SystemEnvironment;
    friend bool ::IsSupportMiitAuthentication();

    ProductFeature();
    void Load();
    int LoadConfig();
    void InitSecSku();
    int InitProductFeatureNode(const std::string& path, const std::string& productKey);
    void InitProductFeature(QrXmlElement& root, const std::string& productKey);
    void InitProductFeatureInfo(QrXmlElement& root, const std::string& key, const std::string& matchText);
    void ResetFeatureStatus();
    int GetMapValue(const std::string& key, bool& value) const;

    int status_ = -2;
    std::map<std::string, bool> features_;
    std::string secSkuKey_;
};

} // namespace ProductAdapt
