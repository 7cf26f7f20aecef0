// The driver catalogue: which drivers and companion applications belong to this model of PC, and the
// vendor of its Wi-Fi chip. ProductAdapt::DriverList loads the model's catalogue once and answers
// lookups; ProductAdapt::DriverInfoListMgr copies entries out of it for the host.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Chassislink.h"
#include "Quillet_export.h"

class QrXMLDocument;
class QrXmlElement;

// A catalogue entry as the host receives it.
struct QUILLET_EXPORT DriverInfo {
    std::string id;
    int32_t type = 0;
    std::string appname;
    std::string packagename;
    std::string hardwareIds;
    std::vector<std::string> depends;
    std::string regpath;
    std::string defaultValue;
    std::string category;
    std::string pkgTypeNeedReport;
    std::string dllName;
    std::string productModel;
};

namespace ProductAdapt {

enum DriverListErrorCode : int {
    DRIVER_LIST_SUCCESS = 0,
    DRIVER_LIST_CFG_INVALID = -1,
    DRIVER_LIST_NOT_LOADED = -2,
    DRIVER_LIST_NOT_FOUND = -3,
    DRIVER_LIST_LOAD_FAILED = -5,
    DRIVER_LIST_ELEMENT_MISSING = -6,
    DRIVER_LIST_NO_ITEM = -7,
    DRIVER_LIST_NO_PRODUCT_NAME = -8,
    DRIVER_LIST_NO_PRODUCT_NODE = -9,
    DRIVER_LIST_SAVE_FAILED = -10,
};

struct QUILLET_EXPORT DriverItem {
    int32_t type = 0; // 1: applies only when one of its hardware ids is present
    std::string id;
    std::string appname; // UTF-8
    std::string packagename;
    std::string hardwareIds; // ";"-separated
    std::vector<std::string> depends;
    std::string regpath;
    std::string defaultValue;
    std::string category;
    std::string pkgTypeNeedReport;
    std::string errorCode; // ";"-separated
    std::string dllName;
    std::string productModel;
};

class QUILLET_EXPORT DriverList {
  public:
    static DriverList& GetInstance();
    ~DriverList();
    DriverList(const DriverList&) = delete;
    DriverList& operator=(const DriverList&) = delete;

    // Loads the catalogue again. Readers keep seeing the previous catalogue until the new one is
    // complete; the item lists of earlier loads stay valid for the life of the process.
    void Reset();
    WifiCardManuType GetWifiManuType();

    const std::vector<DriverItem>& GetAllDriverItems(int& status) const;
    int GetDriverItemByName(const std::string& name, DriverItem& item) const;
    std::wstring GetAppNameById(const std::string& id) const;
    std::string GetProductModelByName(const std::string& name) const;
    int GetDriverTypeById(const std::string& id) const;
    void GetDriverDependIdById(const std::string& id, std::vector<std::string>& depends) const;
    std::vector<std::wstring> GetHardIdListById(const std::string& id) const;
    bool IsErrorCodeExists(const std::string& id, const std::string& errorCode) const;
    std::string GetFullHardWareId(const std::string& hardwareId) const;
    std::string GetDriverListVersion();
    // Stores the text as the server copy, then reloads; a reload that fails is reported.
    DriverListErrorCode SyncDriverListServer(const std::string& xml);

    // One loaded catalogue: what a reload builds and then puts in place as a whole.
    struct Catalogue {
        int status = DRIVER_LIST_NOT_LOADED;
        std::string version = "1.0.0.0";
        std::string device;
        std::string productName;
        std::shared_ptr<std::vector<DriverItem>> items = std::make_shared<std::vector<DriverItem>>();
        std::map<std::string, std::vector<std::string>> localHardwareIds;
    };

  private:
    DriverList();

    int LoadConfig(Catalogue& c);
    void EnumAllLocalHardwareIds(Catalogue& c);
    int LoadDriverListServer(Catalogue& c);
    int LoadDriverListServerProcess(QrXMLDocument& document, Catalogue& c);
    int LoadDriverList(Catalogue& c);
    bool GetConfigFilePath(std::string& path);
    bool ComposeConfigFilePath(const std::string& relativeName, std::string& path);
    void PraseDriverItem(QrXmlElement& product, Catalogue& c);
    bool GetDriverItem(QrXmlElement& element, DriverItem& item, const Catalogue& c);
    void DealDriverItem(QrXmlElement& element, DriverItem& item);
    bool IsHardwareIdExists(const std::string& hardwareIds, const Catalogue& c);
    std::wstring GetHardIdById(const std::string& id) const;
    void ResetOneDriverItem(DriverItem& item) const;
    Catalogue Snapshot() const;

    Catalogue catalogue_;
    std::vector<std::shared_ptr<std::vector<DriverItem>>> retired_;
};

class QUILLET_EXPORT DriverInfoListMgr {
  public:
    static DriverInfoListMgr* GetInstance();
    DriverInfoListMgr& operator=(const DriverInfoListMgr&) { return *this; }

    void GetDrvDepend(const std::string& id, std::vector<std::string>& depends);
    std::wstring GetAppName(const std::string& id);
    int GetDrvType(const std::string& id);
    // Appends one record per item to what out holds; on a failed or empty catalogue empties out.
    void GetDriverList(std::vector<DriverInfo>& out);
};

} // namespace ProductAdapt
