/* Skyward's C interface for the host: eleven functions over an opaque context, and the records they
 * exchange. The records' layouts are those of the 64-bit ABI the host is compiled against. Texts are
 * NUL-terminated narrow strings. Every function returns 0 on success, -1 (array too small), -2 (null
 * argument or no memory), -3 (unknown componentID), -5 (wrong record size), or a positive result of
 * the query or the download side. */
#ifndef SKYWARD_QOTA_API_H
#define SKYWARD_QOTA_API_H

#include <stdbool.h>
#include <stdint.h>

#include "Skyward_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CQotaQuery CQotaQuery;

/* One component to query; cbSize must be 48. name is sent as "AppName" and as "PackageName". */
typedef struct QotaQueryInfoC {
    int32_t cbSize;
    const char* name;
    const char* packageType;
    const char* componentID;
    const char* packageVersionCode;
    const char* packageVersionName;
} QotaQueryInfoC;

typedef struct QotaRuleC {
    const char* key;
    const char* value;
} QotaRuleC;

/* One package found; the texts are the context's until the next query or the release. */
typedef struct QotaPakInfoC {
    const char* name;
    const char* packageName;
    const char* packageVersionCode;
    const char* version;
    const char* versionID;
    const char* versionType;
    const char* createTime;
    const char* description;
    const char* componentID;
    int64_t size;
} QotaPakInfoC;

typedef struct QotaStringListC {
    char** items;
    uint32_t count;
} QotaStringListC;

/* A change log, owned by the host until QotaChangelogFree. */
typedef struct QotaChangelogC {
    int32_t level;
    uint8_t needReboot;
    uint8_t needShutDwon;
    uint8_t powerRequire;
    uint8_t externalDevice;
    uint8_t forceUpdate;
    uint8_t canIdleUpdate;
    char* version;
    char* reservedText;
    QotaStringListC features;
    QotaStringListC featureTypes;
    QotaStringListC paths;
} QotaChangelogC;

typedef struct QotaDownloadRequestC {
    uint64_t reserved;
    const char* componentID;
    const char* savePath;
} QotaDownloadRequestC;

/* A download event, valid during the callback only. */
typedef struct QrDownCBParam {
    uint64_t reserved;
    const char* taskId;
    const char* savePath;
    const char* name;
    const char* version;
    const char* reservedText;
    const char* hashAlgorithm;
    const char* hashValue;
    int32_t percent;
    int64_t downloadedSize;
    int64_t totalSize;
    int64_t expectedSize;
    int32_t event;
    int32_t errorCode;
    int32_t status;
    uint8_t success;
    const char* errorText;
} QrDownCBParam;

typedef bool (*QotaCheckUrlCallback)(const char* configuredHost, char* buffer, unsigned int bufferSize);
typedef bool (*QotaReportCallback)(int eventId, const char* jsonText);
typedef void (*QotaDownloadCallback)(const QrDownCBParam* param);

/* Pointer n serves download event n; a null pointer leaves that event unreported. */
typedef struct QotaDownloadCallbacksC {
    QotaDownloadCallback callbacks[9];
} QotaDownloadCallbacksC;

SKYWARD_EXPORT int QotaCreateContext(CQotaQuery** context, QotaCheckUrlCallback checkUrl, const char* sn,
                                     int countryCode, QotaReportCallback report);
SKYWARD_EXPORT int QotaAddQueryInfo(CQotaQuery* context, const QotaQueryInfoC* infos, unsigned int infoCount,
                                    const QotaRuleC* rules, unsigned int ruleCount);
SKYWARD_EXPORT int QotaClearQueryInfo(CQotaQuery* context);
SKYWARD_EXPORT int QotaQueryFromQotaServer(CQotaQuery* context);
SKYWARD_EXPORT int QotaGetPakCount(CQotaQuery* context, int* count);
SKYWARD_EXPORT int QotaGetPakInfo(CQotaQuery* context, QotaPakInfoC* array, unsigned int capacity,
                                  int* count);
SKYWARD_EXPORT int QotaGetChangelog(CQotaQuery* context, const char* componentID, const char* language,
                                    QotaChangelogC** changelog);
SKYWARD_EXPORT int QotaChangelogFree(CQotaQuery* context, QotaChangelogC* changelog);
SKYWARD_EXPORT int QotaDownloadPacks(CQotaQuery* context, const QotaDownloadRequestC* request,
                                     const QotaDownloadCallbacksC* callbacks);
SKYWARD_EXPORT int QotaCancelDownload(CQotaQuery* context, const char* id);
SKYWARD_EXPORT int QotaReleaseContext(CQotaQuery* context);

#ifdef __cplusplus
}
#endif

#endif
