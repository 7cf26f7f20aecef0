// The transfer history: the newest tasks are kept with their records, older ones are dropped.
#include <cstdint>
#include <string>

#include <sqlite3.h>

#include "DataBaseInternal.h"
#include "HistoryRows.h"
#include "RecordText.h"
#include "TaskRows.h"
#include "TaskStore.h"

namespace {

using db_internal::ErrorText;
using db_internal::Log;

constexpr int HISTORY_TASKS_KEPT = 3;
constexpr const char* QUERY_HISTORY_NUM = "SELECT COUNT(1) FROM TransferTask";
constexpr const char* QUERY_MIN_TASK_ID = "SELECT MIN(taskID) FROM TransferTask";
// One row per record of the task (kind, text, four numbers, a second text, the order within its kind):
// 0 the task's own figures, 1 a failed item, 2 a file kept beside, 3 a setting, 4 an application.
// ?1 the task, ?2 a failed row's state, ?3 and ?4 the states of confirmed rows.
constexpr const char* QUERY_TASK_RECORD =
    "SELECT 0, NULL, fileStatus, completeEmptyFolderNum, "
    "(SELECT COUNT(1) FROM TransferFileInfo WHERE taskID = ?1), "
    "(SELECT COUNT(1) FROM TransferFileInfo WHERE taskID = ?1 AND status IN (?3, ?4)), NULL, 0 "
    "FROM TransferTask WHERE taskID = ?1 "
    "UNION ALL SELECT 1, sendFilePath, errCode, 0, 0, 0, NULL, sendFilePath FROM TransferFileInfo "
    "WHERE taskID = ?1 AND status = ?2 "
    "UNION ALL SELECT 2, sendFilePath, 0, 0, 0, 0, keptPath, sendFilePath FROM TransferFileInfo "
    "WHERE taskID = ?1 AND keptPath IS NOT NULL AND keptPath != '' "
    "UNION ALL SELECT 3, settingName, resultType, 0, 0, 0, NULL, settingName FROM TransferSettingInfo "
    "WHERE taskID = ?1 "
    "UNION ALL SELECT 4, appName, downStatusIndex, installStatusIndex, 0, 0, NULL, rowid "
    "FROM TransferAppInfo WHERE taskID = ?1 "
    "ORDER BY 1, 8";

} // namespace

void HistoryRows::UpdateTransferHistory() {
    const wchar_t* function = L"HistoryRows::UpdateTransferHistory";
    if (!store.IsInit())
        return;
    Log(LOG_LEVEL_PROGRESS, L"Start update transfer history", function);
    sqlite3* db = nullptr;
    if (store.ConnectDb(&db, false, DB_TYPE_TASK) && GetTransferHistoryNum() > HISTORY_TASKS_KEPT) {
        // In 64 bits: the highest identifier of a damaged table may be the lowest 32-bit number.
        std::string limit = std::to_string(int64_t{tasks.GetMaxTaskID()} - HISTORY_TASKS_KEPT);
        for (const char* table : db_internal::TABLE_LIST) {
            int rc = store.ExecuteNoQuerySqlCmd(db, std::string("DELETE FROM ") + table +
                                                        " WHERE taskID <= " + limit);
            if (rc != SQLITE_OK)
                Log(LOG_LEVEL_ERROR,
                    L"SQLite error:UpdateTransferHistory failed,error code is " + std::to_wstring(rc) +
                        L",reason:" + ErrorText(db, rc),
                    function);
        }
    }
    store.CloseDb(db);
    Log(LOG_LEVEL_PROGRESS, L"Finish update transfer history", function);
}

int32_t HistoryRows::GetTransferHistoryNum() {
    if (!store.IsInit())
        return 0;
    return static_cast<int32_t>(store.QueryScalar(QUERY_HISTORY_NUM, L"HistoryRows::GetTransferHistoryNum"));
}

int32_t HistoryRows::GetMinTaskID() {
    if (!store.IsInit())
        return 0;
    return static_cast<int32_t>(store.QueryScalar(QUERY_MIN_TASK_ID, L"HistoryRows::GetMinTaskID"));
}

// Every table emptied, also where the store could not be opened: the file may still hold an older
// migration's rows.
bool HistoryRows::CleanTransferHistory() {
    sqlite3* db = nullptr;
    if (store.ConnectDb(&db, false, DB_TYPE_TASK)) {
        for (const char* table : db_internal::TABLE_LIST) {
            int rc = store.ExecuteNoQuerySqlCmd(db, std::string("DELETE FROM ") + table);
            if (rc != SQLITE_OK)
                Log(LOG_LEVEL_ERROR,
                    L"SQLite error:DeleteErrorTask failed,error code is " + std::to_wstring(rc) +
                        L",reason:" + ErrorText(db, rc),
                    L"HistoryRows::CleanTransferHistory");
        }
    }
    store.CloseDb(db);
    return true;
}

bool HistoryRows::ReadTask(int32_t taskID, TaskHistoryRecord& task) {
    const wchar_t* function = L"HistoryRows::ReadTask";
    return store.Read(
        L"ReadTask", function, QUERY_TASK_RECORD,
        [&](sqlite3_stmt* s) {
            const int32_t first = sqlite3_column_int(s, 2);
            switch (sqlite3_column_int(s, 0)) {
            case 0:
                task.fileStatus = static_cast<PhaseStatus>(first);
                task.madeFolders = sqlite3_column_int(s, 3);
                task.items = sqlite3_column_int(s, 4);
                task.confirmedItems = sqlite3_column_int(s, 5);
                break;
            case 1:
                task.failedFiles.emplace_back(record_text::Column(s, 1), first);
                break;
            case 2:
                task.keptBeside.emplace_back(record_text::Column(s, 1), record_text::Column(s, 6));
                break;
            case 3:
                task.settings.emplace_back(record_text::Column(s, 1), first);
                break;
            default:
                task.apps.push_back({record_text::Column(s, 1), first, sqlite3_column_int(s, 3)});
                break;
            }
            return true;
        },
        TaskStore::Values({taskID, ITEM_FAILED, ITEM_PLACED, ITEM_MADE}));
}
