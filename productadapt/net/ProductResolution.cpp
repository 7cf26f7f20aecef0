#include "ProductResolution.h"

#include <cstdint>
#include <limits>
#include <map>

#include "DEFile.h"
#include "DEHelpers.h"
#include "DEStringHelpers.h"
#include "FileInfo.h"
#include "MachineType.h"
#include "QrXMLDocument.h"
#include "QrXmlAttribute.h"
#include "QrXmlElement.h"
#include "SystemEnvironment.h"

namespace ProductAdapt {
namespace {

constexpr const char* kResolutionFile = "config\\product_adapter\\ProductResolution.xml";
constexpr const char* kTipsFile = "config\\product_adapter\\UseTipsLanguage.xml";

// strtol's reading: leading white space skipped, text after the digits ignored; false (value 0) for a
// text that is not a number or lies outside the int range.
bool ToInt(const std::string& text, int& value) {
    long long number = 0;
    if (!DE::StollS(text, number) || number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
        value = 0;
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string NormalLanguage(const std::string& language) {
    return LowerAscii(DE::ReplaceAll(language, "_", "-"));
}

} // namespace

const ProductResolution& ProductResolution::GetInstance() {
    static ProductResolution instance;
    return instance;
}

ProductResolution::ProductResolution() : status_(-1) {
    status_ = LoadConfig();
}

ProductResolution::~ProductResolution() = default;

int ProductResolution::GetProductResolutionInfo(ResolutionInfo& info) const {
    if (status_ == 0)
        info = info_;
    return status_;
}

void ProductResolution::Reset() {
    status_ = LoadConfig();
}

int ProductResolution::LoadConfig() {
    std::string path;
    if (!FileInfo::GetSelfFullFilePath(path, kResolutionFile))
        return -2;
    if (!DE::FileExists(path))
        return -3;
    std::string productName;
    if (MachineType::GetInstance().GetProductName(productName) != 0 || productName.empty())
        return -6;
    return InitProductResolutionNode(path, productName);
}

int ProductResolution::InitProductResolutionNode(const std::string& path, const std::string& productName) {
    QrXMLDocument document;
    if (document.LoadFile(path) != XML_SUCCESS)
        return -4;
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull())
        return -5;
    QrXmlElement product = root.FirstNode(productName);
    if (product.IsElementNull())
        return -7;
    QrXmlElement scale = product.FirstNode("scale");
    QrXmlElement width = product.FirstNode("width_pixels");
    QrXmlElement height = product.FirstNode("height_pixels");
    if (scale.IsElementNull() || width.IsElementNull() || height.IsElementNull())
        return -7;
    bool ok = ToInt(scale.Value(), info_.scale);
    ok = ToInt(width.Value(), info_.width_pixels) && ok;
    ok = ToInt(height.Value(), info_.height_pixels) && ok;
    return ok ? 0 : -4;
}

UseTipsLanguage& UseTipsLanguage::GetInstance() {
    static UseTipsLanguage instance;
    return instance;
}

UseTipsLanguage::UseTipsLanguage() : supported_(false) {
    LoadConfig();
}

UseTipsLanguage::~UseTipsLanguage() = default;

std::string UseTipsLanguage::GetLanguage() {
    return language_;
}

bool UseTipsLanguage::IsSupportLang() {
    return supported_;
}

void UseTipsLanguage::LoadConfig() {
    language_ = NormalLanguage(DE::WideToUtf8(SystemEnvironment::GetCurrentUserLanguage()));
    if (language_.rfind("ar", 0) == 0)
        language_ = "ar-sa";
    std::string path;
    if (!FileInfo::GetSelfFullFilePath(path, kTipsFile) || !DE::FileExists(path))
        return;
    QrXMLDocument document;
    if (document.LoadFile(path) != XML_SUCCESS)
        return;
    QrXmlElement list = document.FirstNode("SupportLanguageList");
    if (list.IsElementNull())
        return;
    std::map<std::string, bool> table;
    for (QrXmlElement entry = list.FirstNode(""); !entry.IsElementNull();
         entry = entry.NextSiblingElement("")) {
        if (entry.FirstAttribute("Language").IsAttributeNull())
            continue;
        bool tips = !entry.FirstAttribute("SupportUseTips").IsAttributeNull() &&
                    entry.Attribute("SupportUseTips") == "1";
        table[NormalLanguage(entry.Attribute("Language"))] = tips;
    }
    auto it = table.find(language_);
    if (it != table.end()) {
        supported_ = it->second;
        return;
    }
    language_ = "en-us";
    it = table.find(language_);
    supported_ = it != table.end() && it->second;
}

} // namespace ProductAdapt
