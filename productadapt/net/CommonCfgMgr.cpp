#include "CommonCfgMgr.h"

#include <cstdlib>
#include <cstring>
#include <regex>

#include "Chassislink.h"
#include "DEFile.h"
#include "DEStringHelpers.h"
#include "MachineOSInfo.h"
#include "ProductCheckSupport.h"
#include "QrXMLDocument.h"
#include "QrXmlElement.h"
#include "QuilletDebug.h"
#include "UrlLoader.h"
#include "errhandlingapi.h"
#include "libloaderapi.h"

using ProductAdapt::detail::DebugLineA;

namespace ProductAdapt {
namespace {

// The folder of the library itself, where its config\ lies.
bool QuilletDir(std::string& dir) {
    HMODULE module = GetModuleHandleA("Quillet.dll");
    char buffer[MAX_PATH] = {};
    if (!module || GetModuleFileNameA(module, buffer, MAX_PATH) == 0)
        return false;
    dir = buffer;
    size_t slash = dir.find_last_of('\\');
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
    return true;
}

std::string ConfigChildText(QrXmlElement& parent, const std::string& name, bool& present) {
    QrXmlElement child = parent.FirstNode(name);
    present = !child.IsElementNull();
    return present ? child.Value() : std::string();
}

void ReadText(QrXmlElement& parent, const std::string& name, std::string& member) {
    bool present = false;
    std::string text = ConfigChildText(parent, name, present);
    if (present)
        member = text;
}

// A path element appended to the host resolved before it.
void ReadPath(QrXmlElement& parent, const std::string& name, const std::string& host, std::string& member) {
    bool present = false;
    std::string text = ConfigChildText(parent, name, present);
    if (present)
        member = host + text;
}

void ReadFlag(QrXmlElement& parent, const std::string& name, bool& member) {
    bool present = false;
    std::string text = ConfigChildText(parent, name, present);
    if (present)
        member = text == "1" || text == "true";
}

void ReadList(QrXmlElement& parent, const std::string& name, std::vector<std::string>& list) {
    bool present = false;
    std::string text = ConfigChildText(parent, name, present);
    if (!text.empty())
        DE::SplitString(text, ";", list);
}

} // namespace

CommonCfgMgr* CommonCfgMgr::GetInstance() {
    static CommonCfgMgr instance;
    return &instance;
}

CommonCfgMgr::CommonCfgMgr() {
    std::string dir;
    if (!QuilletDir(dir)) {
        DebugLineA("failed to get module path, errcode: " + std::to_string(GetLastError()),
                   L"ProductAdapt::CommonCfgMgr::CommonCfgMgr");
        return;
    }
    std::string path = dir + "\\config\\commoncfg.xml";
    if (!DE::FileExists(path)) {
        DebugLineA("the file is not exist: " + path, L"ProductAdapt::CommonCfgMgr::CommonCfgMgr");
        return;
    }
    ReadConfigFile(path);
}

CommonCfgMgr::CommonCfgMgr(const CommonCfgMgr& other) = default;
CommonCfgMgr& CommonCfgMgr::operator=(const CommonCfgMgr& other) = default;
CommonCfgMgr::~CommonCfgMgr() = default;

void CommonCfgMgr::ReadConfigFile(const std::string& path) {
    try {
        DebugLineA("load xml file :" + path, L"ProductAdapt::CommonCfgMgr::ReadConfigFile");
        QrXMLDocument document;
        if (document.LoadFile(path) != 0) {
            DebugLineA("load xml file failed", L"ProductAdapt::CommonCfgMgr::ReadConfigFile");
            return;
        }
        QrXmlElement root = document.RootElement();
        if (root.IsElementNull()) {
            DebugLineA("There is no root node in the file: " + path,
                       L"ProductAdapt::CommonCfgMgr::ReadConfigFile");
            return;
        }
        GetCommonCfgFromFile(root);
        QrXmlElement update = root.FirstNode("update");
        if (update.IsElementNull())
            DebugLineA("node update in commoncfg not found!", L"ProductAdapt::CommonCfgMgr::ReadConfigFile");
        else
            GetDevCfgFromFile(update);
        GetIntegerNodeValue(root, "TestMode", testMode_);
    } catch (...) {
        DebugLineA("throw an exception.", L"ProductAdapt::CommonCfgMgr::ReadConfigFile");
    }
}

void CommonCfgMgr::GetCommonCfgFromFile(QrXmlElement& root) {
    GetUrlsFromCfgFile(root);
    GetVBUrlsFromCfgFile(root);
    struct {
        const char* name;
        int* member;
    } numbers[] = {{"QueryNums", &queryNums_},
                   {"QueryPeriod", &queryPeriod_},
                   {"FastQueryPeriod", &fastQueryPeriod_},
                   {"QueryLocalPeriod", &queryLocalPeriod_},
                   {"RetailQueryPeriod", &queryRetailPeriod_},
                   {"InitTime", &initTime_},
                   {"FilterDays", &filterDays_},
                   {"FilterTimes", &filterTimes_},
                   {"FirstRestartInterval", &firstRestartInterval_},
                   {"SecondRestartInterval", &secondRestartInterval_},
                   {"ThirdRestartInterval", &thirdRestartInterval_},
                   {"MaxPopupCount", &maxPopupCount_},
                   {"MaxPopupCountForIT", &maxPopupCountForIT_}};
    for (const auto& n : numbers)
        GetIntegerNodeValue(root, n.name, *n.member);
    int filterSwitch = filterSwitch_ ? 1 : 0;
    GetIntegerNodeValue(root, "FilterSwitch", filterSwitch);
    filterSwitch_ = filterSwitch != 0;
}

void CommonCfgMgr::GetUrlsFromCfgFile(QrXmlElement& root) {
    zocenterHostUrl_ = GetHostURLFromLoader(root, "QOTAZocenterHostURL");
    ReadPath(root, "QOTAValidTestURL", zocenterHostUrl_, zocenterQotaTestUrl_);
    ReadText(root, "HotSpotValidTestURL", hotSpotTestUrl_);
    ReadText(root, "HotSpotValidTestURLBackUp", hotSpotTestUrlBackUp_);
    GetIntegerNodeValue(root, "BatteryPrecent", batteryPercent_);
    ReadPath(root, "QOTAZoCenterCheckURL", zocenterHostUrl_, qotaZoCenterCheckUrl_);
    ReadPath(root, "QOTAZoCenterReportURL", zocenterHostUrl_, qotaZoCenterReportUrl_);
    ReadPath(root, "QOTACheckURL", zocenterHostUrl_, qotaCheckUrl_);
    ReadPath(root, "QOTAReportURL", zocenterHostUrl_, qotaReportUrl_);
    ReadPath(root, "ECOTACheckURL", zocenterHostUrl_, ecotaCheckUrl_);
    enterpriseHostUrl_ = GetHostURLFromLoader(root, "COTAEnterpriseHostURL");
    ReadPath(root, "COTAEnterpriseURL", enterpriseHostUrl_, cotaEnterpriseUrl_);
}

void CommonCfgMgr::GetVBUrlsFromCfgFile(QrXmlElement& root) {
    vbZocenterHostUrl_ = GetHostURLFromLoader(root, "VBZocenterHostURL");
    ReadPath(root, "VBCheckURL", vbZocenterHostUrl_, vbQotaCheckUrl_);
}

void CommonCfgMgr::GetDevCfgFromFile(QrXmlElement& update) {
    std::string deviceType = ProductCheckSupport::GetDeviceTypeEx();
    // An empty name would pick any child, so a machine without a type takes the default section.
    QrXmlElement device = deviceType.empty() ? QrXmlElement() : update.FirstNode(deviceType);
    if (device.IsElementNull())
        device = update.FirstNode("default");
    if (device.IsElementNull()) {
        DebugLineA("device node of commoncfg is null", L"ProductAdapt::CommonCfgMgr::GetDevCfgFromFile");
        return;
    }
    ReadFlag(device, "AutoUpdate", enableUpdate_);
    ReadFlag(device, "ForceUpdate", enableForceUpdate_);
    ReadList(device, "IdleExclude", idleExclude_);
    ReadList(device, "PackageExclude", packageExclude_);
    ReadList(device, "PackageInclude", packageInclude_);
    GetDevExCfgFromFile(device);
}

void CommonCfgMgr::GetDevExCfgFromFile(QrXmlElement& device) {
    ReadList(device, "C_version", cVersions_);
    ReadList(device, "OS", osVersions_);
    ReadList(device, "DeviceName", deviceNames_);
}

void CommonCfgMgr::GetIntegerNodeValue(QrXmlElement& parent, const std::string& name, int& value) {
    bool present = false;
    std::string text = ConfigChildText(parent, name, present);
    if (present)
        value = std::atoi(text.c_str());
}

std::string CommonCfgMgr::GetHostURLFromLoader(QrXmlElement& parent, const std::string& name) {
    bool present = false;
    std::string text = ConfigChildText(parent, name, present);
    std::string url;
    if (UrlLoader::GetInstance().GetServiceUrl(text, url, "ROOT") && !url.empty())
        return url;
    return text;
}

std::string CommonCfgMgr::GetZocenterHostURL() const {
    return zocenterHostUrl_;
}
std::string CommonCfgMgr::GetZocenterQotaTestURL() const {
    return zocenterQotaTestUrl_;
}
std::string CommonCfgMgr::GetHotSpotTestURL() const {
    return hotSpotTestUrl_;
}
std::string CommonCfgMgr::GetHotSpotTestURLBackUp() const {
    return hotSpotTestUrlBackUp_;
}
std::string CommonCfgMgr::GetQOTAZoCenterCheckURL() const {
    return qotaZoCenterCheckUrl_;
}
std::string CommonCfgMgr::GetQOTAZoCenterReportURL() const {
    return qotaZoCenterReportUrl_;
}
std::string CommonCfgMgr::GetQOTACheckURL() const {
    return qotaCheckUrl_;
}
std::string CommonCfgMgr::GetQOTAReportURL() const {
    return qotaReportUrl_;
}
std::string CommonCfgMgr::GetECotaCheckURL() const {
    return ecotaCheckUrl_;
}
std::string CommonCfgMgr::GetEnterpriseHostURL() const {
    return enterpriseHostUrl_;
}
std::string CommonCfgMgr::GetCotaEnterpriseURL() const {
    return cotaEnterpriseUrl_;
}
std::string CommonCfgMgr::GetVBQotaCheckURL() const {
    return vbQotaCheckUrl_;
}

int CommonCfgMgr::GetBatteryPercent() const {
    return batteryPercent_;
}
int CommonCfgMgr::GetQueryNums() const {
    return queryNums_;
}
int CommonCfgMgr::GetQueryPeriod() const {
    return queryPeriod_;
}
int CommonCfgMgr::GetFastQueryPeriod() const {
    return fastQueryPeriod_;
}
int CommonCfgMgr::GetQueryZoCenterPeriod() const {
    return queryZoCenterPeriod_;
}
int CommonCfgMgr::GetQueryLocalPeriod() const {
    return queryLocalPeriod_;
}
int CommonCfgMgr::GetQueryRetailPeriod() const {
    return queryRetailPeriod_;
}
int CommonCfgMgr::GetInitTime() const {
    return initTime_;
}
int CommonCfgMgr::GetFilterDays() const {
    return filterDays_;
}
int CommonCfgMgr::GetFilterTimes() const {
    return filterTimes_;
}
int CommonCfgMgr::GetTestMode() const {
    return testMode_;
}
int CommonCfgMgr::GetFirstRestartInterval() const {
    return firstRestartInterval_;
}
int CommonCfgMgr::GetSecondRestartInterval() const {
    return secondRestartInterval_;
}
int CommonCfgMgr::GetThirdRestartInterval() const {
    return thirdRestartInterval_;
}

bool CommonCfgMgr::IsEnableUpdate() const {
    return enableUpdate_;
}
bool CommonCfgMgr::EnableForceUpdate() const {
    return enableForceUpdate_;
}
bool CommonCfgMgr::IsFilterSwitchOpen() const {
    return filterSwitch_;
}

int CommonCfgMgr::GetMaxPopupCount(const std::string& kind) const {
    if (kind == "0")
        return maxPopupCount_;
    if (kind == "1" || kind == "2")
        return maxPopupCountForIT_;
    return 1;
}

bool CommonCfgMgr::IsSupportIdleUpdate(const std::string& name) const {
    for (const auto& excluded : idleExclude_)
        if (excluded == name)
            return false;
    return true;
}

bool CommonCfgMgr::IsSupport(const std::string& package) const {
    return IsSupportPackage(package) && IsSupportCVersion() && IsSupportOS() && IsSupportDevice() &&
           IsSupportIMEI();
}

bool CommonCfgMgr::IsSupportPackage(const std::string& package) const {
    if (package.empty())
        return false;
    for (const auto& pattern : packageExclude_)
        if (!pattern.empty() && IsSupport(package, {pattern}))
            return false;
    return IsSupport(package, packageInclude_);
}

bool CommonCfgMgr::IsSupportCVersion() const {
    std::string cVersion = MachineOSInfo::GetCVersion();
    return !cVersion.empty() && IsSupport(cVersion, cVersions_);
}

bool CommonCfgMgr::IsSupportOS() const {
    return IsSupport(MachineOSInfo::GetOSVersion() + "-" + MachineOSInfo::GetOSBuildBranch(), osVersions_);
}

bool CommonCfgMgr::IsSupportDevice() const {
    std::string deviceType = ProductCheckSupport::GetDeviceTypeEx();
    return !deviceType.empty() && IsSupport(deviceType, deviceNames_);
}

bool CommonCfgMgr::IsSupportIMEI() const {
    char serial[70] = {};
    SNErrorCode code = SystemInfo().GetDeviceSerialNumberEx(serial, sizeof(serial));
    bool supported = code != SN_NOT_AVAILABLE && IsSupport(serial, imeis_);
    std::memset(serial, 0, sizeof(serial));
    return supported;
}

bool CommonCfgMgr::IsSupport(const std::string& name, const std::vector<std::string>& patterns) {
    if (patterns.empty())
        return true;
    for (const auto& pattern : patterns) {
        if (pattern.empty())
            continue;
        try {
            std::regex expression(pattern, std::regex::ECMAScript | std::regex::icase);
            if (std::regex_search(name, expression))
                return true;
        } catch (const std::regex_error&) {
            // A pattern that does not compile matches nothing.
        }
    }
    return false;
}

} // namespace ProductAdapt
