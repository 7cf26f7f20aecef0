#include "TaskProgress.h"

#include <string>

#include <sqlite3.h>

#include "DataBaseInternal.h"
#include "DataBaseManager.h"
#include "ItemCodes.h"
#include "RecordText.h"

// The store's connections for the rows of a task's items.
class TaskProgressStore {
  public:
    static bool Read(const wchar_t* function, const std::string& sql,
                     const std::function<bool(sqlite3_stmt*)>& row) {
        DataBaseManager* store = DataBaseManager::GetInstance();
        if (!store->IsInit()) {
            db_internal::LogNotInit(function, function);
            return false;
        }
        sqlite3* db = nullptr;
        bool open = store->ConnectDbReadonly(&db, DB_TYPE_TASK);
        if (open)
            db_internal::ForEachRow(db, sql, function, row);
        store->CloseDb(db);
        return open;
    }
    static bool WriteRows(const wchar_t* function, const char* sql, size_t count,
                          const std::function<bool(sqlite3_stmt*, size_t)>& bind) {
        return DataBaseManager::GetInstance()->WriteRows(function, sql, count, bind);
    }
};

namespace task_progress {

namespace {

constexpr const char* CONFIRM_ROW =
    "UPDATE TransferFileInfo SET status=?, errCode=0 where taskID=? and sendFilePath=?";

std::string OfTask(const char* select, int32_t taskID, const char* rest = "") {
    return std::string(select) + " FROM TransferFileInfo WHERE taskID = " + std::to_string(taskID) + rest;
}

} // namespace

bool Settled(const Row& row) {
    if (row.state == ROW_PLACED || row.state == ROW_MADE)
        return true;
    return row.state == ROW_FAILED && !item_codes::IsNotMoved(row.code);
}

std::vector<Row> Rows(int32_t taskID) {
    std::vector<Row> rows;
    TaskProgressStore::Read(
        L"task_progress::Rows",
        OfTask("SELECT fileName,sendFilePath,targetPath,status,errCode", taskID, " ORDER BY rowid"),
        [&](sqlite3_stmt* s) {
            Row row;
            row.name = record_text::Column(s, 0);
            row.path = record_text::Column(s, 1);
            if (sqlite3_column_type(s, 2) != SQLITE_NULL)
                row.target = record_text::Column(s, 2);
            row.state = sqlite3_column_int(s, 3);
            row.code = sqlite3_column_int(s, 4);
            rows.push_back(std::move(row));
            return true;
        });
    return rows;
}

Counts Count(int32_t taskID) {
    Counts counts;
    TaskProgressStore::Read(L"task_progress::Count",
                            OfTask("SELECT status, COUNT(1)", taskID, " GROUP BY status"),
                            [&](sqlite3_stmt* s) {
                                const int32_t n = sqlite3_column_int(s, 1);
                                counts.items += n;
                                switch (sqlite3_column_int(s, 0)) {
                                case ROW_PLACED:
                                    counts.placed += n;
                                    break;
                                case ROW_MADE:
                                    counts.made += n;
                                    break;
                                case ROW_FAILED:
                                    counts.failed += n;
                                    break;
                                default:
                                    break;
                                }
                                return true;
                            });
    return counts;
}

bool Confirm(int32_t taskID, const std::vector<std::pair<std::wstring, int32_t>>& rows) {
    return TaskProgressStore::WriteRows(
        L"task_progress::Confirm", CONFIRM_ROW, rows.size(), [&](sqlite3_stmt* s, size_t i) {
            return sqlite3_bind_int(s, 1, rows[i].second) == SQLITE_OK &&
                   sqlite3_bind_int(s, 2, taskID) == SQLITE_OK && record_text::Bind(s, 3, rows[i].first);
        });
}

} // namespace task_progress
