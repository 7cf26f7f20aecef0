// QotaAdapter: talks to the update service about versions. It turns the registered components and
// rules into request JSON, posts it to the check URL in batches, reads the answer into PackageInfo
// records, and fetches a package's sub-files (file list, change log) with an HTTPS rewrite and one
// fallback to the package's reserve host. It keeps no state that an operation reads.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "DownloadManager.h"
#include "QotaTypes.h"
#include "Skyward_export.h"

class SKYWARD_EXPORT QotaAdapter {
  public:
    using Rules = std::vector<std::pair<std::string, std::string>>;

    QotaAdapter();
    QotaAdapter(const QotaAdapter& other);
    QotaAdapter& operator=(const QotaAdapter& other);
    virtual ~QotaAdapter();

    QOTAResult CheckNewVersion(const std::vector<QueryInfo>& components, const Rules& rules,
                               std::vector<PackageInfo>& packages, QotaCheckUrlCallback checkUrl);
    void GenerateQueryJsonRules(const std::vector<QueryInfo>& components, const Rules& rules,
                                std::string& json);
    void GenerateQueryJsonRules(const std::vector<QueryInfo>& components, const Rules& rules,
                                std::vector<std::string>& jsons);
    virtual void AddRulesToJsonString(const std::vector<QueryInfo>& components, const Rules& rules,
                                      std::string& json);
    void AddComponentsToJsonString(const std::vector<QueryInfo>& components, std::string& json);
    int GetQotaCheckUrl(QotaCheckUrlCallback checkUrl, std::string& url);
    QOTAResult PostJsonRules(const std::string& url, const std::string& json,
                             std::vector<PackageInfo>& packages);
    QOTAResult AnalyzeResponse(const std::string& body, std::vector<PackageInfo>& packages);
    int AnalyzeResponseComponents(const std::string& body, std::vector<PackageInfo>& packages);
    std::string GetMachineSNJsonStr(const std::string& sn);

    // Package sub-files.
    QOTAResult SyncPackageFile(const PackageInfo& package, const std::string& subPath, std::string sn,
                               std::string& response);
    QOTAResult SyncPackageFile(const PackageInfo& package, const std::string& subPath, std::string sn,
                               std::string& response, std::string& baseUrl);
    QOTAResult SyncPackageFile(const PackageInfo& package, FileListInfo& out);
    bool Trans2Https(std::string& url);
    void Trans2ReserveUrl(PackageInfo& package);

    // Downloads, handed to the process's download manager under the component id.
    DLTCode BeginDownload(const DownParam& request, const DownloadTaskCallbackSet& callbacks,
                          const std::string& sn, QotaReportCallback report);
    DLTCode BeginDownload(const std::string& taskId, const DownloadParam& param,
                          const DownloadTaskCallbackSet& callbacks, QotaReportCallback report);
    DLTCode CancelDownload(const std::string& taskId);
};
