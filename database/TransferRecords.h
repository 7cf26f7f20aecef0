// The per-file, per-application and per-setting records of a transfer task: the ones the libraries of
// this system pass between them, and the fixed records that arrays of cross to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "AppStatus.h"
#include "ItemCodes.h"
#include "SettingResult.h"
#include "TransferTask.h"

// The setting models' result, by the names the records and the host use.
using SettingResultType = Model::Setting::SettingResultType;
using enum Model::Setting::SettingResultType;

struct SendFailedFileInfo {
    std::wstring fileName;
    std::wstring sendFilePath; // full path on the old PC
    int32_t errCode = 0;
};

// A task's progress as the rows of its items keep it: which items the new PC confirmed (a file placed,
// a folder made, an item failed), where a resumed run starts, and the counts the history shows. The
// rows, not a count of items handled, are the record: an item whose source went away since keeps its
// row, so no position shifts under it.
struct ItemRow {
    std::wstring name;
    std::wstring path;   // on the old PC
    std::wstring target; // on the new PC; empty in a row written before targets were kept
    ItemStatus state = ITEM_OPEN;
    int32_t code = 0;
    // Whether the item was a folder when it was selected; unknown in a row written before it was kept.
    std::optional<bool> folder;
    // The bytes a placed file was placed with, as the new PC confirmed it; unknown in a row written
    // before they were kept.
    std::optional<int64_t> placedSize;

    // Whether the item's result is known for good: confirmed, or failed for a reason that a resumed run
    // would meet again. A cut, a broken link or a failure the user can mend (a full disk, a file changed
    // while sent) leaves it to be sent again.
    bool Settled() const {
        if (state == ITEM_PLACED || state == ITEM_MADE)
            return true;
        return state == ITEM_FAILED && !item_codes::IsNotMoved(code) && !item_codes::IsMendable(code);
    }
};

struct ItemRowCounts {
    int32_t items = 0;
    int32_t placed = 0; // files
    int32_t made = 0;   // empty folders
    int32_t failed = 0;
    int32_t mendable = 0; // of the failed, those whose reason the user can mend
    int32_t Open() const { return items - placed - made - failed; }
};

// The new PC's position as its statuses give it: the items it handled, the bytes and the empty folders.
struct ItemPosition {
    int32_t items = 0;
    int64_t bytes = 0;
    int32_t folders = 0;
};

// A confirmation of the new PC's: the item's path on the old PC, ITEM_PLACED or ITEM_MADE, and the bytes
// a file was placed with, when known.
struct ItemConfirmation {
    std::wstring path;
    ItemStatus state = ITEM_PLACED;
    std::optional<int64_t> bytes;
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
    AppDownloadStatus downStatusIndex = APP_DOWNLOAD_PENDING;
    AppInstallStatus installStatusIndex = APP_INSTALL_NOT_REPORTED;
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
