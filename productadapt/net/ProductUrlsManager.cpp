#include "ProductUrlsManager.h"

#include "DEFile.h"
#include "FileInfo.h"
#include "QrXMLDocument.h"
#include "QrXmlAttribute.h"
#include "QrXmlElement.h"
#include "QuilletDebug.h"
#include "UrlLoader.h"

using ProductAdapt::detail::DebugLineA;

namespace ProductAdapt {
namespace {

constexpr const char* kUrlsConfig = "urls_config.xml";

XmlAttributes AttributesOf(QrXmlElement& element) {
    XmlAttributes attributes;
    for (QrXmlAttribute a = element.FirstAttribute(""); !a.IsAttributeNull(); a = a.NextAttribute())
        attributes.emplace_back(a.Name(), a.Value());
    return attributes;
}

} // namespace

ProductUrlsManager& ProductUrlsManager::Instance() {
    static ProductUrlsManager instance;
    return instance;
}

ProductUrlsManager::ProductUrlsManager() {
    Initialize();
}

ProductUrlsManager::~ProductUrlsManager() = default;

void ProductUrlsManager::Initialize() {
    const wchar_t* function = L"ProductAdapt::ProductUrlsManager::Initialize";
    std::string install;
    bool haveInstall = FileInfo::GetSelfFullFilePath(install, "") &&
                       FileInfo::FilePathAppend(install, "config\\product_adapter") &&
                       FileInfo::FilePathAppend(install, kUrlsConfig);
    if (!haveInstall || !ParseUrlsConfigFile(install))
        DebugLineA("urls_config.xml not exist or format is error", function);

    // Without the common data folder there is no cache copy: a path relative to the current directory
    // could name any file.
    std::string cache;
    bool haveCache = FileInfo::GetAppDataPath(cache) == 0 && !cache.empty() &&
                     FileInfo::FilePathAppend(cache, "cache") && FileInfo::FilePathAppend(cache, kUrlsConfig);
    if (!haveCache || !ParseUrlsConfigFile(cache))
        DebugLineA("cache\\urls_config.xml not exist or format is error", function);
}

bool ProductUrlsManager::ParseUrlsConfigFile(const std::string& path) {
    if (!DE::FileExists(path))
        return false;
    std::vector<std::string> elementPath;
    // Whether each open element added its name to the path (a url element does not).
    std::vector<bool> added;
    std::string groupId;
    auto visitor = [&](const char* name, const std::string&, XmlAttributes attributes) {
        if (!name) {
            if (!added.empty()) {
                if (added.back() && !elementPath.empty())
                    elementPath.pop_back();
                added.pop_back();
            }
            return;
        }
        std::string element = name;
        if (element == "url") {
            added.push_back(false);
            DealWithUrlXmlTag(attributes, groupId);
            return;
        }
        elementPath.push_back(element);
        added.push_back(true);
        std::string pending;
        for (const auto& [attribute, value] : attributes) {
            if (attribute == "serviceName") {
                pending = value + "+";
            } else if (attribute == "domainName") {
                pending += value + "+";
            } else if (attribute == "value") {
                pending += value;
                break;
            }
        }
        if (pending.empty())
            return;
        std::string key;
        for (const std::string& part : elementPath)
            key += part + "-";
        (*this)[groupId][key] = pending;
    };
    ParseXml(path, visitor);
    return true;
}

bool ProductUrlsManager::ParseXml(const std::string& path, const XmlVisitor& visitor) {
    QrXMLDocument document;
    if (document.LoadFile(path) != XML_SUCCESS) {
        DebugLineA("load xml file failed", L"ProductAdapt::ProductUrlsManager::ParseXml");
        return false;
    }
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull())
        return false;
    // Depth first without recursion, so that a deeply nested file cannot exhaust the stack. Each
    // stack entry is an element still to enter, or (entered) one whose children are being walked.
    struct Frame {
        QrXmlElement element;
        bool entered;
        bool visited;
    };
    std::vector<Frame> stack;
    QrXmlElement first = root.FirstNode("");
    if (!first.IsElementNull())
        stack.push_back({first, false, false});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (!top.entered) {
            top.entered = true;
            std::string name = top.element.Name();
            top.visited = !name.empty();
            if (top.visited)
                visitor(name.c_str(), top.element.Value(), AttributesOf(top.element));
            QrXmlElement child = top.element.FirstNode("");
            if (!child.IsElementNull())
                stack.push_back({child, false, false});
            continue;
        }
        if (top.visited)
            visitor(nullptr, std::string(), XmlAttributes());
        QrXmlElement next = top.element.NextSiblingElement("");
        stack.pop_back();
        if (!next.IsElementNull())
            stack.push_back({next, false, false});
    }
    return true;
}

void ProductUrlsManager::DealWithUrlXmlTag(const XmlAttributes& attributes, std::string& groupId) {
    std::string pending;
    for (const auto& [attribute, value] : attributes) {
        if (attribute == "id") {
            groupId = value;
            return;
        }
        if (attribute == "serviceName") {
            pending = value + "+";
        } else if (attribute == "domainName") {
            pending += value + "+";
        } else if (attribute == "value") {
            pending += value;
            (*this)[groupId].try_emplace("default", pending);
            return;
        }
    }
}

std::string ProductUrlsManager::GetDomain(const std::string& value) {
    std::string service;
    std::string rest = value;
    size_t plus = value.find('+');
    if (plus != std::string::npos) {
        service = value.substr(0, plus);
        rest = value.substr(plus + 1);
    }
    std::string key;
    std::string path = rest;
    plus = rest.find('+');
    if (plus != std::string::npos) {
        key = rest.substr(0, plus);
        path = rest.substr(plus + 1);
    }
    std::string base;
    if (UrlLoader::GetInstance().GetServiceUrlFromLocal(service, base, key))
        return base + path;
    return path;
}

} // namespace ProductAdapt
