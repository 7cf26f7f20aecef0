// The transfer history: the newest tasks are kept with their records, older ones are dropped.
#include <cstdint>
#include <string>

#include <sqlite3.h>

#include "DataBaseInternal.h"
#include "DataBaseManager.h"

namespace {

using db_internal::ErrorText;
using db_internal::Log;

constexpr int HISTORY_TASKS_KEPT = 3;
constexpr const char* QUERY_HISTORY_NUM = "SELECT COUNT(1) FROM TransferTask";
constexpr const char* QUERY_MIN_TASK_ID = "SELECT MIN(taskID) FROM TransferTask";

} // namespace

void DataBaseManager::UpdateTransferHistory() {
    const wchar_t* function = L"DataBaseManager::UpdateTransferHistory";
    if (!isInit)
        return;
    Log(LOG_LEVEL_PROGRESS, L"Start update transfer history", function);
    sqlite3* db = nullptr;
    if (ConnectDb(&db, false, DB_TYPE_TASK) && GetTransferHistoryNum() > HISTORY_TASKS_KEPT) {
        // In 64 bits: the highest identifier of a damaged table may be the lowest 32-bit number.
        std::string limit = std::to_string(int64_t{GetMaxTaskID()} - HISTORY_TASKS_KEPT);
        for (const char* table : db_internal::TABLE_LIST) {
            int rc =
                ExecuteNoQuerySqlCmd(db, std::string("DELETE FROM ") + table + " WHERE taskID <= " + limit);
            if (rc != SQLITE_OK)
                Log(LOG_LEVEL_ERROR,
                    L"SQLite error:UpdateTransferHistory failed,error code is " + std::to_wstring(rc) +
                        L",reason:" + ErrorText(db, rc),
                    function);
        }
    }
    CloseDb(db);
    Log(LOG_LEVEL_PROGRESS, L"Finish update transfer history", function);
}

int32_t DataBaseManager::GetTransferHistoryNum() {
    if (!isInit)
        return 0;
    return static_cast<int32_t>(QueryScalar(QUERY_HISTORY_NUM, L"DataBaseManager::GetTransferHistoryNum"));
}

int32_t DataBaseManager::GetMinTaskID() {
    if (!isInit)
        return 0;
    return static_cast<int32_t>(QueryScalar(QUERY_MIN_TASK_ID, L"DataBaseManager::GetMinTaskID"));
}

bool DataBaseManager::CleanTransferHistory() {
    return ClearData();
}
