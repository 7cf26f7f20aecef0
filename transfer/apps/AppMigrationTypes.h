// The records of application migration that cross to the host, and its callback. Their layouts are
// the host's (64-bit Windows): names are UTF-16 texts.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// An application's download status (downLoadStatus), as the new PC reports it and the task keeps it.
enum AppDownloadStatus : int32_t {
    // Not finished yet; also what a cancelled download leaves.
    APP_DOWNLOAD_PENDING = -1,
    // Installed, also where it was found installed already.
    APP_DOWNLOAD_INSTALLED = 0,
    // The application server could not be asked.
    APP_DOWNLOAD_NETWORK_FAILED = 3,
    // The installer file could not be created.
    APP_DOWNLOAD_FILE_FAILED = 4,
    // No download for the application, or the download failed.
    APP_DOWNLOAD_FAILED = 5,
};

// An application's install status (installStatus): nothing reports one, so it stays as it started.
enum AppInstallStatus : int32_t {
    APP_INSTALL_NOT_REPORTED = -1,
};

// One application's result: download and install status, -1 until reported.
struct DownloadAppStatusStruct {
    const char16_t* appName;
    int32_t downLoadStatus;
    int32_t installStatus;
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

// The host's view of application migration: a kind and its data (a value or a pointer valid only
// during the call).
typedef void (*AppMigrationCallback)(uint64_t kind, void* data);
}
