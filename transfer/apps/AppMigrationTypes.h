// The records of application migration that cross to the host, and its callback. Their layouts are
// the host's (64-bit Windows): names are UTF-16 texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AppStatus.h"

extern "C" {

// One application's result: download and install status, pending and not reported until reported.
struct DownloadAppStatusStruct {
    const char16_t* appName;
    AppDownloadStatus downLoadStatus;
    AppInstallStatus installStatus;
};
static_assert(sizeof(DownloadAppStatusStruct) == 16, "host record");
static_assert(offsetof(DownloadAppStatusStruct, downLoadStatus) == 8, "host record");
static_assert(offsetof(DownloadAppStatusStruct, installStatus) == 12, "host record");

// Progress of the installer downloads, over all applications of the list.
struct AppDownloadProgress {
    const char16_t* appName;
    int32_t downLoadIndex;
    int32_t downLoadTotalCount;
    int32_t downLoadProcess;
    uint64_t downLoadSpeed;
};
static_assert(sizeof(AppDownloadProgress) == 32, "host record");
static_assert(offsetof(AppDownloadProgress, downLoadIndex) == 8, "host record");
static_assert(offsetof(AppDownloadProgress, downLoadTotalCount) == 12, "host record");
static_assert(offsetof(AppDownloadProgress, downLoadProcess) == 16, "host record");
static_assert(offsetof(AppDownloadProgress, downLoadSpeed) == 24, "host record");

// WeChat's data folder on this PC and on the new PC.
struct AppSavePathPair {
    const char16_t* localSavePath;
    const char16_t* newPcSavePath;
};
static_assert(sizeof(AppSavePathPair) == 16, "host record");
static_assert(offsetof(AppSavePathPair, newPcSavePath) == 8, "host record");

// One entry the host gives to GetAppSelectData: the name as shown and whether it was chosen.
struct AppSelectData {
    const char16_t* appName;
    int32_t selected;
};
static_assert(sizeof(AppSelectData) == 16, "host record");

// One application the host shows: both texts in heap blocks of their own, freed only by
// FreeAppShowDataPtr.
struct AppShowData {
    char16_t* appName;
    char16_t* iconPath;
    int32_t dataSelectable;
    int32_t supportDataMigration;
};
static_assert(sizeof(AppShowData) == 24, "host record");
static_assert(offsetof(AppShowData, dataSelectable) == 16, "host record");

// What the host's AppMigrationCallback is called about: the kind it is given, and what its data is.
enum AppMigrationKind : uint64_t {
    // Old PC: whether the new PC holds the application's data: not a pointer but the answer -1, 0 or 1
    // widened with its sign (-1 also right after the new PC was asked for its data folder).
    APP_MIGRATION_DATA_EXIST = 0,
    // Old PC: the data folder on both PCs, an AppSavePathPair.
    APP_MIGRATION_SAVE_PATH = 1,
    // Both PCs: the applications' results at the end of their migration, one DownloadAppStatusStruct
    // per application of the list.
    APP_MIGRATION_RESULTS = 5,
    // New PC: the network was lost during a download (no data).
    APP_MIGRATION_NETWORK_LOST = 6,
    // Old PC: the new PC's download progress, an AppDownloadProgress.
    APP_MIGRATION_DOWNLOAD_PROGRESS = 7,
    // New PC: the old PC chose the applications to migrate (no data).
    APP_MIGRATION_APPS_SELECTED = 8,
};

// The host's view of application migration: a kind (an AppMigrationKind) and its data (a value or a
// pointer valid only during the call).
typedef void (*AppMigrationCallback)(uint64_t kind, void* data);
}
