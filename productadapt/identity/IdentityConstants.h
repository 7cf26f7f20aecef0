// The fixed names of the identity classes: configuration files, registry keys and values, the
// product-feature keys and the small tables. Grouped by the class that reads them; each is defined
// once and holds its value from load to unload.
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>

namespace ProductCheckSupportConstants {
// Series name to the audio-driver version from which the maker's sound feature is offered.
extern const std::map<std::string, std::wstring> kProductAudioDriverTable;
} // namespace ProductCheckSupportConstants

namespace ProductAdapt::MachineTypeConstants {
extern const std::wstring kMachineTypeListFile; // enciphered
extern const std::string kWiselineTypeListFile;
extern const std::wstring kRetailProgram;
// The company names a genuine retail-demo program is signed by.
extern const std::array<std::wstring, 2> kRetailSigners;
// OEM version prefix and the series it gives, tested in this order.
extern const std::array<std::pair<std::string, std::string>, 5> kSeriesFallback;
} // namespace ProductAdapt::MachineTypeConstants

namespace ProductAdapt::ProductFeatureConstants {
extern const std::string kProductFeatureFile;
extern const std::array<std::string, 4> kSeriesWithoutPowerSafeMgr;
// In the order the feature file is read: InitProductFeatureNode reads keys 1 to 25,
// InitProductFeature keys 26 to 41.
extern const std::array<std::string, 41> kFeatureKeys;
constexpr size_t kFeatureNodeKeyCount = 25;
} // namespace ProductAdapt::ProductFeatureConstants

namespace SystemEnvironmentConstants {
extern const std::wstring kMinProtocolVersion;
extern const std::string kDeviceFuncSwitchFile;
extern const std::wstring kOSVersionKey;
extern const std::wstring kBiosKey;
extern const std::wstring kLoginGuideKey;
extern const std::wstring kLatestSettingKey;
extern const std::wstring kPerMonitorDpiKey;
extern const std::wstring kDpiValueName;
extern const std::wstring kLatestOSVersionValueName;
extern const std::wstring kLatestDpiValueValueName;
extern const std::wstring kLatestDpiIndexValueName;
extern const std::string kLanguageConfigFile; // under the folder of Quillet itself
} // namespace SystemEnvironmentConstants

namespace ProductAdapt::VersionInfoConstants {
extern const std::string kProductAdapterVersionFile;
extern const std::string kDeviceRepairVersionFile;
extern const std::string kCommonVersionFile;
} // namespace ProductAdapt::VersionInfoConstants

namespace QRPROCESS::HELPER::Constants {
extern const std::string kExecutableSuffix;
} // namespace QRPROCESS::HELPER::Constants
