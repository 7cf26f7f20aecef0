#include "DriverList.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <sstream>

#include "DEFile.h"
#include "DEHelpers.h"
#include "DEStringHelpers.h"
#include "FileInfo.h"
#include "KVASoftShelf.h"
#include "MachineOSInfo.h"
#include "MachineType.h"
#include "QrXMLDocument.h"
#include "VersionInfo.h"
#include "debugapi.h"
#include "setupapi.h"
#include "windows.h"

namespace ProductAdapt {
namespace {

constexpr const char* kDriverListFile = "config/product_adapter/DriverList.xml";
constexpr const char* kRs1DriverListFile = "config/product_adapter/rs1_DriverList.xml";
constexpr const char* kRs2DriverListFile = "config/product_adapter/rs2_DriverList.xml";
constexpr const char* kDownloadFolder = "cache\\driverMgmt\\";
constexpr const char* kServerCopy = "DriverUpgrade//DriverListServer.xml";
constexpr const char* kServerCopyFolder = "DriverUpgrade";
constexpr const char* kWifiDriverId = "15";
constexpr const char* kLoginGuideDriverId = "45";

// Reloads run one at a time; readers share the catalogue while no new one is being put in place.
std::mutex g_reloadMutex;
std::shared_mutex g_catalogueMutex;

// A debugger line: narrow texts are widened byte by byte.
class Line {
  public:
    explicit Line(const wchar_t* function) : function_(function) {}
    ~Line() {
        text_ << L"(" << function_ << L")\n";
        OutputDebugStringW(text_.str().c_str());
    }
    Line& operator<<(const std::string& s) {
        text_ << std::wstring(s.begin(), s.end());
        return *this;
    }
    Line& operator<<(const char* s) { return *this << std::string(s); }
    Line& operator<<(long long n) {
        text_ << n;
        return *this;
    }

  private:
    const wchar_t* function_;
    std::wostringstream text_;
};

wchar_t LowerW(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Whether needle occurs in haystack, ignoring letter case; an empty needle is found everywhere.
bool ContainsNoCase(const std::wstring& haystack, const std::wstring& needle) {
    if (needle.empty())
        return true;
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                          [](wchar_t a, wchar_t b) { return LowerW(a) == LowerW(b); });
    return it != haystack.end();
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool ChildText(QrXmlElement& element, const char* name, std::string& text) {
    QrXmlElement child = element.FirstNode(name);
    if (child.IsElementNull())
        return false;
    text = child.Value();
    return true;
}

const DriverItem* FindById(const std::vector<DriverItem>& items, const std::string& id) {
    for (const DriverItem& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}

} // namespace

DriverList& DriverList::GetInstance() {
    static DriverList instance;
    return instance;
}

DriverList::DriverList() {
    Reset();
}

DriverList::~DriverList() = default;

DriverList::Catalogue DriverList::Snapshot() const {
    std::shared_lock<std::shared_mutex> lock(g_catalogueMutex);
    return catalogue_;
}

void DriverList::Reset() {
    std::lock_guard<std::mutex> reload(g_reloadMutex);
    Catalogue fresh;
    fresh.status = LoadConfig(fresh);
    if (fresh.status != DRIVER_LIST_SUCCESS)
        fresh.items->clear();
    std::unique_lock<std::shared_mutex> lock(g_catalogueMutex);
    // Lists handed out by reference stay alive.
    retired_.push_back(catalogue_.items);
    catalogue_ = std::move(fresh);
}

int DriverList::LoadConfig(Catalogue& c) {
    if (!VersionInfo::GetInstance().IsProductAdaptCfgValid())
        return DRIVER_LIST_CFG_INVALID;
    if (MachineType::GetInstance().GetProductName(c.productName) != 0 || c.productName.empty())
        return DRIVER_LIST_NO_PRODUCT_NAME;
    EnumAllLocalHardwareIds(c);
    if (LoadDriverListServer(c) == DRIVER_LIST_SUCCESS)
        return DRIVER_LIST_SUCCESS;
    int r = LoadDriverList(c);
    if (r != DRIVER_LIST_SUCCESS)
        Line(L"ProductAdapt::DriverList::LoadConfig")
            << "Load DrverList failed: " << static_cast<long long>(r);
    return r;
}

void DriverList::EnumAllLocalHardwareIds(Catalogue& c) {
    HDEVINFO set =
        SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE);
    if (set == INVALID_HANDLE_VALUE) {
        Line(L"ProductAdapt::DriverList::EnumAllLocalHardwareIds")
            << "fail to get dev info handle. error:" << static_cast<long long>(GetLastError());
        return;
    }
    std::vector<std::string> properties;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &info); ++index) {
        DWORD size = 0;
        SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, nullptr, nullptr, 0, &size);
        if (size == 0)
            continue;
        auto* buffer = static_cast<BYTE*>(LocalAlloc(LPTR, size));
        if (!buffer)
            continue;
        DWORD returned = 0;
        if (SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, nullptr, buffer, size,
                                              &returned) &&
            returned != 0)
            properties.emplace_back(reinterpret_cast<const char*>(buffer), std::min(returned, size));
        LocalFree(buffer);
    }
    SetupDiDestroyDeviceInfoList(set);
    for (const std::string& property : properties) {
        if (property.empty())
            continue;
        std::vector<std::string> ids;
        size_t start = 0;
        while (start < property.size()) {
            size_t nul = property.find('\0', start);
            // An unterminated tail is not an id; two NULs in a row end the list.
            if (nul == std::string::npos || nul == start)
                break;
            ids.push_back(property.substr(start, nul - start));
            start = nul + 1;
        }
        c.localHardwareIds[property] = std::move(ids);
    }
}

int DriverList::LoadDriverListServer(Catalogue& c) {
    std::string folder = FileInfo::GetKeelhouseCommDir();
    if (folder.empty()) {
        Line(L"ProductAdapt::DriverList::LoadDriverListServer") << "GetAppDataPath faild";
        return DRIVER_LIST_NOT_FOUND;
    }
    std::string path = folder + "\\" + kServerCopy;
    if (!DE::FileExists(path))
        return DRIVER_LIST_NOT_FOUND;
    QrXMLDocument document;
    if (document.LoadFile(path) != 0)
        return DRIVER_LIST_LOAD_FAILED;
    return LoadDriverListServerProcess(document, c);
}

int DriverList::LoadDriverListServerProcess(QrXMLDocument& document, Catalogue& c) {
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull())
        return DRIVER_LIST_ELEMENT_MISSING;
    if (!ChildText(root, "device", c.device))
        return DRIVER_LIST_ELEMENT_MISSING;
    if (c.device != c.productName)
        return DRIVER_LIST_NO_PRODUCT_NODE;
    if (!ChildText(root, "version", c.version))
        return DRIVER_LIST_ELEMENT_MISSING;
    QrXmlElement product = root.FirstNode(c.device);
    if (c.device.empty() || product.IsElementNull())
        return DRIVER_LIST_NO_PRODUCT_NODE;
    c.items->clear();
    PraseDriverItem(product, c);
    return DRIVER_LIST_SUCCESS;
}

int DriverList::LoadDriverList(Catalogue& c) {
    std::string path;
    if (!GetConfigFilePath(path))
        return DRIVER_LIST_NOT_FOUND;
    QrXMLDocument document;
    if (document.LoadFile(path) != 0)
        return DRIVER_LIST_LOAD_FAILED;
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull())
        return DRIVER_LIST_ELEMENT_MISSING;
    QrXmlElement product = root.FirstNode(c.productName);
    if (product.IsElementNull())
        product = root.FirstNode("default");
    if (product.IsElementNull()) {
        Line(L"ProductAdapt::DriverList::LoadDriverList") << "Not found default node";
        return DRIVER_LIST_NO_PRODUCT_NODE;
    }
    c.items->clear();
    PraseDriverItem(product, c);
    return DRIVER_LIST_SUCCESS;
}

bool DriverList::GetConfigFilePath(std::string& path) {
    std::string branch = MachineOSInfo::GetOSBuildBranch();
    const char* relative = kDriverListFile;
    std::smatch match;
    static const std::regex release("rs[0-9]*");
    if (std::regex_search(branch, match, release)) {
        if (EqualNoCase(match.str(), "rs1"))
            relative = kRs1DriverListFile;
        else if (EqualNoCase(match.str(), "rs2"))
            relative = kRs2DriverListFile;
    }
    return ComposeConfigFilePath(relative, path);
}

bool DriverList::ComposeConfigFilePath(const std::string& relativeName, std::string& path) {
    const wchar_t* function = L"ProductAdapt::DriverList::ComposeConfigFilePath";
    // A downloaded catalogue wins over the installed one.
    if (FileInfo::GetAppDataPath(path) == 0 && !path.empty()) {
        path += kDownloadFolder;
        path += relativeName;
        if (DE::FileExists(path))
            return true;
    }
    if (!FileInfo::GetSelfFullFilePath(path, relativeName)) {
        Line(function) << "fail to get self full file path.";
        return false;
    }
    if (DE::FileExists(path))
        return true;
    Line(function) << "driver config file is not exists. cfgFilePath:" << path;
    return false;
}

void DriverList::PraseDriverItem(QrXmlElement& product, Catalogue& c) {
    for (QrXmlElement element = product.FirstNode("driver"); !element.IsElementNull();
         element = element.NextSiblingElement("")) {
        DriverItem item;
        if (GetDriverItem(element, item, c))
            c.items->push_back(std::move(item));
        else
            Line(L"ProductAdapt::DriverList::PraseDriverItem") << "find invalid driver node.";
    }
}

bool DriverList::GetDriverItem(QrXmlElement& element, DriverItem& item, const Catalogue& c) {
    std::string text;
    if (!ChildText(element, "type", text))
        return false;
    long long type = 0;
    if (DE::StollS(text, type) && type >= INT32_MIN && type <= INT32_MAX)
        item.type = static_cast<int32_t>(type);
    else
        item.type = 0;
    if (!ChildText(element, "id", item.id))
        return false;
    if (item.id == kLoginGuideDriverId &&
        !KVASoftShelf::GetInstance()->IsSupportProperty("QRLoginGuide", "china"))
        return false;
    if (!ChildText(element, "appname", item.appname))
        return false;
    if (!ChildText(element, "packagename", item.packagename))
        return false;
    ChildText(element, "hwid", item.hardwareIds);
    if (item.type == 1 && !IsHardwareIdExists(item.hardwareIds, c))
        return false;
    DealDriverItem(element, item);
    return true;
}

void DriverList::DealDriverItem(QrXmlElement& element, DriverItem& item) {
    std::string depends;
    if (ChildText(element, "depends", depends))
        DE::SplitString(depends, ";", item.depends);
    ChildText(element, "regpath", item.regpath);
    ChildText(element, "default", item.defaultValue);
    ChildText(element, "category", item.category);
    ChildText(element, "pkgTypeNeedReport", item.pkgTypeNeedReport);
    ChildText(element, "errorCode", item.errorCode);
    ChildText(element, "dllName", item.dllName);
    ChildText(element, "productModel", item.productModel);
}

bool DriverList::IsHardwareIdExists(const std::string& hardwareIds, const Catalogue& c) {
    std::vector<std::string> segments;
    DE::SplitString(hardwareIds, ";", segments);
    // An empty field is one empty segment, found in any device that reports an id.
    if (segments.empty())
        segments.emplace_back();
    for (const auto& [key, ids] : c.localHardwareIds)
        for (const std::string& segment : segments) {
            if (key.find(segment) == std::string::npos)
                continue;
            for (const std::string& id : ids)
                if (id.find(segment) != std::string::npos)
                    return true;
        }
    return false;
}

WifiCardManuType DriverList::GetWifiManuType() {
    NetworkAdapter adapter;
    static std::atomic<int> cached{static_cast<int>(adapter.GetWifiManuType())};
    if (cached.load() == static_cast<int>(WifiCardManuType::Unknown)) {
        std::wstring found = GetHardIdById(kWifiDriverId);
        if (!found.empty()) {
            int vendor = static_cast<int>(WifiCardManuType::Unknown);
            if (ContainsNoCase(found, L"VEN_8086"))
                vendor = static_cast<int>(WifiCardManuType::Intel);
            else if (ContainsNoCase(found, L"VEN_10EC"))
                vendor = static_cast<int>(WifiCardManuType::Realtek);
            else if (ContainsNoCase(found, L"VEN_17CB"))
                vendor = static_cast<int>(WifiCardManuType::Qualcomm);
            // The first vendor found stays, whichever caller found it.
            int unknown = static_cast<int>(WifiCardManuType::Unknown);
            cached.compare_exchange_strong(unknown, vendor);
        }
    }
    return static_cast<WifiCardManuType>(cached.load());
}

std::wstring DriverList::GetHardIdById(const std::string& id) const {
    std::vector<std::wstring> pciIds = NetworkCard().GetAllPciHardId();
    for (const std::wstring& wanted : GetHardIdListById(id))
        for (const std::wstring& pci : pciIds)
            if (ContainsNoCase(pci, wanted))
                return wanted;
    return std::wstring();
}

const std::vector<DriverItem>& DriverList::GetAllDriverItems(int& status) const {
    std::shared_lock<std::shared_mutex> lock(g_catalogueMutex);
    status = catalogue_.status;
    return *catalogue_.items;
}

void DriverList::ResetOneDriverItem(DriverItem& item) const {
    item.type = 0;
    item.id.clear();
    item.appname.clear();
    item.packagename.clear();
    item.hardwareIds.clear();
    item.regpath.clear();
    item.defaultValue.clear();
    item.depends.clear();
}

int DriverList::GetDriverItemByName(const std::string& name, DriverItem& item) const {
    Catalogue c = Snapshot();
    if (c.status != DRIVER_LIST_SUCCESS) {
        ResetOneDriverItem(item);
        return c.status;
    }
    if (name.empty()) {
        ResetOneDriverItem(item);
        return DRIVER_LIST_NO_ITEM;
    }
    for (const DriverItem& candidate : *c.items)
        if (EqualNoCase(candidate.appname, name)) {
            item = candidate;
            return DRIVER_LIST_SUCCESS;
        }
    return DRIVER_LIST_NO_ITEM;
}

namespace {
// The lookups that log first make sure that there is a catalogue to look in.
bool Usable(const DriverList::Catalogue& c, const std::string& argName, const std::string& arg,
            const wchar_t* function) {
    if (c.status == DRIVER_LIST_SUCCESS && !c.items->empty())
        return true;
    Line(function) << "fail to get all driver item. status:" << static_cast<long long>(c.status) << argName
                   << arg;
    return false;
}

bool UsableList(int status, const std::vector<DriverItem>& items, const std::string& id,
                const wchar_t* function) {
    if (status == DRIVER_LIST_SUCCESS && !items.empty())
        return true;
    Line(function) << "fail to get all driver item. status:" << static_cast<long long>(status)
                   << ", driverID:" << id;
    return false;
}
} // namespace

std::wstring DriverList::GetAppNameById(const std::string& id) const {
    const wchar_t* function = L"ProductAdapt::DriverList::GetAppNameById";
    Catalogue c = Snapshot();
    if (!Usable(c, ", driverID:", id, function))
        return std::wstring();
    if (const DriverItem* item = FindById(*c.items, id))
        return DE::Utf8ToWide(item->appname);
    Line(function) << "not find driver. id:" << id;
    return std::wstring();
}

std::string DriverList::GetProductModelByName(const std::string& name) const {
    const wchar_t* function = L"ProductAdapt::DriverList::GetProductModelByName";
    Catalogue c = Snapshot();
    if (!Usable(c, ", driverName:", name, function))
        return std::string();
    for (const DriverItem& item : *c.items)
        if (item.appname == name)
            return item.productModel;
    Line(function) << "not find driver. name:" << name;
    return std::string();
}

int DriverList::GetDriverTypeById(const std::string& id) const {
    const wchar_t* function = L"ProductAdapt::DriverList::GetDriverTypeById";
    Catalogue c = Snapshot();
    if (!Usable(c, ", driverID:", id, function))
        return 0;
    if (const DriverItem* item = FindById(*c.items, id))
        return item->type;
    Line(function) << "not find driver. id:" << id;
    return 0;
}

void DriverList::GetDriverDependIdById(const std::string& id, std::vector<std::string>& depends) const {
    const wchar_t* function = L"ProductAdapt::DriverList::GetDriverDependIdById";
    depends.clear();
    Catalogue c = Snapshot();
    if (!Usable(c, ", driverID:", id, function))
        return;
    if (const DriverItem* item = FindById(*c.items, id)) {
        depends = item->depends;
        return;
    }
    Line(function) << "not find driver. id:" << id;
}

std::vector<std::wstring> DriverList::GetHardIdListById(const std::string& id) const {
    std::vector<std::wstring> result;
    Catalogue c = Snapshot();
    if (!Usable(c, ", driverID:", id, L"ProductAdapt::DriverList::GetHardIdListById"))
        return result;
    for (const DriverItem& item : *c.items)
        if (item.id == id && !item.hardwareIds.empty())
            result.push_back(DE::AnsiToWide(item.hardwareIds));
    return result;
}

bool DriverList::IsErrorCodeExists(const std::string& id, const std::string& errorCode) const {
    Catalogue c = Snapshot();
    const DriverItem* item = FindById(*c.items, id);
    if (!item)
        return false;
    std::vector<std::string> codes;
    DE::SplitString(item->errorCode, ";", codes);
    for (const std::string& code : codes)
        if (code == errorCode)
            return true;
    return false;
}

std::string DriverList::GetFullHardWareId(const std::string& hardwareId) const {
    Catalogue c = Snapshot();
    for (const auto& [key, ids] : c.localHardwareIds) {
        if (key.find(hardwareId) == std::string::npos)
            continue;
        for (const std::string& id : ids)
            if (id == hardwareId)
                return key;
    }
    return std::string();
}

std::string DriverList::GetDriverListVersion() {
    return Snapshot().version;
}

DriverListErrorCode DriverList::SyncDriverListServer(const std::string& xml) {
    const wchar_t* function = L"ProductAdapt::DriverList::SyncDriverListServer";
    QrXMLDocument document;
    if (document.Parse(xml) != 0)
        return DRIVER_LIST_LOAD_FAILED;
    // The copy goes where the reload looks for it: the background service's folder.
    std::string folder = FileInfo::GetKeelhouseCommDir();
    if (folder.empty()) {
        Line(function) << "GetAppDataPath faild, errCode: " << static_cast<long long>(DRIVER_LIST_NOT_FOUND);
        return DRIVER_LIST_NOT_FOUND;
    }
    std::string target = folder + "\\" + kServerCopyFolder;
    if (!DE::DirectoryExists(target) && DE::CreateDeepDirectory(target.c_str(), nullptr) == 0) {
        Line(function) << "SyncDriverListServer failed: CreateDeepDirectory faild";
        return DRIVER_LIST_SAVE_FAILED;
    }
    if (document.SaveFile(folder + "\\" + kServerCopy) != 0) {
        Line(function) << "SyncDriverListServer failed: SaveFile faild";
        return DRIVER_LIST_SAVE_FAILED;
    }
    Reset();
    return static_cast<DriverListErrorCode>(Snapshot().status);
}

DriverInfoListMgr* DriverInfoListMgr::GetInstance() {
    static DriverInfoListMgr instance;
    return &instance;
}

void DriverInfoListMgr::GetDrvDepend(const std::string& id, std::vector<std::string>& depends) {
    const wchar_t* function = L"ProductAdapt::DriverInfoListMgr::GetDrvDepend";
    depends.clear();
    int status = 0;
    std::vector<DriverItem> items = DriverList::GetInstance().GetAllDriverItems(status);
    if (!UsableList(status, items, id, function))
        return;
    if (const DriverItem* item = FindById(items, id)) {
        depends = item->depends;
        return;
    }
    Line(function) << "not find driver. id:" << id;
}

std::wstring DriverInfoListMgr::GetAppName(const std::string& id) {
    const wchar_t* function = L"ProductAdapt::DriverInfoListMgr::GetAppName";
    int status = 0;
    std::vector<DriverItem> items = DriverList::GetInstance().GetAllDriverItems(status);
    if (!UsableList(status, items, id, function))
        return std::wstring();
    if (const DriverItem* item = FindById(items, id))
        return DE::Utf8ToWide(item->appname);
    Line(function) << "not find driver. id:" << id;
    return std::wstring();
}

int DriverInfoListMgr::GetDrvType(const std::string& id) {
    const wchar_t* function = L"ProductAdapt::DriverInfoListMgr::GetDrvType";
    int status = 0;
    std::vector<DriverItem> items = DriverList::GetInstance().GetAllDriverItems(status);
    if (!UsableList(status, items, id, function))
        return 0;
    if (const DriverItem* item = FindById(items, id))
        return item->type;
    Line(function) << "not find driver. id:" << id;
    return 0;
}

void DriverInfoListMgr::GetDriverList(std::vector<DriverInfo>& out) {
    int status = 0;
    std::vector<DriverItem> items = DriverList::GetInstance().GetAllDriverItems(status);
    if (status != DRIVER_LIST_SUCCESS || items.empty()) {
        out.clear();
        Line(L"ProductAdapt::DriverInfoListMgr::GetDriverList")
            << "fail to get all driver item. status:" << static_cast<long long>(status);
        return;
    }
    for (const DriverItem& item : items) {
        DriverInfo info;
        info.id = item.id;
        info.type = item.type;
        info.appname = item.appname;
        info.packagename = item.packagename;
        info.hardwareIds = item.hardwareIds;
        info.depends = item.depends;
        info.regpath = item.regpath;
        info.defaultValue = item.defaultValue;
        info.category = item.category;
        info.pkgTypeNeedReport = item.pkgTypeNeedReport;
        info.dllName = item.dllName;
        info.productModel = item.productModel;
        out.push_back(std::move(info));
    }
}

} // namespace ProductAdapt
