#include "QotaAdapter.h"

#include <atomic>
#include <cstring>

#include <nlohmann/json.hpp>

#include "DEStringHelpers.h"
#include "JsonSdk.h"
#include "QotaAnalysis.h"
#include "QotaCfgMgr.h"
#include "QotaNetworkProc.h"
#include "SkywardLog.h"

using Skyward::detail::IsHttpsUrl;
using Skyward::detail::Log;

namespace {

constexpr int kDefaultBatch = 10;
constexpr int kPostTries = 10;
constexpr int kSubFileTries = 5;
constexpr unsigned int kHostBuffer = 256;

bool IsNetworkFailure(int code) {
    return code == 5 || code == 6 || code == 7 || code == 56;
}

std::string AnsiToUtf8(const std::string& text) {
    return DE::WideToUtf8(DE::AnsiToWide(text));
}

// The request as the log shows it: the device's identifiers blanked, the rest as sent.
void LogRequest(const std::string& json) {
    nlohmann::json copy = nlohmann::json::parse(json, nullptr, false);
    if (copy.is_discarded())
        return;
    if (copy.contains("rules") && copy["rules"].is_object()) {
        for (const char* key : {"deviceId", "udid"}) {
            auto member = copy["rules"].find(key);
            if (member != copy["rules"].end() && member->is_string())
                *member = "";
        }
    }
    Skyward::detail::LogUtf8(LOG_LEVEL_PROGRESS,
                             "[QOTAResult] update json rules no sn: " +
                                 copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                             L"LogRequest");
}

} // namespace

QotaAdapter::QotaAdapter() = default;
QotaAdapter::QotaAdapter(const QotaAdapter&) = default;
QotaAdapter& QotaAdapter::operator=(const QotaAdapter&) = default;
QotaAdapter::~QotaAdapter() = default;

QOTAResult QotaAdapter::CheckNewVersion(const std::vector<QueryInfo>& components, const Rules& rules,
                                        std::vector<PackageInfo>& packages, QotaCheckUrlCallback checkUrl) {
    std::vector<std::string> jsons;
    GenerateQueryJsonRules(components, rules, jsons);
    std::string url;
    int result = GetQotaCheckUrl(checkUrl, url);
    if (result != 0)
        return static_cast<QOTAResult>(result);
    for (const std::string& json : jsons) {
        QOTAResult posted = PostJsonRules(url, json, packages);
        if (posted > QOTA_HAS_NEW_VERSION)
            return posted;
    }
    for (PackageInfo& package : packages) {
        for (const QueryInfo& component : components) {
            if (component.componentID == package.componentID) {
                package.packageName = component.PackageName;
                package.packageVersionCode = component.PackageVersionCode;
                break;
            }
        }
    }
    return packages.empty() ? QOTA_NO_NEW_VERSION : QOTA_HAS_NEW_VERSION;
}

void QotaAdapter::GenerateQueryJsonRules(const std::vector<QueryInfo>& components, const Rules& rules,
                                         std::string& json) {
    AddRulesToJsonString(components, rules, json);
    AddComponentsToJsonString(components, json);
    LogRequest(json);
}

void QotaAdapter::GenerateQueryJsonRules(const std::vector<QueryInfo>& components, const Rules& rules,
                                         std::vector<std::string>& jsons) {
    QotaCfgMgr* config = QotaCfgMgr::GetInstance();
    int batch = config ? config->GetQueryNums() : 0;
    if (batch == 0)
        batch = kDefaultBatch;
    // A negative count never closes a batch before the last component: one request for all.
    std::vector<QueryInfo> current;
    for (size_t i = 0; i < components.size(); ++i) {
        current.push_back(components[i]);
        if ((batch > 0 && current.size() == static_cast<size_t>(batch)) || i + 1 == components.size()) {
            std::string json;
            GenerateQueryJsonRules(current, rules, json);
            jsons.push_back(std::move(json));
            current.clear();
        }
    }
}

void QotaAdapter::AddRulesToJsonString(const std::vector<QueryInfo>&, const Rules& rules, std::string& json) {
    JsonSdk sdk;
    sdk.AddStringPairsToJsonString(json, {"rules", sdk.VectorToJson(rules)});
}

void QotaAdapter::AddComponentsToJsonString(const std::vector<QueryInfo>& components, std::string& json) {
    std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    for (const QueryInfo& c : components) {
        rows.push_back({{"componentID", AnsiToUtf8(c.componentID)},
                        {"AppName", AnsiToUtf8(c.AppName)},
                        {"PackageName", AnsiToUtf8(c.PackageName)},
                        {"PackageVersionCode", AnsiToUtf8(c.PackageVersionCode)},
                        {"PackageVersionName", AnsiToUtf8(c.PackageVersionName)},
                        {"PackageType", AnsiToUtf8(c.PackageType)}});
    }
    JsonSdk().AddArrayVectorToJsonString(json, rows, "components");
}

int QotaAdapter::GetQotaCheckUrl(QotaCheckUrlCallback checkUrl, std::string& url) {
    QotaCfgMgr* config = QotaCfgMgr::GetInstance();
    if (!checkUrl || !config)
        return QOTA_NO_CHECK_URL;
    std::string host = config->GetHostUrl();
    std::string path = config->GetCheckUrl();
    Log(LOG_LEVEL_PROGRESS, "[QOTAResult] check qota urls: " + host, L"QotaAdapter::GetQotaCheckUrl");
    if (host.empty() || path.empty())
        return QOTA_NO_CHECK_URL;
    char buffer[kHostBuffer] = {};
    checkUrl(host.c_str(), buffer, kHostBuffer);
    // The callback is to end its text within the buffer; the last byte is not trusted to be its NUL.
    std::string replaced(buffer, strnlen(buffer, kHostBuffer));
    url = (replaced.empty() ? host : replaced) + path;
    return 0;
}

QOTAResult QotaAdapter::PostJsonRules(const std::string& url, const std::string& json,
                                      std::vector<PackageInfo>& packages) {
    std::string body;
    int code = 0;
    for (int attempt = 0; attempt < kPostTries; ++attempt) {
        body.clear();
        code = QotaNetworkProc::PostUpdateJson(url, json, body, IsHttpsUrl(url));
        if (code == 0)
            break;
    }
    if (IsNetworkFailure(code))
        return QOTA_NETWORK_ERROR;
    if (code == 0 && !body.empty())
        return AnalyzeResponse(body, packages);
    return QOTA_OTHER_ERROR;
}

QOTAResult QotaAdapter::AnalyzeResponse(const std::string& body, std::vector<PackageInfo>& packages) {
    std::string status;
    if (!JsonSdk().GetJsonStringValueByKey(body, "status", status))
        return QOTA_NO_STATUS;
    if (status == "1")
        return QOTA_NO_NEW_VERSION;
    if (status == "0")
        return static_cast<QOTAResult>(AnalyzeResponseComponents(body, packages));
    return QOTA_BAD_STATUS;
}

int QotaAdapter::AnalyzeResponseComponents(const std::string& body, std::vector<PackageInfo>& packages) {
    JsonSdk sdk;
    int count = 0;
    if (!sdk.GetJsonArraySizeByKey(body, "components", count) || count <= 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        PackageInfo package;
        struct {
            const char* key;
            std::string PackageInfo::*field;
        } texts[] = {{"name", &PackageInfo::name},
                     {"version", &PackageInfo::version},
                     {"versionID", &PackageInfo::versionID},
                     {"versionType", &PackageInfo::versionType},
                     {"createTime", &PackageInfo::createTime},
                     {"description", &PackageInfo::description},
                     {"url", &PackageInfo::url},
                     {"reserveUrl", &PackageInfo::reserveUrl},
                     {"size", &PackageInfo::size}};
        for (const auto& text : texts)
            sdk.GetJsonArrayStringValueByKey(body, "components", text.key, package.*text.field, i);
        int componentId = 0;
        sdk.GetJsonArrayIntValueByKey(body, "components", "componentID", componentId, i);
        package.componentID = std::to_string(componentId);
        package.filelistSubPath = "full/filelist.xml";
        package.changelogSubPath = "full/changelog.xml";
        packages.push_back(std::move(package));
    }
    return packages.empty() ? 0 : 1;
}

std::string QotaAdapter::GetMachineSNJsonStr(const std::string& sn) {
    if (sn.empty())
        return {};
    JsonSdk sdk;
    std::string json;
    sdk.AddStringPairsToJsonString(json, {"rules", sdk.VectorToJson({{"IMEI", sn}})});
    return json;
}

QOTAResult QotaAdapter::SyncPackageFile(const PackageInfo& package, const std::string& subPath,
                                        std::string sn, std::string& response) {
    std::string body = package.versionType == "2" ? GetMachineSNJsonStr(sn) : sn;
    std::string url = package.url + subPath;
    int code = 0;
    for (int attempt = 0; attempt < kSubFileTries; ++attempt) {
        response.clear();
        code = QotaNetworkProc::SynDownLoadJson(url, response, body, IsHttpsUrl(url));
        if (code != 7 && code != 28)
            break;
    }
    if (code == 0 && !response.empty())
        return QOTA_NO_NEW_VERSION;
    if (IsNetworkFailure(code))
        return QOTA_NETWORK_ERROR;
    return QOTA_OTHER_ERROR;
}

QOTAResult QotaAdapter::SyncPackageFile(const PackageInfo& package, const std::string& subPath,
                                        std::string sn, std::string& response, std::string& baseUrl) {
    constexpr const wchar_t* where = L"QotaAdapter::SyncPackageFile";
    PackageInfo copy = package;
    Trans2Https(copy.url);
    QOTAResult result = SyncPackageFile(copy, subPath, sn, response);
    if (result == QOTA_NO_NEW_VERSION) {
        baseUrl = copy.url;
        return result;
    }
    Log(LOG_LEVEL_ERROR, "failed to SyncPackageFile, At First time errcode: " + std::to_string(result),
        where);
    if (package.reserveUrl.empty()) {
        Log(LOG_LEVEL_ERROR, "failed to SyncPackageFile, no reserveUrl.", where);
        return result;
    }
    Trans2ReserveUrl(copy);
    result = SyncPackageFile(copy, subPath, sn, response);
    if (result == QOTA_NO_NEW_VERSION) {
        baseUrl = copy.url;
        return result;
    }
    Log(LOG_LEVEL_ERROR, "failed to SyncPackageFile, At Second time errcode: " + std::to_string(result),
        where);
    return result;
}

QOTAResult QotaAdapter::SyncPackageFile(const PackageInfo& package, FileListInfo& out) {
    std::string response;
    std::string baseUrl;
    QOTAResult result = SyncPackageFile(package, package.filelistSubPath, "", response, baseUrl);
    if (result != QOTA_NO_NEW_VERSION)
        return result;
    if (!QotaAnalysis(0).AnalysisMemory(response, out))
        return QOTA_FILELIST_INVALID;
    out.componentID = package.componentID;
    if (!package.downloadUrl.empty()) {
        out.downloadUrl = package.downloadUrl;
        out.versionType = "1";
    } else if (!out.downloadUrl.empty()) {
        out.versionType = "1";
    } else {
        out.downloadUrl = baseUrl + "full/update.zip";
        out.versionType = package.versionType;
        out.NeedSignature = "1";
    }
    return QOTA_NO_NEW_VERSION;
}

bool QotaAdapter::Trans2Https(std::string& url) {
    static const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    size_t slash = url.find('/', scheme.size());
    if (slash == std::string::npos)
        return false;
    std::string host = url.substr(scheme.size(), slash - scheme.size());
    host = host.substr(0, host.find(':'));
    url = "https://" + host + url.substr(slash);
    return true;
}

void QotaAdapter::Trans2ReserveUrl(PackageInfo& package) {
    if (package.reserveUrl.empty())
        return;
    size_t slash = package.url.find('/', 8);
    if (slash == std::string::npos)
        return;
    package.url = "https://" + package.reserveUrl + package.url.substr(slash);
}

namespace {
std::function<bool(int, const char*)> ReportFunction(QotaReportCallback report) {
    if (!report)
        return {};
    return [report](int id, const char* text) { return report(id, text); };
}
} // namespace

DLTCode QotaAdapter::BeginDownload(const DownParam& request, const DownloadTaskCallbackSet& callbacks,
                                   const std::string& sn, QotaReportCallback report) {
    DownloadParam param;
    param.firstText = request.reservedText;
    param.url = request.url;
    param.savePath = request.savePath;
    // Packages of version type "2" are served only against the machine's serial number.
    if (request.versionType == "2")
        param.postBody = GetMachineSNJsonStr(sn);
    param.taskId = request.componentID;
    param.name = request.packageName;
    param.version = request.version;
    param.hashAlgorithm = request.hashAlgorithm;
    param.hashValue = request.hashValue;
    param.fileSize = request.fileSize;
    // Each request registers under a type of its own: a second request for a package that is still
    // downloading joins its task and hears it to its end, beside the first.
    static std::atomic<int> nextListenerType{1};
    param.listenerType = nextListenerType.fetch_add(1);
    return CDownloadManager::GetInstance().BeginDownload(request.componentID, param, callbacks,
                                                         ReportFunction(report));
}

DLTCode QotaAdapter::BeginDownload(const std::string& taskId, const DownloadParam& param,
                                   const DownloadTaskCallbackSet& callbacks, QotaReportCallback report) {
    return CDownloadManager::GetInstance().BeginDownload(taskId, param, callbacks, ReportFunction(report));
}

DLTCode QotaAdapter::CancelDownload(const std::string& taskId) {
    return CDownloadManager::GetInstance().CancelDownload(taskId);
}
