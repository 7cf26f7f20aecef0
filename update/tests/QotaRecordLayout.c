/* The C records of the host interface as a C compiler lays them out from the public header: every
 * size and offset the host is compiled against. */
#include <stddef.h>

#include "QotaApi.h"

#define CHECK(cond) _Static_assert(cond, #cond)

CHECK(sizeof(QotaQueryInfoC) == 48);
CHECK(offsetof(QotaQueryInfoC, cbSize) == 0);
CHECK(offsetof(QotaQueryInfoC, name) == 8);
CHECK(offsetof(QotaQueryInfoC, packageType) == 16);
CHECK(offsetof(QotaQueryInfoC, componentID) == 24);
CHECK(offsetof(QotaQueryInfoC, packageVersionCode) == 32);
CHECK(offsetof(QotaQueryInfoC, packageVersionName) == 40);

CHECK(sizeof(QotaRuleC) == 16);
CHECK(offsetof(QotaRuleC, key) == 0);
CHECK(offsetof(QotaRuleC, value) == 8);

CHECK(sizeof(QotaPakInfoC) == 80);
CHECK(offsetof(QotaPakInfoC, name) == 0);
CHECK(offsetof(QotaPakInfoC, packageName) == 8);
CHECK(offsetof(QotaPakInfoC, packageVersionCode) == 16);
CHECK(offsetof(QotaPakInfoC, version) == 24);
CHECK(offsetof(QotaPakInfoC, versionID) == 32);
CHECK(offsetof(QotaPakInfoC, versionType) == 40);
CHECK(offsetof(QotaPakInfoC, createTime) == 48);
CHECK(offsetof(QotaPakInfoC, description) == 56);
CHECK(offsetof(QotaPakInfoC, componentID) == 64);
CHECK(offsetof(QotaPakInfoC, size) == 72);

CHECK(sizeof(QotaStringListC) == 16);
CHECK(offsetof(QotaStringListC, items) == 0);
CHECK(offsetof(QotaStringListC, count) == 8);

CHECK(sizeof(QotaChangelogC) == 80);
CHECK(offsetof(QotaChangelogC, level) == 0);
CHECK(offsetof(QotaChangelogC, needReboot) == 4);
CHECK(offsetof(QotaChangelogC, needShutDwon) == 5);
CHECK(offsetof(QotaChangelogC, powerRequire) == 6);
CHECK(offsetof(QotaChangelogC, externalDevice) == 7);
CHECK(offsetof(QotaChangelogC, forceUpdate) == 8);
CHECK(offsetof(QotaChangelogC, canIdleUpdate) == 9);
CHECK(offsetof(QotaChangelogC, version) == 16);
CHECK(offsetof(QotaChangelogC, reservedText) == 24);
CHECK(offsetof(QotaChangelogC, features) == 32);
CHECK(offsetof(QotaChangelogC, featureTypes) == 48);
CHECK(offsetof(QotaChangelogC, paths) == 64);

CHECK(sizeof(QotaDownloadRequestC) == 24);
CHECK(offsetof(QotaDownloadRequestC, reserved) == 0);
CHECK(offsetof(QotaDownloadRequestC, componentID) == 8);
CHECK(offsetof(QotaDownloadRequestC, savePath) == 16);

CHECK(sizeof(QotaDownloadCallbacksC) == 72);

CHECK(sizeof(QrDownCBParam) == 120);
CHECK(offsetof(QrDownCBParam, reserved) == 0);
CHECK(offsetof(QrDownCBParam, taskId) == 8);
CHECK(offsetof(QrDownCBParam, savePath) == 16);
CHECK(offsetof(QrDownCBParam, name) == 24);
CHECK(offsetof(QrDownCBParam, version) == 32);
CHECK(offsetof(QrDownCBParam, reservedText) == 40);
CHECK(offsetof(QrDownCBParam, hashAlgorithm) == 48);
CHECK(offsetof(QrDownCBParam, hashValue) == 56);
CHECK(offsetof(QrDownCBParam, percent) == 64);
CHECK(offsetof(QrDownCBParam, downloadedSize) == 72);
CHECK(offsetof(QrDownCBParam, totalSize) == 80);
CHECK(offsetof(QrDownCBParam, expectedSize) == 88);
CHECK(offsetof(QrDownCBParam, event) == 96);
CHECK(offsetof(QrDownCBParam, errorCode) == 100);
CHECK(offsetof(QrDownCBParam, status) == 104);
CHECK(offsetof(QrDownCBParam, success) == 108);
CHECK(offsetof(QrDownCBParam, errorText) == 112);

/* A C caller of the interface: the header declares the functions with C linkage. */
int QotaLayoutCheckedFromC(void) {
    int (*release)(CQotaQuery*) = QotaReleaseContext;
    return release(NULL) == 0 ? (int)sizeof(QrDownCBParam) : -1;
}
