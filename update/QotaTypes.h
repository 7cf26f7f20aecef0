// The update client's records and result codes shared by its classes and the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The host's callbacks (QotaCheckUrlCallback, QotaReportCallback) and the C records.
#include "QotaApi.h"

// One registered component to query.
struct QueryInfo {
    std::string AppName;
    std::string PackageName;
    std::string PackageType;
    std::string componentID;
    std::string PackageVersionCode;
    std::string PackageVersionName;
};

// One package the update service offers; the field names are also the element names of its XML form.
struct PackageInfo {
    std::string name;
    std::string packageName;
    std::string packageVersionCode;
    std::string version;
    std::string versionID;
    std::string versionType;
    std::string createTime;
    std::string description;
    std::string url;        // base URL of the package's files
    std::string reserveUrl; // a second host for the same files
    std::string filelistSubPath;
    std::string changelogSubPath;
    std::string downloadUrl;
    std::string size;
    std::string componentID;
};

// The package file as its file list describes it.
struct FileListInfo {
    int64_t fileSize = 0;
    std::string fileName;
    std::string componentID;
    std::string hashAlgorithm; // "md5", "sha256" or empty
    std::string hashValue;
    std::string downloadUrl;
    std::string versionType;
    std::string NeedSignature;
};

// One change log.
struct ChangeLog {
    int32_t level = 0;
    bool needReboot = false;
    bool needShutDwon = false;
    bool recurringRemind = false;
    bool powerRequire = false;
    bool externalDevice = false;
    bool forceUpdate = false;
    bool canIdleUpdate = false;
    std::string version;
    std::string reservedText;
    std::vector<std::string> features;
    std::vector<std::string> featureTypes; // one per feature
    std::vector<std::string> paths;
};

// One download request as the C interface builds it for the adapter.
struct DownParam {
    std::string url;
    std::string componentID;
    std::string savePath;
    std::string reservedText; // stays empty
    std::string version;
    std::string versionID;
    std::string packageName;
    std::string versionType;
    std::string hashAlgorithm;
    std::string hashValue;
    int64_t fileSize = 0;
};

// Results of the query side.
enum QOTAResult {
    QOTA_NO_NEW_VERSION = 0,
    QOTA_HAS_NEW_VERSION = 1,
    QOTA_FILELIST_INVALID = 5,
    QOTA_CHANGELOG_INVALID = 6,
    QOTA_NO_CHECK_URL = 12,
    QOTA_NO_STATUS = 13,
    QOTA_BAD_STATUS = 14,
    QOTA_NETWORK_ERROR = 15,
    QOTA_OTHER_ERROR = 16,
};
