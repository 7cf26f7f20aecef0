// The update settings the installation ships beside its libraries: the input is written as both
// config\commoncfg.xml (Quillet's CommonCfgMgr) and config\qotacfg.xml (Skyward's QotaCfgMgr), and
// each is read as a new instance reads it. Whatever the files hold, both readers finish; a copy
// answers as the original does; a pop-up kind other than "0", "1" and "2" allows one pop-up; every
// package rule can be asked; the update client's host and check paths are no longer than the file.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CommonCfgMgr.h"
#include "FuzzSupport.h"
#include "QotaCfgMgr.h"

class CommonCfgMgrTestAccess {
  public:
    static std::unique_ptr<ProductAdapt::CommonCfgMgr> Read() {
        return std::unique_ptr<ProductAdapt::CommonCfgMgr>(new ProductAdapt::CommonCfgMgr());
    }
};

class QotaCfgMgrTestAccess {
  public:
    static QotaCfgMgr Read() { return QotaCfgMgr(); }
};

namespace {

constexpr const char* NAME = "update_config";
constexpr const wchar_t* COMMON = L"C:\\Program Files\\Quarion\\Relocra\\config\\commoncfg.xml";
constexpr const wchar_t* QOTA = L"C:\\Program Files\\Quarion\\Relocra\\config\\qotacfg.xml";

void Write(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Every answer of the common settings in one text, to compare two instances.
std::string Answers(const ProductAdapt::CommonCfgMgr& c) {
    std::string all;
    for (const std::string& url :
         {c.GetZocenterHostURL(), c.GetZocenterQotaTestURL(), c.GetHotSpotTestURL(),
          c.GetHotSpotTestURLBackUp(), c.GetQOTAZoCenterCheckURL(), c.GetQOTAZoCenterReportURL(),
          c.GetQOTACheckURL(), c.GetQOTAReportURL(), c.GetECotaCheckURL(), c.GetEnterpriseHostURL(),
          c.GetCotaEnterpriseURL(), c.GetVBQotaCheckURL()})
        all += url + '\n';
    for (int n : {c.GetBatteryPercent(), c.GetQueryNums(), c.GetQueryPeriod(), c.GetFastQueryPeriod(),
                  c.GetQueryZoCenterPeriod(), c.GetQueryLocalPeriod(), c.GetQueryRetailPeriod(),
                  c.GetInitTime(), c.GetFilterDays(), c.GetFilterTimes(), c.GetTestMode(),
                  c.GetFirstRestartInterval(), c.GetSecondRestartInterval(), c.GetThirdRestartInterval(),
                  c.GetMaxPopupCount("0"), c.GetMaxPopupCount("1"), c.GetMaxPopupCount("2")})
        all += std::to_string(n) + ',';
    all += std::to_string(c.IsEnableUpdate()) + std::to_string(c.EnableForceUpdate()) +
           std::to_string(c.IsFilterSwitchOpen());
    for (const char* package : {"", "relocra", "Relocra", "driver", "*"})
        all += std::to_string(c.IsSupport(package)) + std::to_string(c.IsSupportIdleUpdate(package));
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const std::filesystem::path common = fuzz::Map(COMMON);
    static const std::filesystem::path qota = fuzz::Map(QOTA);
    Write(common, data, size);
    Write(qota, data, size);

    auto settings = CommonCfgMgrTestAccess::Read();
    ProductAdapt::CommonCfgMgr copy(*settings);
    fuzz::Check(Answers(copy) == Answers(*settings), NAME, "a copy of the common settings answers otherwise");
    for (const char* kind : {"", "3", "00", "-1", " 0"})
        fuzz::Check(settings->GetMaxPopupCount(kind) == 1, NAME,
                    "an unknown pop-up kind allows other than one");

    QotaCfgMgr client = QotaCfgMgrTestAccess::Read();
    fuzz::Check(client.GetHostUrl().size() <= size && client.GetCheckUrl().size() <= size, NAME,
                "the update client's host or check path is longer than its file");
    return 0;
}
