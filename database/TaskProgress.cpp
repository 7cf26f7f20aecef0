#include "TaskProgress.h"

#include <functional>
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
    using Write = std::pair<const char*, std::function<bool(sqlite3_stmt*)>>;
    // Each statement (sql, its binding) in one transaction that waits for other writers; false when
    // any failed.
    static bool WriteAll(const wchar_t* function, const std::vector<Write>& writes) {
        DataBaseManager* store = DataBaseManager::GetInstance();
        if (writes.empty())
            return true;
        if (!store->IsInit())
            return false;
        sqlite3* db = nullptr;
        bool written = store->ConnectDb(&db, true, DB_TYPE_TASK) && store->BeginTransaction(db);
        for (const auto& [sql, bind] : writes) {
            if (!written)
                break;
            sqlite3_stmt* stmt = nullptr;
            written = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && bind(stmt) &&
                      sqlite3_step(stmt) == SQLITE_DONE;
            if (!written)
                db_internal::LogSqliteError(db, function);
            sqlite3_finalize(stmt);
        }
        if (db)
            written = store->CommitTransaction(db) && written;
        store->CloseDb(db);
        return written;
    }
};

namespace task_progress {

namespace {

constexpr const char* CONFIRM_ROW =
    "UPDATE TransferFileInfo SET status=?, errCode=0 where taskID=? and sendFilePath=?";
constexpr const char* WRITE_POSITION =
    "UPDATE TransferTask SET completeNums=?, completeSize=?, completeEmptyFolderNum=? where taskID=?";

std::string OfTask(const char* select, int32_t taskID, const char* rest = "") {
    return std::string(select) + " FROM TransferFileInfo WHERE taskID = " + std::to_string(taskID) + rest;
}

} // namespace

bool Settled(const Row& row) {
    if (row.state == ROW_PLACED || row.state == ROW_MADE)
        return true;
    return row.state == ROW_FAILED && !item_codes::IsNotMoved(row.code) && !item_codes::IsMendable(row.code);
}

std::vector<Row> Rows(int32_t taskID) {
    std::vector<Row> rows;
    TaskProgressStore::Read(
        L"task_progress::Rows",
        OfTask("SELECT fileName,sendFilePath,targetPath,status,errCode,isFolder", taskID, " ORDER BY rowid"),
        [&](sqlite3_stmt* s) {
            Row row;
            row.name = record_text::Column(s, 0);
            row.path = record_text::Column(s, 1);
            if (sqlite3_column_type(s, 2) != SQLITE_NULL)
                row.target = record_text::Column(s, 2);
            row.state = sqlite3_column_int(s, 3);
            row.code = sqlite3_column_int(s, 4);
            if (sqlite3_column_type(s, 5) != SQLITE_NULL)
                row.folder = sqlite3_column_int(s, 5) != 0;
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

bool Record(int32_t taskID, const std::vector<std::pair<std::wstring, int32_t>>& rows,
            const Position* position) {
    std::vector<TaskProgressStore::Write> writes;
    for (const auto& row : rows)
        writes.emplace_back(CONFIRM_ROW, [&](sqlite3_stmt* s) {
            return sqlite3_bind_int(s, 1, row.second) == SQLITE_OK &&
                   sqlite3_bind_int(s, 2, taskID) == SQLITE_OK && record_text::Bind(s, 3, row.first);
        });
    if (position)
        writes.emplace_back(WRITE_POSITION, [&](sqlite3_stmt* s) {
            return sqlite3_bind_int(s, 1, position->items) == SQLITE_OK &&
                   sqlite3_bind_int64(s, 2, position->bytes) == SQLITE_OK &&
                   sqlite3_bind_int(s, 3, position->folders) == SQLITE_OK &&
                   sqlite3_bind_int(s, 4, taskID) == SQLITE_OK;
        });
    return TaskProgressStore::WriteAll(L"task_progress::Record", writes);
}

} // namespace task_progress
