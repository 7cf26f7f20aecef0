#include "FeatureSwitch.h"

#include <mutex>

#include "DDProtocol.h"
#include "DEFile.h"
#include "DEStringHelpers.h"
#include "FeatureRule.h"
#include "FileInfo.h"
#include "QrLogger.h"
#include "QrXMLDocument.h"

namespace ProductAdapt {
namespace {

constexpr const char* kDefaultFile = "config/product_adapter/FeatureSwitch.dat";
constexpr int kStatusOn = 3;
constexpr int kStatusOff = 2;
constexpr int kStatusError = 1;
constexpr int kNoFeature = 7;

void Log(const std::string& message, const wchar_t* function) {
    std::wstring line = DE::AnsiToWide(message);
    line += L"(";
    line += function;
    line += L")";
    QrLogger::GetInstance()->Log(LOG_LEVEL_PROGRESS, line);
}

// Line feeds off both ends, then spaces off both ends; other white space stays.
std::string StripRuleText(std::string text) {
    for (char c : {'\n', ' '}) {
        size_t first = text.find_first_not_of(c);
        if (first == std::string::npos) {
            text.clear();
            continue;
        }
        text = text.substr(first, text.find_last_not_of(c) - first + 1);
    }
    return text;
}

std::string AttributeOf(const QrXmlElement& element, const std::string& name) {
    QrXmlAttribute attribute = QrXmlElement(element).FirstAttribute(name);
    return attribute.IsAttributeNull() ? std::string() : attribute.Value();
}

bool HasAttribute(const QrXmlElement& element, const std::string& name) {
    return !QrXmlElement(element).FirstAttribute(name).IsAttributeNull();
}

// The first child of the given name and every element sibling after it, whatever its name.
template <class F> void ForEachFrom(QrXmlElement parent, const std::string& first, F&& f) {
    for (QrXmlElement e = parent.FirstNode(first); !e.IsElementNull(); e = e.NextSiblingElement(""))
        f(e);
}

std::mutex g_cacheMutex;
std::map<std::string, std::shared_ptr<FeatureSwitch>> g_cache;

} // namespace

int Feature::PraseRules(QrXmlElement& element) {
    if (!parentName.empty() && parentStatus != kStatusOn) {
        status = kStatusOff;
        return 0;
    }
    bool allHold = true;
    int failure = 0;
    ForEachFrom(element, "ruleClass", [&](QrXmlElement& ruleElement) {
        if (failure != 0 || !allHold)
            return;
        std::string ruleClass = StripRuleText(AttributeOf(ruleElement, "name"));
        std::string dataType = StripRuleText(AttributeOf(ruleElement, "ruleDataType"));
        std::string oper = StripRuleText(AttributeOf(ruleElement, "ruleOper"));
        std::string data = StripRuleText(ruleElement.GetText());
        std::shared_ptr<RuleInterface> rule = CreateRule(ruleClass);
        if (!rule) {
            failure = 4;
            return;
        }
        int r = rule->Init(dataType, oper, data);
        if (r != 0) {
            Log("Init rule failed, ruleDataType:" + dataType + " ,ruleOper:" + oper + " , data:" + data,
                L"ProductAdapt::Feature::PraseRules");
            failure = r;
            return;
        }
        bool result = false;
        rule->Match(result);
        allHold = result;
    });
    if (failure != 0) {
        status = kStatusError;
        return failure;
    }
    status = allHold ? kStatusOn : kStatusOff;
    return 0;
}

FeatureSwitch& FeatureSwitch::GetInstance() {
    static FeatureSwitch instance;
    return instance;
}

std::shared_ptr<FeatureSwitch> FeatureSwitch::GetInstance(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    std::string canonical;
    if (!FileInfo::CanonicalizeFilePath(path, canonical)) {
        Log("configPath CanonicalizeFilePath failed.", L"ProductAdapt::FeatureSwitch::GetInstance");
        return nullptr;
    }
    auto it = g_cache.find(canonical);
    if (it != g_cache.end())
        return it->second;
    // A path that failed to load stays in the cache: it is not tried again in this process.
    auto instance = std::make_shared<FeatureSwitch>(canonical);
    g_cache.emplace(canonical, instance);
    return instance;
}

FeatureSwitch::FeatureSwitch() {
    std::string path;
    if (FileInfo::GetSelfFullFilePath(path, kDefaultFile))
        status_ = Init(path);
}

FeatureSwitch::FeatureSwitch(const std::string& path) {
    status_ = Init(path);
}

int FeatureSwitch::Init(const std::string& path) {
    if (!DE::FileExists(path))
        return 1;
    std::string text = DDProtocol::DecryXmlFile(DE::AnsiToWide(path));
    if (text.empty()) {
        Log("DecryXmlFile failed", L"ProductAdapt::FeatureSwitch::Init");
        return 2;
    }
    return ParseFeatue(text);
}

int FeatureSwitch::ParseFeatue(const std::string& text) {
    const wchar_t* function = L"ProductAdapt::FeatureSwitch::ParseFeatue";
    QrXMLDocument document;
    if (document.Parse(text) != 0) {
        Log("readXmlFile failed", function);
        return 0;
    }
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull()) {
        Log("RootElement null", function);
        return 0;
    }
    ForEachFrom(root, "Feature", [&](QrXmlElement& element) {
        if (!HasAttribute(element, "name"))
            return;
        std::string name = AttributeOf(element, "name");
        if (features_.count(name)) {
            Log("feature config repeate, name:" + name, function);
            return;
        }
        auto feature = std::make_shared<Feature>();
        if (feature->PraseRules(element) != 0)
            return;
        status_ = 0;
        features_.emplace(name, feature);
        PraseSubFeature(element, ParentFeature{name, feature->status});
    });
    return 0;
}

void FeatureSwitch::PraseSubFeature(QrXmlElement& element, const ParentFeature& parent) {
    ForEachFrom(element, "SubFeature", [&](QrXmlElement& sub) {
        if (!HasAttribute(sub, "name"))
            return;
        std::string name = AttributeOf(sub, "name");
        if (name.empty()) {
            Log("feature empty", L"ProductAdapt::FeatureSwitch::PraseSubFeature");
            return;
        }
        auto feature = std::make_shared<Feature>();
        feature->parentName = parent.name;
        feature->parentStatus = parent.status;
        if (feature->PraseRules(sub) == 0)
            AddSubFeature(name, feature);
    });
}

void FeatureSwitch::AddSubFeature(const std::string& name, const std::shared_ptr<Feature>& feature) {
    if (!features_.emplace(name, feature).second)
        Log("feature config repeate, name:" + name, L"ProductAdapt::FeatureSwitch::AddSubFeature");
}

int FeatureSwitch::QueryFeature(const std::string& name, int& status) const {
    if (status_ != 0)
        return status_;
    auto it = features_.find(name);
    if (it == features_.end())
        return kNoFeature;
    status = it->second->status;
    return 0;
}

} // namespace ProductAdapt

using ProductAdapt::FeatureSwitch;

extern "C" int DefaultFeaureSwitchInit() {
    return FeatureSwitch::GetInstance().QueryStatus();
}

extern "C" int GetDefaultFeatureSwitch(const char* name, int* status) {
    if (!name || !status)
        return 10;
    return FeatureSwitch::GetInstance().QueryFeature(name, *status);
}

extern "C" int FeaureSwitchInit(const char* configPath, FeatureSwitch** out) {
    if (!configPath || !out)
        return 10;
    std::shared_ptr<FeatureSwitch> instance = FeatureSwitch::GetInstance(std::string(configPath));
    if (!instance)
        return 2;
    // The cache keeps the instance for the life of the process.
    *out = instance.get();
    return instance->QueryStatus();
}

extern "C" int GetFeatureSwitch(FeatureSwitch* instance, const char* name, int* status) {
    if (!instance || !name || !status)
        return 10;
    return instance->QueryFeature(name, *status);
}
