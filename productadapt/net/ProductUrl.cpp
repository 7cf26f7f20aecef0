#include "ProductUrl.h"

#include "Chassislink.h"
#include "DEFile.h"
#include "DEStringHelpers.h"
#include "FileInfo.h"
#include "MachineType.h"
#include "ProductCheckSupport.h"
#include "QrXMLDocument.h"
#include "QrXmlAttribute.h"
#include "QrXmlElement.h"
#include "QuilletDebug.h"
#include "SystemEnvironment.h"
#include "VersionInfo.h"

using ProductAdapt::detail::DebugLineA;

namespace ProductAdapt {
namespace {

constexpr int kLoaded = 0;
constexpr int kInvalidPackage = -1;
constexpr int kNotLoaded = -2;
constexpr int kNoPath = -3;
constexpr int kNoFile = -4;
constexpr int kNotXml = -5;
constexpr int kNoRoot = -6;
constexpr int kNoProduct = -7;
constexpr int kNoProductElement = -8;
constexpr int kNoLanguageUrl = -9;
constexpr int kPageInGuideMode = -10;
constexpr int kGuideInPageMode = -11;
constexpr int kNoLanguageRow = -12;

constexpr const char* kProductUrlFile = "config\\product_adapter\\ProductUrl.xml";
constexpr const char* kLanguageFile = "config\\product_adapter\\SqgCountryLanguage.xml";
constexpr const char* kServerFile = "config\\product_adapter\\SqgDataServer.xml";

bool UrlRowHasAttribute(QrXmlElement& element, const std::string& name) {
    return !element.FirstAttribute(name).IsAttributeNull();
}

std::string LowerAsciiOf(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Forms the path of a file beside the program and checks it exists.
bool LocateFile(const char* name, std::string& path, int& code) {
    if (!FileInfo::GetSelfFullFilePath(path, name)) {
        code = kNoPath;
        return false;
    }
    if (!DE::FileExists(path)) {
        code = kNoFile;
        return false;
    }
    return true;
}

std::string UserLanguage(const std::string& requested) {
    std::string language = requested;
    if (language.empty())
        language = DE::WideToUtf8(SystemEnvironment::GetCurrentUserLanguage());
    return LowerAsciiOf(language);
}

} // namespace

const ProductUrl& ProductUrl::GetInstance() {
    static ProductUrl instance;
    return instance;
}

ProductUrl::ProductUrl() : status_(kNotLoaded) {
    Reset();
}

ProductUrl::~ProductUrl() = default;

void ProductUrl::Reset() {
    pageUrls_.clear();
    shortHand_.clear();
    serverId_.clear();
    int code = kNotLoaded;
    LoadConfig(code);
    if (status_ != kLoaded) {
        DebugLineA("Failed to load url config, rc: " + std::to_string(code),
                   L"ProductAdapt::ProductUrl::Reset");
        status_ = kNotLoaded;
        pageUrls_.clear();
    }
}

bool ProductUrl::LoadConfig(int& code) {
    const wchar_t* function = L"ProductAdapt::ProductUrl::LoadConfig";
    status_ = kNotLoaded;
    code = kNotLoaded;
    if (!VersionInfo::GetInstance().IsProductAdaptCfgValid()) {
        code = kInvalidPackage;
        return false;
    }
    if (!ProductCheckSupport::IsSupportSQGData()) {
        if (!LoadPoductUrlConfig(code)) {
            DebugLineA("Failed to load product url config, rc: " + std::to_string(code), function);
            return false;
        }
    } else {
        if (!LoadSQGLanguageConfig(code)) {
            DebugLineA("Failed to load sqg language url, rc: " + std::to_string(code), function);
            return false;
        }
        if (!LoadSQGDataServerConfig(code)) {
            DebugLineA("Failed to load sqg data server config, rc: " + std::to_string(code), function);
            return false;
        }
    }
    if (status_ == kNotLoaded)
        status_ = kLoaded;
    code = status_;
    return true;
}

bool ProductUrl::LoadPoductUrlConfig(int& code) {
    std::string path;
    if (!LocateFile(kProductUrlFile, path, code))
        return false;
    std::string productName;
    const MachineType& machine = MachineType::GetInstance();
    if (machine.GetProductName(productName) != 0 || productName.empty()) {
        code = kNoProduct;
        return false;
    }
    QrXMLDocument document;
    if (document.LoadFile(path) != XML_SUCCESS) {
        code = kNotXml;
        return false;
    }
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull()) {
        code = kNoRoot;
        return false;
    }
    QrXmlElement product = root.FirstNode(productName);
    if (product.IsElementNull()) {
        code = kNoProductElement;
        return false;
    }
    bool auric = false;
    machine.GetProductType(auric);
    QrXmlElement brand = product.FirstNode(auric ? "auric" : "quarion");
    if (brand.IsElementNull()) {
        code = kNoProductElement;
        return false;
    }
    InitProductUrlInfo(brand);
    return true;
}

void ProductUrl::InitProductUrlInfo(QrXmlElement& brand) {
    const wchar_t* function = L"ProductAdapt::ProductUrl::InitProductUrlInfo";
    for (QrXmlElement child = brand.FirstNode(""); !child.IsElementNull();
         child = child.NextSiblingElement("")) {
        std::string language = child.Name();
        if (language.empty()) {
            DebugLineA("invalid language name.", function);
            continue;
        }
        std::string url = child.Attribute("url");
        if (url.empty()) {
            DebugLineA("invalid url attribute. language:" + language, function);
            continue;
        }
        pageUrls_[language] = url;
    }
}

bool ProductUrl::LoadSQGLanguageConfig(int& code) {
    std::string path;
    if (!LocateFile(kLanguageFile, path, code))
        return false;
    QrXMLDocument document;
    if (document.LoadFile(path) != XML_SUCCESS) {
        code = kNotXml;
        return false;
    }
    QrXmlElement map = document.FirstNode("CountryLanguageMap");
    if (map.IsElementNull()) {
        code = kNoRoot;
        return false;
    }
    InitSQGLanguageInfo(map, "");
    if (shortHand_.empty() || serverId_.empty())
        InitSQGLanguageInfo(map, "en-us");
    if (defaultShortHand_.empty() || defaultServerId_.empty())
        InitDefaultSQGLanguageInfo(map, "");
    if (shortHand_.empty() || serverId_.empty()) {
        code = kNoLanguageRow;
        return false;
    }
    return true;
}

namespace {

// The first row of the wanted language that has a short hand and a server id; a row with only a short
// hand leaves it for a later row to replace.
void FindLanguageRow(QrXmlElement& map, const std::string& wanted, std::string& shortHand,
                     std::string& serverId) {
    for (QrXmlElement row = map.FirstNode(""); !row.IsElementNull(); row = row.NextSiblingElement("")) {
        if (LowerAsciiOf(row.Attribute("Language")) != wanted)
            continue;
        if (!UrlRowHasAttribute(row, "ShortHand"))
            continue;
        shortHand = row.Attribute("ShortHand");
        if (UrlRowHasAttribute(row, "ServerID")) {
            serverId = row.Attribute("ServerID");
            return;
        }
    }
}

std::string FindServer(QrXmlElement& map, const std::string& serverId, const std::string& current) {
    for (QrXmlElement row = map.FirstNode(""); !row.IsElementNull(); row = row.NextSiblingElement(""))
        if (UrlRowHasAttribute(row, "ServerID") && row.Attribute("ServerID") == serverId &&
            UrlRowHasAttribute(row, "Server"))
            return row.Attribute("Server");
    return current;
}

} // namespace

void ProductUrl::InitSQGLanguageInfo(QrXmlElement& map, const std::string& language) {
    FindLanguageRow(map, UserLanguage(language), shortHand_, serverId_);
}

void ProductUrl::InitDefaultSQGLanguageInfo(QrXmlElement& map, const std::string& language) {
    std::string wanted = UserLanguage(language);
    if (wanted != "zh-cn")
        wanted = "en-us";
    FindLanguageRow(map, wanted, defaultShortHand_, defaultServerId_);
}

bool ProductUrl::LoadSQGDataServerConfig(int& code) {
    std::string path;
    if (!LocateFile(kServerFile, path, code))
        return false;
    QrXMLDocument document;
    if (document.LoadFile(path) != XML_SUCCESS) {
        code = kNotXml;
        return false;
    }
    QrXmlElement map = document.FirstNode("SeverMap");
    if (map.IsElementNull()) {
        code = kNoRoot;
        return false;
    }
    InitSQGDataServerInfo(map);
    InitDefaultSQGDataServerInfo(map);
    return true;
}

void ProductUrl::InitSQGDataServerInfo(QrXmlElement& map) {
    server_ = FindServer(map, serverId_, server_);
}

void ProductUrl::InitDefaultSQGDataServerInfo(QrXmlElement& map) {
    defaultServer_ = FindServer(map, defaultServerId_, defaultServer_);
}

int ProductUrl::GetProductUrlInfo(const std::string& language, UrlInfo& info) const {
    const wchar_t* function = L"ProductAdapt::ProductUrl::GetProductUrlInfo";
    if (ProductCheckSupport::IsSupportSQGData()) {
        info.url.clear();
        DebugLineA("url info is not supported.", function);
        return kPageInGuideMode;
    }
    if (status_ != kLoaded) {
        info.url.clear();
        DebugLineA("product url status err, rc: " + std::to_string(status_), function);
        return status_;
    }
    auto it = pageUrls_.find(language);
    if (it == pageUrls_.end())
        it = pageUrls_.find("default");
    if (it == pageUrls_.end())
        return kNoLanguageUrl;
    info.url = it->second;
    return kLoaded;
}

int ProductUrl::SQGUrl(const std::string& server, const std::string& shortHand, std::string& url,
                       const wchar_t* function) const {
    if (!ProductCheckSupport::IsSupportSQGData()) {
        url.clear();
        DebugLineA("sqg data is not supported.", function);
        return kGuideInPageMode;
    }
    if (status_ != kLoaded) {
        url.clear();
        DebugLineA("product url status err, rc: " + std::to_string(status_), function);
        return status_;
    }
    std::string device = LowerAsciiOf(ProductCheckSupport::GetDeviceTypeEx());
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    std::string brand = smbios && smbios->IsAuricDevice() ? "auric" : "quarion";
    url = server + "/" + "handbook/PC" + "/" + brand + "_" + device + "/" + "win/C001B001" + "/" + shortHand;
    return kLoaded;
}

int ProductUrl::GetProductSQGUrl(std::string& url) const {
    return SQGUrl(server_, shortHand_, url, L"ProductAdapt::ProductUrl::GetProductSQGUrl");
}

int ProductUrl::GetDefaultProductSQGUrl(std::string& url) const {
    return SQGUrl(defaultServer_, defaultShortHand_, url,
                  L"ProductAdapt::ProductUrl::GetDefaultProductSQGUrl");
}

} // namespace ProductAdapt
