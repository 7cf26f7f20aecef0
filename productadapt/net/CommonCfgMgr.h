// ProductAdapt::CommonCfgMgr: the update-service settings of the suite from config\commoncfg.xml beside
// the library: the update hosts (route-service names resolved through UrlLoader) and their request
// paths, the query and filter periods, restart intervals, pop-up counts and the per-device rules that
// decide whether a package may be offered on this machine. Read once, when first asked.
#pragma once

#include <string>
#include <vector>

#include "Quillet_export.h"

class QrXmlElement;
class CommonCfgMgrTestAccess;

namespace ProductAdapt {

class QUILLET_EXPORT CommonCfgMgr {
  public:
    static CommonCfgMgr* GetInstance();

    CommonCfgMgr(const CommonCfgMgr& other);
    CommonCfgMgr& operator=(const CommonCfgMgr& other);
    virtual ~CommonCfgMgr();

    std::string GetZocenterHostURL() const;
    std::string GetZocenterQotaTestURL() const;
    std::string GetHotSpotTestURL() const;
    std::string GetHotSpotTestURLBackUp() const;
    std::string GetQOTAZoCenterCheckURL() const;
    std::string GetQOTAZoCenterReportURL() const;
    std::string GetQOTACheckURL() const;
    std::string GetQOTAReportURL() const;
    std::string GetECotaCheckURL() const;
    std::string GetEnterpriseHostURL() const;
    std::string GetCotaEnterpriseURL() const;
    std::string GetVBQotaCheckURL() const;

    int GetBatteryPercent() const;
    int GetQueryNums() const;
    int GetQueryPeriod() const;
    int GetFastQueryPeriod() const;
    int GetQueryZoCenterPeriod() const;
    int GetQueryLocalPeriod() const;
    int GetQueryRetailPeriod() const;
    int GetInitTime() const;
    int GetFilterDays() const;
    int GetFilterTimes() const;
    int GetTestMode() const;
    int GetFirstRestartInterval() const;
    int GetSecondRestartInterval() const;
    int GetThirdRestartInterval() const;

    bool IsEnableUpdate() const;
    bool EnableForceUpdate() const;
    bool IsFilterSwitchOpen() const;

    // "0": the pop-up maximum; "1" or "2": the enterprise maximum; anything else 1.
    int GetMaxPopupCount(const std::string& kind) const;
    bool IsSupportIdleUpdate(const std::string& name) const;
    // The package may be offered here: package, C-version, OS, device and serial rules all pass.
    bool IsSupport(const std::string& package) const;

  private:
    friend class ::CommonCfgMgrTestAccess;
    CommonCfgMgr();

    void ReadConfigFile(const std::string& path);
    void GetCommonCfgFromFile(QrXmlElement& root);
    void GetUrlsFromCfgFile(QrXmlElement& root);
    void GetVBUrlsFromCfgFile(QrXmlElement& root);
    void GetDevCfgFromFile(QrXmlElement& update);
    void GetDevExCfgFromFile(QrXmlElement& device);
    static void GetIntegerNodeValue(QrXmlElement& parent, const std::string& name, int& value);
    static std::string GetHostURLFromLoader(QrXmlElement& parent, const std::string& name);
    bool IsSupportPackage(const std::string& package) const;
    bool IsSupportCVersion() const;
    bool IsSupportOS() const;
    bool IsSupportDevice() const;
    bool IsSupportIMEI() const;
    static bool IsSupport(const std::string& name, const std::vector<std::string>& patterns);

    std::string zocenterHostUrl_;
    std::string zocenterQotaTestUrl_;
    std::string hotSpotTestUrl_;
    std::string hotSpotTestUrlBackUp_;
    bool enableUpdate_ = true;
    bool enableForceUpdate_ = true;
    std::vector<std::string> idleExclude_;
    std::vector<std::string> packageExclude_;
    std::vector<std::string> packageInclude_;
    std::vector<std::string> cVersions_;
    std::vector<std::string> osVersions_;
    std::vector<std::string> deviceNames_;
    std::vector<std::string> imeis_;
    int batteryPercent_ = 30;
    std::string qotaZoCenterCheckUrl_;
    std::string qotaZoCenterReportUrl_;
    std::string qotaCheckUrl_;
    std::string qotaReportUrl_;
    std::string ecotaCheckUrl_;
    std::string enterpriseHostUrl_;
    std::string cotaEnterpriseUrl_;
    std::string vbZocenterHostUrl_;
    std::string vbQotaCheckUrl_;
    int queryNums_ = 0;
    int queryPeriod_ = 0;
    int fastQueryPeriod_ = 0;
    int queryZoCenterPeriod_ = 0;
    int queryLocalPeriod_ = 0;
    int queryRetailPeriod_ = 0;
    int initTime_ = 0;
    bool filterSwitch_ = false;
    int filterDays_ = 0;
    int filterTimes_ = 0;
    int testMode_ = 0;
    int firstRestartInterval_ = 0;
    int secondRestartInterval_ = 0;
    int thirdRestartInterval_ = 0;
    int maxPopupCount_ = 0;
    int maxPopupCountForIT_ = 0;
};

} // namespace ProductAdapt
