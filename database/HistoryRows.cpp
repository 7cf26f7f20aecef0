// The transfer history: the newest tasks are kept with their records, older ones are dropped.
#include <cstdint>
#include <string>

#include <sqlite3.h>

#include "DataBaseInternal.h"
#include "HistoryRows.h"
#include "TaskRows.h"
#include "TaskStore.h"

namespace {

using db_internal::ErrorText;
using db_internal::Log;

constexpr int HISTORY_TASKS_KEPT = 3;
constexpr const char* QUERY_HISTORY_NUM = "SELECT COUNT(1) FROM TransferTask";
constexpr const char* QUERY_MIN_TASK_ID = "SELECT MIN(taskID) FROM TransferTask";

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
