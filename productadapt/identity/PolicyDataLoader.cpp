#include "PolicyDataLoader.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "DDProtocol.h"
#include "DEFile.h"
#include "DEStringHelpers.h"
#include "KVASoftShelf.h"
#include "MachineOSInfo.h"
#include "MachineType.h"
#include "MachineType.h"
#include "ProductCheckSupport.h"
#include "QuilletDebug.h"

namespace {

constexpr const char* kPolicyFileName = "softshelf_version.dat";
constexpr const char* kNoVersion = "0.0.0.0";

void Line(const std::string& message, const wchar_t* function) {
    // Narrow texts are widened byte by byte.
    ProductAdapt::detail::DebugLine(std::wstring(message.begin(), message.end()), function);
}

// Child elements of any name, in document order.
template <class F> void ForEachChild(QrXmlElement parent, F&& f) {
    for (QrXmlElement child = parent.FirstNode(""); !child.IsElementNull();
         child = child.NextSiblingElement(""))
        f(child);
}

std::string AttributeText(const QrXmlElement& element, const std::string& name) {
    QrXmlAttribute attribute = QrXmlElement(element).FirstAttribute(name);
    return attribute.IsAttributeNull() ? std::string() : attribute.Value();
}

} // namespace

bool ContainsToken(const std::string& list, const std::string& token) {
    std::istringstream words(list);
    std::string word;
    while (words >> word)
        if (word == token)
            return true;
    return false;
}

bool SupportsCountryCode(std::string deviceType) {
    return deviceType != "Alder" && deviceType != "Birch" && deviceType != "Cedar" && deviceType != "TQ";
}

CPolicyDataLoader::CPolicyDataLoader() : groupIds_{0} {}

bool CPolicyDataLoader::LoadFile(const std::string& folder) {
    std::string path = folder + kPolicyFileName;
    if (!DE::FileExists(path)) {
        Line("KVASoftShelf, file[" + path + "] not exist", L"CPolicyDataLoader::LoadFile");
        return false;
    }
    std::string text = DDProtocol::DecryXmlFile(DE::AnsiToWide(path));
    if (text.empty())
        return false;
    if (document_.Parse(text) != 0)
        return false;
    loaded_ = true;
    return true;
}

std::string CPolicyDataLoader::GetVersion() {
    const wchar_t* function = L"CPolicyDataLoader::GetVersion";
    if (!loaded_) {
        Line("KVASoftShelf, soft shelf configuration is not loaded", function);
        return kNoVersion;
    }
    std::string version;
    QrXmlElement root = document_.FirstNode("");
    if (root.IsElementNull()) {
        Line("Failed to read first node", function);
    } else {
        QrXmlElement fileVersion = root.FirstNode("fileversion");
        if (fileVersion.IsElementNull())
            Line("Failed to read FileVersion node", function);
        else
            version = fileVersion.Value();
    }
    if (version.empty()) {
        Line("KVASoftShelf, Invalid file version:", function);
        return kNoVersion;
    }
    return version;
}

void CPolicyDataLoader::GetData(KVASoftShelf* shelf) {
    shelf->plugins_.clear();
    if (!loaded_) {
        Line("KVASoftShelf, soft shelf configuration is not loaded", L"CPolicyDataLoader::GetData");
        return;
    }
    cVersion_ = ProductAdapt::MachineOSInfo::GetCVersion();
    if (ProductAdapt::MachineType::GetInstance().IsNotSupportProduct())
        cVersion_ = "C233";
    deviceType_ = ProductCheckSupport::GetDeviceTypeEx();
    countryCodeFlag_ = SupportsCountryCode(deviceType_);
    if (countryCodeFlag_) {
        std::wstring code = ProductAdapt::MachineType::GetInstance().GetBIOSCountryCode();
        if (code.empty()) {
            countryCodeFlag_ = false;
        } else {
            countryCode_ = DE::WideToUtf8(code);
            if (countryCode_.size() > 2)
                countryCodeFlag_ = false;
            for (char c : countryCode_)
                if (!std::isupper(static_cast<unsigned char>(c)))
                    countryCodeFlag_ = false;
        }
    }
    LoadVersionConfig(shelf);
}

void CPolicyDataLoader::LoadVersionConfig(KVASoftShelf* shelf) {
    const wchar_t* function = L"CPolicyDataLoader::LoadVersionConfig";
    QrXmlElement root = document_.FirstNode("");
    if (root.IsElementNull()) {
        Line("Failed to read version config node", function);
        return;
    }
    QrXmlElement policies = root.FirstNode("policies");
    if (policies.IsElementNull()) {
        Line("Failed to read policies node", function);
        return;
    }
    for (QrXmlElement policy = policies.FirstNode(""); !policy.IsElementNull();
         policy = policy.NextSiblingElement("")) {
        if (!MatchOnePolicy(policy))
            continue;
        // The first matching policy decides, whatever becomes of its version.
        QrXmlElement versions = root.FirstNode("versions");
        if (versions.IsElementNull()) {
            Line("Failed to read versions node", function);
            return;
        }
        if (!LoadVersionData(versions, shelf))
            Line("KVASoftShelf, Failed to load version data, version id = " + std::to_string(versionId_),
                 function);
        return;
    }
    Line("KVASoftShelf, Failed to match any policy", function);
}

bool CPolicyDataLoader::MatchOnePolicy(const QrXmlElement& policy) {
    QrXmlElement element = policy;
    QrXmlElement versionId = element.FirstNode("versionid");
    if (versionId.IsElementNull()) {
        Line("Failed to get version id from policy", L"CPolicyDataLoader::MatchOnePolicy");
        return false;
    }
    versionId_ = GetValueInt(versionId);
    bool match = true;
    ForEachChild(element, [&](const QrXmlElement& condition) {
        if (!match)
            return;
        std::string name = GetNameString(condition);
        if (name == "groupid")
            match = groupIds_.count(GetValueInt(condition)) != 0;
        else if (name == "product")
            match = ContainsToken(condition.Value(), deviceType_);
        else if (name == "sku")
            match = !countryCodeFlag_ && ContainsToken(condition.Value(), cVersion_);
        else if (name == "cc")
            match = countryCodeFlag_ && ContainsToken(condition.Value(), countryCode_);
    });
    return match;
}

bool CPolicyDataLoader::LoadVersionData(const QrXmlElement& versions, KVASoftShelf* shelf) {
    QrXmlElement version;
    for (QrXmlElement v = QrXmlElement(versions).FirstNode(""); !v.IsElementNull();
         v = v.NextSiblingElement("")) {
        if (GetAttributeInt(v, "id") == versionId_) {
            version = v;
            break;
        }
    }
    if (version.IsElementNull())
        return false;
    ForEachChild(version, [&](const QrXmlElement& entry) {
        std::string name = GetAttributeString(entry, "name");
        std::set<std::string> props;
        QrXmlAttribute prop = QrXmlElement(entry).FirstAttribute("prop");
        if (!prop.IsAttributeNull()) {
            std::istringstream words(prop.Value());
            std::string word;
            while (words >> word)
                props.insert(word);
        }
        shelf->plugins_[name] = std::move(props);
    });
    return true;
}

int CPolicyDataLoader::GetAttributeInt(const QrXmlElement& element, const std::string& name) {
    std::string value = AttributeText(element, name);
    if (value.empty()) {
        Line("Failed to get attribute id", L"CPolicyDataLoader::GetAttributeInt");
        return 0;
    }
    return std::atoi(value.c_str());
}

std::string CPolicyDataLoader::GetAttributeString(const QrXmlElement& element, const std::string& name) {
    std::string value = AttributeText(element, name);
    if (value.empty())
        Line("Failed to get attribute id", L"CPolicyDataLoader::GetAttributeString");
    return value;
}

std::string CPolicyDataLoader::GetNameString(const QrXmlElement& element) {
    std::string name = element.Name();
    if (name.empty())
        Line("Failed to get name of node", L"CPolicyDataLoader::GetNameString");
    return name;
}

int CPolicyDataLoader::GetValueInt(const QrXmlElement& element) {
    std::string value = element.Value();
    if (value.empty()) {
        Line("Failed to get value of node", L"CPolicyDataLoader::GetValueInt");
        return 0;
    }
    return std::atoi(value.c_str());
}
