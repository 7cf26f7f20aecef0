// The per-file, per-application and per-setting records of a transfer task: the ones the libraries of
// this system pass between them, and the fixed records that arrays of cross to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "SettingResult.h"

// The setting models' result, by the names the records and the host use.
using SettingResultType = Model::Setting::SettingResultType;
using enum Model::Setting::SettingResultType;

struct SendFailedFileInfo {
    std::wstring fileName;
    std::wstring sendFilePath; // full path on the old PC
    int32_t errCode = 0;
};

// One row of the newest task as the restore of its selection reads it; the engine finds its node.
struct RecoveryFileRow {
    std::wstring fileName;
    std::wstring sendFilePath;              // full path on the old PC
    std::optional<std::wstring> targetPath; // none in a row stored before target paths were kept
    bool failed = false;
    int32_t errCode = 0;
};

struct TransferFileInfo {
    int32_t taskID = 0;
    int32_t status = 0;
    int64_t fileSize = 0;
    std::wstring filePath; // full path on the old PC
    std::wstring fileName;
    int32_t errCode = 0;
};

struct SendAppInfo {
    std::wstring appName;
    int32_t downStatusIndex = -1;
    int32_t installStatusIndex = -1;
    std::wstring appIconPath;
};

struct TransferSettingInfo {
    std::wstring settingName;
    int32_t resultType = SETTING_RESULT_NONE;
};

// The host's records: texts of at most 511 UTF-16 units, NUL-terminated; no padding. The host reads
// them with the same declarations, so the layouts must not change.
constexpr size_t kRecordTextSize = 512;

#pragma pack(push, 1)
struct MapFailPariNode {
    char16_t fileName[kRecordTextSize];
    char16_t sendFilePath[kRecordTextSize];
    int32_t errCode;
};

struct AppInfoPariNode {
    char16_t appName[kRecordTextSize];
    int32_t downStatusIndex;
    int32_t installStatusIndex;
    char16_t appIconPath[kRecordTextSize];
};

struct SettingInfoPariNode {
    char16_t settingName[kRecordTextSize];
    int32_t resultType;
};
#pragma pack(pop)

static_assert(sizeof(MapFailPariNode) == 2052);
static_assert(offsetof(MapFailPariNode, errCode) == 2048);
static_assert(sizeof(AppInfoPariNode) == 2056);
static_assert(offsetof(AppInfoPariNode, appIconPath) == 1032);
static_assert(sizeof(SettingInfoPariNode) == 1028);
