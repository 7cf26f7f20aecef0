// The host's context (CQotaQuery) and the eleven C functions over it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "QotaAdapter.h"
#include "QotaAnalysis.h"
#include "QotaApi.h"
#include "QotaHostEvents.h"
#include "SkywardLog.h"

using Skyward::detail::Log;

struct CQotaQuery {
    CQotaQuery(const char* serial, int countryCode, QotaCheckUrlCallback checkUrl, QotaReportCallback report)
        : sn(serial), analysis(countryCode), checkUrlCallback(checkUrl), reportCallback(report) {}
    virtual ~CQotaQuery() = default;

    int GetFilelist(const char* componentID, FileListInfo& out);
    int GetChangelog(const char* componentID, const char* language, ChangeLog& out);
    const PackageInfo* FindPackage(const std::string& componentID) const;

    std::vector<QueryInfo> components;
    std::vector<std::pair<std::string, std::string>> rules;
    std::vector<PackageInfo> packages;
    std::string sn;
    QotaAdapter adapter;
    QotaAnalysis analysis;
    std::mutex mutex;
    std::map<std::string, ChangeLog> changelogCache;
    std::map<std::string, FileListInfo> filelistCache;
    QotaCheckUrlCallback checkUrlCallback = nullptr;
    QotaReportCallback reportCallback = nullptr;
};

namespace {

constexpr const wchar_t* kQueryWhere = L"CQotaQuery";
constexpr int32_t kQueryInfoSize = 48;

// "size" as an unsigned decimal number; 0 when it is none.
int64_t ParseSize(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return 0;
    return static_cast<int64_t>(value);
}

char* CopyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void FillList(QotaStringListC& list, const std::vector<std::string>& texts) {
    list.items = nullptr;
    list.count = 0;
    if (texts.empty())
        return;
    list.items = static_cast<char**>(std::calloc(texts.size(), sizeof(char*)));
    if (!list.items)
        return;
    list.count = static_cast<uint32_t>(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        list.items[i] = CopyText(texts[i]);
}

void FreeList(QotaStringListC& list) {
    for (uint32_t i = 0; list.items && i < list.count; ++i)
        std::free(list.items[i]);
    std::free(list.items);
    list.items = nullptr;
    list.count = 0;
}

} // namespace

QrDownCBParam QotaHostDownloadEvent(const DownCBParam& record) {
    QrDownCBParam out;
    std::memset(&out, 0, sizeof(out));
    out.taskId = record.taskId.c_str();
    out.savePath = record.savePath.c_str();
    out.name = record.name.c_str();
    out.version = record.version.c_str();
    out.reservedText = record.reservedText.c_str();
    out.hashAlgorithm = record.hashAlgorithm.c_str();
    out.hashValue = record.hashValue.c_str();
    out.percent = record.percent;
    out.downloadedSize = static_cast<int64_t>(record.downloadedSize);
    out.totalSize = static_cast<int64_t>(record.totalSize);
    out.expectedSize = record.expectedSize;
    out.event = record.event;
    out.errorCode = record.errorCode;
    out.status = record.status;
    out.success = record.success ? 1 : 0;
    out.errorText = record.errorText.c_str();
    return out;
}

const PackageInfo* CQotaQuery::FindPackage(const std::string& componentID) const {
    for (const auto& package : packages)
        if (package.componentID == componentID)
            return &package;
    return nullptr;
}

int CQotaQuery::GetFilelist(const char* componentID, FileListInfo& out) {
    if (!componentID)
        return -2;
    std::string id = componentID;
    auto cached = filelistCache.find(id);
    if (cached != filelistCache.end()) {
        out = cached->second;
        return 0;
    }
    const PackageInfo* package = FindPackage(id);
    if (!package)
        return -3;
    std::string body;
    std::string baseUrl;
    int code = adapter.SyncPackageFile(*package, "full/filelist.xml", sn, body, baseUrl);
    if (code != 0) {
        Log(LOG_LEVEL_ERROR, "[QOTAResult] failed to download filelist.xml, errcode: " + std::to_string(code),
            kQueryWhere);
        return code;
    }
    if (!analysis.AnalysisMemory(body, out)) {
        Log(LOG_LEVEL_ERROR, "[QOTAResult] failed to analysis filelist.xml", kQueryWhere);
        return QOTA_FILELIST_INVALID;
    }
    std::lock_guard<std::mutex> lock(mutex);
    filelistCache.emplace(id, out);
    return 0;
}

int CQotaQuery::GetChangelog(const char* componentID, const char* language, ChangeLog& out) {
    if (!componentID)
        return -2;
    std::string id = componentID;
    auto cached = changelogCache.find(id);
    if (cached != changelogCache.end()) {
        out = cached->second;
        return 0;
    }
    const PackageInfo* package = FindPackage(id);
    if (!package)
        return -3;
    std::string body;
    std::string baseUrl;
    int code = adapter.SyncPackageFile(*package, "full/changelog.xml", sn, body, baseUrl);
    if (code != 0) {
        Log(LOG_LEVEL_ERROR,
            "[QOTAResult] failed to download changelog.xml, errcode: " + std::to_string(code), kQueryWhere);
        return code;
    }
    if (!analysis.AnalysisMemory(body, language ? language : "", out)) {
        Log(LOG_LEVEL_ERROR, "[QOTAResult] failed to analysis changelog.xml", kQueryWhere);
        return QOTA_CHANGELOG_INVALID;
    }
    std::lock_guard<std::mutex> lock(mutex);
    changelogCache.emplace(id, out);
    return 0;
}

extern "C" {

int QotaCreateContext(CQotaQuery** context, QotaCheckUrlCallback checkUrl, const char* sn, int countryCode,
                      QotaReportCallback report) {
    if (!context || !sn)
        return -2;
    CQotaQuery* created = new (std::nothrow) CQotaQuery(sn, countryCode, checkUrl, report);
    if (!created)
        return -2;
    *context = created;
    return 0;
}

int QotaAddQueryInfo(CQotaQuery* context, const QotaQueryInfoC* infos, unsigned int infoCount,
                     const QotaRuleC* rules, unsigned int ruleCount) {
    if (!context || !infos || !rules)
        return -2;
    if (infos[0].cbSize != kQueryInfoSize)
        return -5;
    for (unsigned int i = 0; i < infoCount; ++i) {
        const QotaQueryInfoC& info = infos[i];
        if (!info.name || !info.packageType || !info.componentID || !info.packageVersionCode ||
            !info.packageVersionName)
            return -2;
        context->components.push_back({info.name, info.name, info.packageType, info.componentID,
                                       info.packageVersionCode, info.packageVersionName});
    }
    for (unsigned int i = 0; i < ruleCount; ++i) {
        if (!rules[i].key || !rules[i].value)
            return -2;
        context->rules.emplace_back(rules[i].key, rules[i].value);
    }
    return 0;
}

int QotaClearQueryInfo(CQotaQuery* context) {
    if (!context)
        return -2;
    context->components.clear();
    context->rules.clear();
    return 0;
}

int QotaQueryFromQotaServer(CQotaQuery* context) {
    if (!context)
        return -2;
    {
        std::lock_guard<std::mutex> lock(context->mutex);
        context->packages.clear();
        context->changelogCache.clear();
        context->filelistCache.clear();
    }
    return context->adapter.CheckNewVersion(context->components, context->rules, context->packages,
                                            context->checkUrlCallback);
}

int QotaGetPakCount(CQotaQuery* context, int* count) {
    if (!context || !count)
        return -2;
    *count = static_cast<int>(context->packages.size());
    return 0;
}

int QotaGetPakInfo(CQotaQuery* context, QotaPakInfoC* array, unsigned int capacity, int* count) {
    if (!context || !array || !count)
        return -2;
    if (capacity < context->packages.size())
        return -1;
    *count = static_cast<int>(context->packages.size());
    for (size_t i = 0; i < context->packages.size(); ++i) {
        const PackageInfo& p = context->packages[i];
        QotaPakInfoC& out = array[i];
        out.name = p.name.c_str();
        out.packageName = p.packageName.c_str();
        out.packageVersionCode = p.packageVersionCode.c_str();
        out.version = p.version.c_str();
        out.versionID = p.versionID.c_str();
        out.versionType = p.versionType.c_str();
        out.createTime = p.createTime.c_str();
        out.description = p.description.c_str();
        out.componentID = p.componentID.c_str();
        out.size = ParseSize(p.size);
    }
    return 0;
}

int QotaGetChangelog(CQotaQuery* context, const char* componentID, const char* language,
                     QotaChangelogC** changelog) {
    if (!context || !componentID || !language || !changelog)
        return -2;
    ChangeLog log;
    int code = context->GetChangelog(componentID, language, log);
    if (code != 0)
        return code;
    auto* record = static_cast<QotaChangelogC*>(std::calloc(1, sizeof(QotaChangelogC)));
    if (!record)
        return -2;
    record->level = log.level;
    record->needReboot = log.needReboot ? 1 : 0;
    record->needShutDwon = log.needShutDwon ? 1 : 0;
    record->powerRequire = log.powerRequire ? 1 : 0;
    record->externalDevice = log.externalDevice ? 1 : 0;
    record->forceUpdate = log.forceUpdate ? 1 : 0;
    record->canIdleUpdate = log.canIdleUpdate ? 1 : 0;
    record->version = CopyText(log.version);
    record->reservedText = CopyText(log.reservedText);
    FillList(record->features, log.features);
    FillList(record->featureTypes, log.featureTypes);
    FillList(record->paths, log.paths);
    *changelog = record;
    return 0;
}

int QotaChangelogFree(CQotaQuery* context, QotaChangelogC* changelog) {
    if (!context || !changelog)
        return -2;
    std::free(changelog->version);
    std::free(changelog->reservedText);
    FreeList(changelog->features);
    FreeList(changelog->featureTypes);
    FreeList(changelog->paths);
    std::free(changelog);
    return 0;
}

int QotaDownloadPacks(CQotaQuery* context, const QotaDownloadRequestC* request,
                      const QotaDownloadCallbacksC* callbacks) {
    if (!context || !request || !callbacks || !request->componentID || !request->savePath)
        return -2;
    const PackageInfo* package = context->FindPackage(request->componentID);
    if (!package)
        return -3;
    FileListInfo files;
    int code = context->GetFilelist(request->componentID, files);
    if (code != 0)
        return code;
    DownParam down;
    down.url = files.downloadUrl.empty() ? package->url + "full/update.zip" : files.downloadUrl;
    context->adapter.Trans2Https(down.url);
    down.componentID = package->componentID;
    down.savePath = request->savePath;
    down.version = package->version;
    down.versionID = package->versionID;
    down.packageName = package->packageName;
    down.versionType = package->versionType;
    down.hashAlgorithm = files.hashAlgorithm;
    down.hashValue = files.hashValue;
    down.fileSize = files.fileSize;
    DownloadTaskCallbackSet set;
    for (size_t n = 0; n < set.slots.size(); ++n) {
        QotaDownloadCallback host = callbacks->callbacks[n];
        set.slots[n] = [host](const DownCBParam& record) {
            QrDownCBParam param = QotaHostDownloadEvent(record);
            if (host)
                host(&param);
        };
    }
    return context->adapter.BeginDownload(down, set, context->sn, context->reportCallback);
}

int QotaCancelDownload(CQotaQuery* context, const char* id) {
    if (!context || !id)
        return -2;
    return context->adapter.CancelDownload(id);
}

int QotaReleaseContext(CQotaQuery* context) {
    delete context;
    return 0;
}

} // extern "C"
