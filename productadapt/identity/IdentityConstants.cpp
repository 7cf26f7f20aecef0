#include "IdentityConstants.h"

namespace ProductCheckSupportConstants {
const std::map<std::string, std::wstring> kProductAudioDriverTable = {
    {"Quince", L"3.16.4.1"},
    {"RowanD", L"3.11.0.10"},
};
} // namespace ProductCheckSupportConstants

namespace ProductAdapt::MachineTypeConstants {
const std::wstring kMachineTypeListFile = L"config/product_adapter/MachineTypeList.dat";
const std::string kWiselineTypeListFile = "config/product_adapter/WiselineTypeList.xml";
const std::wstring kRetailProgram = L"C:\\Program Files (x86)\\Quarion Retail\\Retail.exe";
const std::array<std::wstring, 2> kRetailSigners = {L"Quarion Technologies Co., Ltd.",
                                                    L"Quarion Device Co., Ltd."};
const std::array<std::pair<std::string, std::string>, 5> kSeriesFallback = {{
    {"TQ-", "TQ"},
    {"VB-", "Alder"},
    {"GN-", "Cedar"},
    {"KRM-", "Birch"},
    {"VX-", "Birch"},
}};
} // namespace ProductAdapt::MachineTypeConstants

namespace ProductAdapt::ProductFeatureConstants {
const std::string kProductFeatureFile = "config/product_adapter/ProductFeature.xml";
const std::array<std::string, 4> kSeriesWithoutPowerSafeMgr = {"TQ", "Alder", "Birch", "Cedar"};
const std::array<std::string, 41> kFeatureKeys = {
    "fingerprint",
    "btgpio",
    "wifigpio",
    "cpupower",
    "trifingersnipper",
    "wifibiosrepair",
    "energystar",
    "setepp",
    "sqgdata",
    "sqgnewhtml",
    "timeback",
    "VrAssisant",
    "npspopwnd",
    "livebroadcastmode",
    "officeActiveStatusCheck",
    "integratedGraphics",
    "keyboardLight",
    "resolutionlock",
    "resolutiondialog",
    "smartaudio",
    "aiminutes",
    "smartSummary",
    "fourMicDevice",
    "exscreen",
    "dfssearchdatareport",
    "dfssearchfeature",
    "wndAniD3DDevSingleton",
    "activationRateReport",
    "bluetoothlinkcheck",
    "smartSelectionAfterSale",
    "ultrasoundgesture",
    "smartquickrecord",
    "accountloginpopup",
    "SmartCamera",
    "QUARIONSOUND",
    "AudioDevice",
    "pocketdeck",
    "distributedcommunication",
    "remotePowerOn",
    "MIITNetworkAccessAuthentication",
    "MsToHibernate",
};
} // namespace ProductAdapt::ProductFeatureConstants

namespace SystemEnvironmentConstants {
const std::wstring kMinProtocolVersion = L"9";
const std::string kDeviceFuncSwitchFile = "config\\DeviceFuncSwitchConf.xml";
const std::wstring kOSVersionKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
const std::wstring kBiosKey = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
const std::wstring kLoginGuideKey = L"SOFTWARE\\Orvane\\QRLoginGuide";
const std::wstring kLatestSettingKey = L"\\Software\\Orvane\\LastestSetting";
const std::wstring kPerMonitorDpiKey = L"\\Control Panel\\Desktop\\PerMonitorSettings";
const std::wstring kDpiValueName = L"DpiValue";
const std::wstring kLatestOSVersionValueName = L"LastestOSVersion";
const std::wstring kLatestDpiValueValueName = L"LastestDPIValue";
const std::wstring kLatestDpiIndexValueName = L"LastestDPIIndex";
const std::string kLanguageConfigFile = "\\config\\LanguageConfig.xml";
} // namespace SystemEnvironmentConstants

namespace ProductAdapt::VersionInfoConstants {
const std::string kProductAdapterVersionFile = "config/product_adapter_version.xml";
const std::string kDeviceRepairVersionFile = "config/device_repair_version.xml";
const std::string kCommonVersionFile = "config/AppUpdateStatus.xml";
} // namespace ProductAdapt::VersionInfoConstants

namespace QRPROCESS::HELPER::Constants {
const std::string kExecutableSuffix = ".exe";
} // namespace QRPROCESS::HELPER::Constants
